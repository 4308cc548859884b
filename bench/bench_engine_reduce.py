"""Engine reducer kernels beside numpy / scipy / tsfresh, DTW beside tslearn, distance
correlation beside dcor.

- Single-series reducers over 1e4 segments of 100 values, one kernel call per segment (the
  way a reducer meets a segment series), beside the same per-segment call of numpy / scipy
  and of tsfresh's feature calculators.
- DTW inside a Sakoe-Chiba band of 10 % on 1 000 pairs of length 200 beside tslearn.
- Distance correlation at n = 2 000 beside dcor (skipped when dcor is absent).

Ratios are ours / theirs: below 1 means the kernel is faster.

    PYTHONPATH=src python bench/bench_engine_reduce.py [--segments 10000] [--length 100]
        [--pairs 1000] [--pair-length 200] [--dcor-n 2000]
"""

import argparse
import os
import time

import numpy as np
import scipy.stats

from quilta_ts_libs._native import engine_reduce as er
from _quick import interpret_numba, parse_args

interpret_numba()  # tslearn's and dcor's kernels (both imported in the functions)


def best_time(fn, repeats=3):
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def per_segment(fn, segments):
    return lambda: [fn(s) for s in segments]


def report(name, ours, theirs, label):
    print(f"{name:<22} ours {ours * 1e3:9.2f} ms   {label} {theirs * 1e3:9.2f} ms   ratio {ours / theirs:6.2f}")


def bench_reducers(segments, repeats=3):
    try:
        from tsfresh.feature_extraction import feature_calculators as fc
    except ImportError:  # tsfresh is a bench extra
        fc = None
    cases = [
        ("sum", er.sum, np.sum, None),
        ("mean", er.mean, np.mean, fc and fc.mean),
        ("standard_deviation", er.standard_deviation, np.std, fc and fc.standard_deviation),
        ("skewness", er.skewness, lambda s: scipy.stats.skew(s), None),
        ("kurtosis", er.kurtosis, lambda s: scipy.stats.kurtosis(s), None),
        ("median", er.median, np.median, fc and fc.median),
        ("percentile 90", lambda s: er.percentile(s, 90.0), lambda s: np.percentile(s, 90.0), None),
        ("abs_energy", er.abs_energy, lambda s: np.dot(s, s), fc and fc.abs_energy),
        ("abs_sum_of_changes", er.abs_sum_of_changes, lambda s: np.sum(np.abs(np.diff(s))),
         fc and fc.absolute_sum_of_changes),
        ("c3 lag 2", lambda s: er.c3(s, 2), None, fc and (lambda s: fc.c3(s, 2))),
        ("entropy", er.entropy, None, fc and (lambda s: fc.binned_entropy(s, 10))),
        ("fft", er.fft, lambda s: np.abs(np.fft.rfft(s)), None),
        ("auto_correlation", er.auto_correlation, None, None),
    ]
    for name, ours_fn, numpy_fn, tsfresh_fn in cases:
        ours, _ = best_time(per_segment(ours_fn, segments), repeats)
        if numpy_fn is not None:
            theirs, _ = best_time(per_segment(numpy_fn, segments), repeats)
            report(name, ours, theirs, "numpy/scipy")
        if tsfresh_fn is not None:
            theirs, _ = best_time(per_segment(tsfresh_fn, segments), repeats)
            report(name, ours, theirs, "tsfresh    ")
        if numpy_fn is None and tsfresh_fn is None:
            print(f"{name:<22} ours {ours * 1e3:9.2f} ms")


def bench_dtw(pairs, length, repeats=2, warm=True):
    rng = np.random.default_rng(1)
    xs = rng.normal(size=(pairs, length)).cumsum(axis=1)
    ys = rng.normal(size=(pairs, length)).cumsum(axis=1)
    radius = max(1, length // 10)
    ours, got = best_time(lambda: [er.sakoe_chiba_dtw(x, y, radius) for x, y in zip(xs, ys)], repeats)
    try:
        from tslearn.metrics import dtw
    except ImportError:
        print(f"dtw band 10 %          ours {ours * 1e3:9.2f} ms   (tslearn absent)")
        return
    if warm:
        dtw(xs[0], ys[0], global_constraint="sakoe_chiba", sakoe_chiba_radius=radius)  # compile once
    theirs, want = best_time(
        lambda: [dtw(x, y, global_constraint="sakoe_chiba", sakoe_chiba_radius=radius) for x, y in zip(xs, ys)],
        repeats,
    )
    np.testing.assert_allclose(got, want, rtol=1e-10)
    report("dtw band 10 %", ours, theirs, "tslearn    ")


def bench_dcor(n, repeats=2, warm=True):
    rng = np.random.default_rng(2)
    x = rng.normal(size=n)
    y = np.sin(x) + 0.1 * rng.normal(size=n)
    ours, got = best_time(lambda: er.distance_correlation(x, y), repeats)
    if os.environ.get("NUMBA_DISABLE_JIT") == "1":
        # With the JIT off (quick run), dcor's row-wise gufuncs, built when it loads and not used
        # here, still compile and fail on the uncompiled kernels they call (unless an earlier
        # compiled import left them in numba's cache): they stay plain functions.
        import numba

        numba.guvectorize = lambda *args, **kwargs: (lambda function: function)
    try:
        import dcor
    except ImportError:
        print(f"distance_correlation   ours {ours * 1e3:9.2f} ms   (dcor absent)")
        return
    if warm:
        dcor.distance_correlation(x[:10], y[:10])  # compile once
    theirs, want = best_time(lambda: dcor.distance_correlation(x, y, method="naive"), repeats)
    np.testing.assert_allclose(got, want, rtol=1e-8)
    report("distance_correlation", ours, theirs, "dcor naive ")
    theirs, _ = best_time(lambda: dcor.distance_correlation(x, y), repeats)
    report("distance_correlation", ours, theirs, "dcor auto  ")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--segments", type=int, default=10_000)
    parser.add_argument("--length", type=int, default=100)
    parser.add_argument("--pairs", type=int, default=1_000)
    parser.add_argument("--pair-length", type=int, default=200)
    parser.add_argument("--dcor-n", type=int, default=2_000)
    parser.add_argument("--repeats", type=int, default=None,
                        help="timed runs of each call, best kept (default 3 for the reducers, 2 else)")
    # A quick run is a smoke run: one timed call each, nothing warmed.
    args = parse_args(parser, segments=50, pairs=10, pair_length=50, dcor_n=100, repeats=1)
    segments = list(np.random.default_rng(0).normal(size=(args.segments, args.length)))
    print(f"reducers: {args.segments} segments of {args.length} values, one call per segment")
    bench_reducers(segments, args.repeats or 3)
    print(f"dtw: {args.pairs} pairs of length {args.pair_length}")
    bench_dtw(args.pairs, args.pair_length, args.repeats or 2, warm=not args.quick)
    print(f"distance correlation: n = {args.dcor_n}")
    bench_dcor(args.dcor_n, args.repeats or 2, warm=not args.quick)


if __name__ == "__main__":
    main()
