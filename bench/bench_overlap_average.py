"""Averaging of overlapping multi-step forecast windows (holdout-aligned prediction).

Compares the C++ pass (whose working memory, two arrays of windows - 1 + horizon values, is
outside Python's allocator and so not in the traced peak) with numpy's bincount at 1e5 windows x horizon 24, and with the staggered
table rule (one row per window, column means) at 1e3 windows; prints time and peak memory.

    PYTHONPATH=src python bench/bench_overlap_average.py [--windows 100000] [--horizon 24]
"""

import argparse
import time
import tracemalloc
import warnings

import numpy as np

from quilta_ts_libs.utils.predict import Predict
from _quick import parse_args

average = Predict._Predict__compute_on_one_series


def bincount_mean(values, ph):
    windows = values.size // ph
    points = (np.arange(windows)[:, None] + np.arange(ph)[None, :]).ravel()
    ok = ~np.isnan(values)
    total = np.bincount(points[ok], weights=values[ok], minlength=windows - 1 + ph)
    count = np.bincount(points[ok], minlength=windows - 1 + ph)
    with np.errstate(invalid="ignore"):
        return total / count


def table_mean(values, ph):
    windows = values.reshape(-1, ph)
    table = np.full((windows.shape[0], windows.shape[0] - 1 + ph), np.nan)
    for k, w in enumerate(windows):
        table[k, k:k + ph] = w
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(table, axis=0)


def measure(fn, *args):
    tracemalloc.start()
    start = time.perf_counter()
    out = fn(*args)
    elapsed = time.perf_counter() - start
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return elapsed, peak, np.ravel(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", type=int, default=100_000)
    parser.add_argument("--horizon", type=int, default=24)
    args = parse_args(parser, windows=1000)
    rng = np.random.default_rng(0)

    values = rng.normal(size=args.windows * args.horizon)
    ours = measure(average, values, args.horizon)
    ref = measure(bincount_mean, values, args.horizon)
    np.testing.assert_allclose(ours[2], ref[2], rtol=1e-9)
    print(f"{args.windows} windows x {args.horizon}: ours {ours[0] * 1e3:.1f} ms "
          f"(peak {ours[1] / 1e6:.1f} MB), numpy bincount {ref[0] * 1e3:.1f} ms "
          f"(peak {ref[1] / 1e6:.1f} MB), ratio {ref[0] / ours[0]:.1f}x")

    small = values[: 1000 * args.horizon]
    ours = measure(average, small, args.horizon)
    ref = measure(table_mean, small, args.horizon)
    np.testing.assert_allclose(ours[2], ref[2], rtol=1e-12)
    print(f"1000 windows x {args.horizon}: ours {ours[0] * 1e3:.2f} ms "
          f"(peak {ours[1] / 1e6:.2f} MB), table rule {ref[0] * 1e3:.1f} ms "
          f"(peak {ref[1] / 1e6:.1f} MB), ratio {ref[0] / ours[0]:.1f}x")


if __name__ == "__main__":
    main()
