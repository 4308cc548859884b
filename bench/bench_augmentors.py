"""Spike augmentor (ExtremeOutlier) against the per-point loop and pandas' rolling deviation.

The augmentor runs on the full array (default 1e6 rows x 10 columns). The per-point loop (a
window slice, numpy.std and two generator draws per point) is timed on --loop-rows rows of
one column and scaled to the full size. pandas' centred rolling standard deviation (window 20,
ddof 0) is the local-deviation step alone, on every column.

    PYTHONPATH=src python bench/bench_augmentors.py [--rows 1000000] [--cols 10]
"""

import argparse
import time

import numpy as np
import pandas as pd

from quilta_ts_libs.deps.vorn.time_series.augmentor._spike_fault import ExtremeOutlier
from _quick import parse_args


def per_point_spikes(x, prob, factor, seed):
    """The augmentor's column rule written point by point, one window at a time."""
    rng = np.random.RandomState(seed)
    n = len(x)
    out = []
    for i in range(n):
        local = np.std(x[max(i - 10, 0):min(i + 10, n)])
        sign = rng.choice([-1, 1])
        out.append(rng.choice([x[i], sign * factor * local], p=[1 - prob, prob]))
    return np.asarray(out, dtype=np.float32)


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cols", type=int, default=10)
    parser.add_argument("--loop-rows", type=int, default=20_000)
    args = parse_args(parser, rows=10_000, cols=3, loop_rows=1000)

    X = np.random.default_rng(0).normal(size=(args.rows, args.cols))
    columns = list(range(args.cols))
    augmentor = ExtremeOutlier(columns, columns)
    ours, out = timed(lambda: augmentor.transform(X))

    sample = X[: args.loop_rows, 0]
    loop, looped = timed(lambda: per_point_spikes(sample, 0.3, 8, 1))
    loop_full = loop * (args.rows / args.loop_rows) * args.cols
    # same local deviations; the decisions come from the same seeded stream in another order
    kept = out[: args.loop_rows, 0] == sample.astype(np.float32)
    assert 0.6 < kept.mean() < 0.8 and 0.6 < (looped == sample.astype(np.float32)).mean() < 0.8

    frame = pd.DataFrame(X)
    rolling, _ = timed(lambda: frame.rolling(20, center=True, min_periods=1).std(ddof=0))

    print(f"ExtremeOutlier.transform, {args.rows} x {args.cols}")
    print(f"  quilta ExtremeOutlier.transform   : {ours:8.3f} s")
    print(f"  per-point loop (scaled from {args.loop_rows} rows): {loop_full:8.1f} s")
    print(f"  pandas centred rolling std (only) : {rolling:8.3f} s")
    print(f"  ratio (loop / quilta)             : {loop_full / ours:8.1f}")
    print(f"  ratio (pandas rolling / quilta)   : {rolling / ours:8.2f}")


if __name__ == "__main__":
    main()
