"""Keyed engine series beside numexpr and pandas.

1. `map` and `filter` of one keyed series of N values with an expression (evaluated in the
   engine) and with a Python callable, against numexpr and pandas `Series.map`.
2. `resample` plus linear `fillna` of a gapped series, against pandas
   `resample().asfreq().interpolate()`.
3. A left join of K keys x T ticks, against pandas `merge_asof` per key.

    PYTHONPATH=src python bench/bench_engine_keyed.py [--n 1000000] [--keys 1000] [--ticks 10000]
"""

import argparse
import gc
import math
import time

import numpy as np
import pandas as pd

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._native import engine as _native
from quilta_ts_libs.deps.pavi._engine.keyed import collection
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenTrackBundle import FrozenTrackBundle
from quilta_ts_libs.deps.pavi.functions import expressions as X
from quilta_ts_libs.deps.pavi.functions import interpolators as I
from _quick import parse_args

try:
    import numexpr
except ImportError:  # the bench extra brings it
    numexpr = None


def best_time(fn, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def row(name, ours, reference, ref_name):
    print(f"{name:<34} engine {ours * 1e3:9.1f} ms   {ref_name:<22} {reference * 1e3:9.1f} ms   ratio {ours / reference:6.2f}")


def bundle(series):
    return FrozenTrackBundle(pavi._get_context(), _native.fromSeries(series))


def map_filter(n):
    rng = np.random.default_rng(0)
    x = rng.normal(size=n)
    ticks = np.arange(n, dtype=np.int64)
    b = bundle({"k": collection(ticks, x)})
    expr = X.add(X.mul(X.id(), 2.0), 1.0)
    cond = X.gt(X.id(), 0.5)
    s = pd.Series(x)
    ref = (lambda: numexpr.evaluate("x * 2.0 + 1.0", local_dict={"x": x})) if numexpr else (lambda: x * 2.0 + 1.0)
    ref_name = "numexpr" if numexpr else "numpy"
    ours = best_time(lambda: b.map(expr))
    row("map, expression", ours, best_time(ref), ref_name)
    if numexpr:
        # numexpr spreads the work over its thread pool; the engine evaluates on one thread.
        threads = numexpr.set_num_threads(1)
        try:
            row("map, expression (1 thread)", ours, best_time(ref), "numexpr, 1 thread")
        finally:
            numexpr.set_num_threads(threads)
    row("filter, expression", best_time(lambda: b.filter(cond)), best_time(lambda: x[x > 0.5]), "numpy mask")
    f = lambda v: v * 2.0 + 1.0  # noqa: E731
    row("map, Python callable", best_time(lambda: b.map(f), 1), best_time(lambda: s.map(f), 1), "pandas Series.map")


def resample_fill(n):
    rng = np.random.default_rng(1)
    ticks = np.sort(rng.choice(3 * n, size=n, replace=False)).astype(np.int64)
    x = rng.normal(size=n)
    x[rng.random(n) < 0.1] = math.nan
    b = bundle({"k": collection(ticks, x)})
    s = pd.Series(x, index=pd.to_datetime(ticks, unit="s"))

    def ours():
        return b.fillna(I.linear(), math.nan).resample(2, I.linear())

    def theirs():
        filled = s.interpolate(method="time", limit_direction="both")
        return filled.resample("2s").asfreq().interpolate(method="time")

    row("fillna + resample, linear", best_time(ours), best_time(theirs), "pandas interpolate")


def left_join(keys, n_ticks):
    rng = np.random.default_rng(2)
    left, right, frames_l, frames_r = {}, {}, [], []
    for k in range(keys):
        tl = np.sort(rng.choice(2 * n_ticks, size=n_ticks, replace=False)).astype(np.int64)
        tr = np.sort(rng.choice(2 * n_ticks, size=n_ticks, replace=False)).astype(np.int64)
        vl, vr = rng.normal(size=n_ticks), rng.normal(size=n_ticks)
        left[k], right[k] = collection(tl, vl), collection(tr, vr)
        frames_l.append(pd.DataFrame({"key": k, "t": tl, "l": vl}))
        frames_r.append(pd.DataFrame({"key": k, "t": tr, "r": vr}))
    bl, br = bundle(left), bundle(right)
    dl = pd.concat(frames_l).sort_values("t", kind="stable")
    dr = pd.concat(frames_r).sort_values("t", kind="stable")
    prev = I.prev()
    row(f"left join {keys} keys x {n_ticks} ticks", best_time(lambda: bl.left_join(br, None, prev), 1),
        best_time(lambda: pd.merge_asof(dl, dr, on="t", by="key"), 1), "pandas merge_asof")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--keys", type=int, default=1000)
    parser.add_argument("--ticks", type=int, default=10_000)
    args = parse_args(parser, n=10_000, keys=100, ticks=1000)
    map_filter(args.n)
    resample_fill(args.n)
    left_join(args.keys, args.ticks)


if __name__ == "__main__":
    main()
