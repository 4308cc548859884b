"""Flatten.transform against the same lag-window layout built with numpy.

Default size: 1e6 rows x 10 columns, lookback 50, one-step target; the sample matrix alone
holds rows x 500 float64 values (about 4 GB), so one layout is built at a time.

    PYTHONPATH=src python bench/bench_windows.py [--rows 1000000] [--cols 10] [--lookback 50]
"""

import argparse
import gc
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten
from _quick import parse_args


def numpy_flatten(X, features, target, lookback):
    """Sample rows (oldest row first, columns within a row) and next-step targets."""
    windows = len(X) - lookback
    view = sliding_window_view(X[:, features], lookback, axis=0)[:windows]  # (W, |F|, L)
    samples = view.transpose(0, 2, 1).reshape(windows, lookback * len(features))
    targets = X[lookback:, target].reshape(-1, 1)
    return samples, targets


def best_time(fn, repeats):
    best, result = float("inf"), None
    for _ in range(repeats):
        result = None
        gc.collect()
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cols", type=int, default=10)
    parser.add_argument("--lookback", type=int, default=50)
    parser.add_argument("--repeats", type=int, default=3)
    args = parse_args(parser, rows=10_000, cols=3, lookback=10, repeats=1)

    X = np.random.default_rng(0).normal(size=(args.rows, args.cols))
    features = list(range(args.cols))
    flatten = Flatten(features, [0], lookback_win=args.lookback).fit(X)

    ours, (samples, targets) = best_time(lambda: flatten.transform(X), args.repeats)
    check = (samples[[0, -1]].copy(), targets[[0, -1]].copy(), samples.shape)
    del samples, targets
    ref, (ref_samples, ref_targets) = best_time(
        lambda: numpy_flatten(X, features, 0, args.lookback), args.repeats
    )
    assert check[2] == ref_samples.shape
    np.testing.assert_array_equal(check[0], ref_samples[[0, -1]])
    np.testing.assert_array_equal(check[1], ref_targets[[0, -1]])
    del ref_samples, ref_targets

    print(f"Flatten.transform, {args.rows} x {args.cols}, lookback {args.lookback} "
          f"-> samples {check[2]}")
    print(f"  quilta Flatten.transform      : {ours:8.3f} s")
    print(f"  numpy sliding_window_view copy: {ref:8.3f} s")
    print(f"  ratio (numpy / quilta)        : {ref / ours:8.2f}")


if __name__ == "__main__":
    main()
