"""Engine series beside pandas: array -> series -> to_numpy, and the point assembler.

1. Arrays of N float64 values with int64 ticks become a bounded series and come back as
   arrays (zero copy), against pandas.Series(values, index=ticks) + to_numpy().
2. The array-backed point assembler fed N observations in order and with 1 % of them out of
   order, then `result` (tail-only stable sort), against a pandas frame of the same pairs
   sorted with a stable sort_values.

    PYTHONPATH=src python bench/bench_engine_series.py [--sizes 1000000 10000000] [--assembler 1000000]
"""

import argparse
import gc
import time

import numpy as np
import pandas as pd

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.data_structures.cross_language.ArrayPointAssembler import ArrayPointAssembler
from _quick import parse_args


def best_time(fn, repeats):
    best, result = float("inf"), None
    for _ in range(repeats):
        result = None
        gc.collect()
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def bench_roundtrip(n, repeats):
    ticks = np.arange(n, dtype=np.int64)
    values = np.random.default_rng(0).normal(size=n)

    def ours():
        return pavi.observations(ticks, values).to_numpy()

    def theirs():
        s = pd.Series(values, index=ticks)
        return s.index.to_numpy(), s.to_numpy()

    t_ours, (t, v) = best_time(ours, repeats)
    t_ref, (rt, rv) = best_time(theirs, repeats)
    np.testing.assert_array_equal(t, rt)
    np.testing.assert_array_equal(v, rv)
    print(f"array -> series -> to_numpy, n={n:>10,}: engine {t_ours * 1e3:9.3f} ms, pandas {t_ref * 1e3:9.3f} ms, "
          f"ratio pandas/engine {t_ref / t_ours:8.1f}x (shares memory: {np.shares_memory(v, values)})")


def bench_assembler(n, disorder, repeats):
    rng = np.random.default_rng(1)
    ticks = np.arange(n, dtype=np.int64) * 10
    k = int(n * disorder)
    if k:
        moved = rng.choice(n, size=k, replace=False)
        ticks[moved] = ticks[moved] - rng.integers(1, 50, size=k) * 10
    values = rng.normal(size=n)
    pairs = list(zip(ticks.tolist(), values.tolist()))
    tsc = pavi._get_context()

    def ours():
        a = ArrayPointAssembler(tsc)
        a.add_all(pairs)
        return a.result().to_numpy()

    def theirs():
        frame = pd.DataFrame(pairs, columns=["t", "v"]).sort_values("t", kind="stable")
        return frame["t"].to_numpy(), frame["v"].to_numpy()

    t_ours, (t, v) = best_time(ours, repeats)
    t_ref, (rt, rv) = best_time(theirs, repeats)
    np.testing.assert_array_equal(t, rt)
    np.testing.assert_array_equal(v, rv)
    label = "ordered" if not disorder else f"{disorder:.0%} disordered"
    print(f"assembler add_all + result, n={n:>10,} {label:>15}: engine {t_ours * 1e3:9.1f} ms, "
          f"pandas {t_ref * 1e3:9.1f} ms, ratio pandas/engine {t_ref / t_ours:6.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1_000_000, 10_000_000])
    parser.add_argument("--assembler", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parse_args(parser, sizes=[10_000], assembler=10_000, repeats=1)
    for n in args.sizes:
        bench_roundtrip(n, args.repeats)
    for disorder in (0.0, 0.01):
        bench_assembler(args.assembler, disorder, args.repeats)


if __name__ == "__main__":
    main()
