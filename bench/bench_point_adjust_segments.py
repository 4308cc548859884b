"""Point adjustment, regression segmentation and the engine z-score block beside references.

1. `point_adjustment` (C++, one pass) on N labels against a plain numpy reference (period
   search by neighbour differences, per-period share by cumulative sums) and `tadpak` where it
   is installed; the results are checked equal.
2. The regression segmenter on a piecewise-linear series of P points against `ruptures`
   (bottom-up, linear cost) and `pwlf` where installed, and a numpy greedy reference of the
   same rule (polyfit per step; at most R points, it is quadratic).
3. `ZScore` (untrained: each key by its own statistics) on K keys x T points against a pandas
   groupby z-score.

Ratios are ours / reference, from one run.

    PYTHONPATH=src python bench/bench_point_adjust_segments.py [--labels 1000000 10000000]
        [--points 100000] [--keys 1000] [--ticks 1000]
"""

import argparse
import time

import numpy as np
import pandas as pd

from _quick import parse_args

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.belcar_ts.blocks.transformers.engine_normalizers import ZScore
from quilta_ts_libs.deps.belcar_ts.data_model import conversions
from quilta_ts_libs.deps.belcar_ts.toolkit.metrics import point_adjustment
from quilta_ts_libs.deps.pavi.functions import segmenters

try:
    import ruptures
except ImportError:
    ruptures = None
try:
    import pwlf
except ImportError:
    pwlf = None
try:
    import tadpak
except ImportError:
    tadpak = None


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def row(name, ours, reference, ref_name):
    print(f"{name:<36} ours {ours * 1e3:9.1f} ms   {ref_name:<16} {reference * 1e3:9.1f} ms   ratio {ours / reference:6.2f}")


def numpy_adjustment(y_true, y_pred, K):
    truth = y_true[:, 0] == -1
    pred = y_pred[:, 0] == -1
    edges = np.diff(np.concatenate(([0], truth.astype(np.int8), [0])))
    starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)  # ends exclusive
    hits = np.concatenate(([0], np.cumsum(pred)))
    lifted = (hits[ends] - hits[starts]) / (ends - starts) > K
    mark = np.zeros(len(truth) + 1, dtype=np.int64)
    np.add.at(mark, starts[lifted], 1)
    np.add.at(mark, ends[lifted], -1)
    out = pred | (np.cumsum(mark[:-1]) > 0)
    return np.where(out, -1, 1).reshape(-1, 1)


def bench_labels(n):
    rng = np.random.default_rng(0)
    runs = rng.integers(1, 200, n // 50 + 2)
    truth = np.repeat(np.resize([1, -1], len(runs)), runs)[:n]
    y_true = truth.reshape(-1, 1)
    y_pred = np.where(rng.random((n, 1)) < 0.05, -1, 1)
    ours, got = timed(lambda: point_adjustment(y_true, y_pred, K=0.2))
    ref, want = timed(lambda: numpy_adjustment(y_true, y_pred, 0.2))
    assert np.array_equal(got, want)
    row(f"point_adjustment n={n:.0e}", ours, ref, "numpy")
    if tadpak is not None:
        scores = np.where(y_pred[:, 0] == -1, 1.0, 0.0)
        t, _ = timed(lambda: tadpak.pak.pak(scores, (truth == -1).astype(int), 0.5, k=20))
        row(f"point_adjustment n={n:.0e}", ours, t, "tadpak")


def numpy_segments(values, max_error, skip):
    starts, b, n = [], 0, len(values)
    x_all = np.arange(n, dtype=float)
    while b < n:
        starts.append(b)
        e = b + 1
        while e < n:
            if e - b + 1 > max(skip, 2):
                x, y = x_all[b:e + 1] - b, values[b:e + 1]
                slope, intercept = np.polyfit(x, y, 1)
                if np.abs(y - (slope * x + intercept)).max() > max_error + 1e-9 * np.abs(y).max():
                    break
            e += 1
        b = e
    return starts


def piecewise(points, pieces, seed=1):
    rng = np.random.default_rng(seed)
    lengths = np.full(pieces, points // pieces)
    lengths[-1] += points - lengths.sum()
    parts, level = [], 0.0
    for length in lengths:
        level += rng.normal(0, 50)
        parts.append(level + rng.normal(0, 1) * np.arange(length) + rng.uniform(-0.05, 0.05, length))
    return np.concatenate(parts)


def bench_segments(points, reference_points):
    pieces = max(3, points // 1000)
    values = piecewise(points, pieces)
    series = pavi.observations(np.arange(points), values).to_time_series()
    ours, cut = timed(lambda: list(series.to_segments(segmenters.regression(0.2, 3))))
    print(f"{'regression segmenter':<36} ours {ours * 1e3:9.1f} ms   {len(cut)} segments of {pieces} pieces, n={points}")
    small = values[:reference_points]
    small_series = pavi.observations(np.arange(len(small)), small).to_time_series()
    ours_small, cut_small = timed(lambda: list(small_series.to_segments(segmenters.regression(0.2, 3))))
    ref, starts = timed(lambda: numpy_segments(small, 0.2, 3))
    assert [o.time_tick for o in cut_small] == starts
    row(f"regression segmenter n={len(small)}", ours_small, ref, "numpy greedy")
    if ruptures is not None:
        algo = ruptures.BottomUp(model="linear")
        signal = np.column_stack([values, np.ones(points), np.arange(points, dtype=float)])
        t, _ = timed(lambda: algo.fit(signal).predict(n_bkps=pieces - 1))
        row(f"regression segmenter n={points}", ours, t, "ruptures")
    if pwlf is not None:
        m = min(points, 2000)
        model = pwlf.PiecewiseLinFit(np.arange(m, dtype=float), values[:m])
        t, _ = timed(lambda: model.fit(max(2, m // 1000)))
        row(f"regression segmenter n={m}", ours_small, t, "pwlf")


def bench_zscore(keys, ticks):
    rng = np.random.default_rng(2)
    df = pd.DataFrame({
        "k": np.repeat(np.arange(keys), ticks),
        "ts": np.tile(np.arange(ticks), keys),
        "v": rng.normal(size=keys * ticks),
    })
    block = ZScore(key_source="k", timestamp_source="ts", value_source=["v"])
    ours, out = timed(lambda: block.transform(df))
    grouped = df.groupby("k")["v"]
    ref, want = timed(lambda: (df["v"] - grouped.transform("mean")) / grouped.transform("std", ddof=0))
    assert np.allclose(out.sort_values(["k", "ts"])["v"].to_numpy(), want.to_numpy())
    row(f"ZScore {keys} keys x {ticks}", ours, ref, "pandas groupby")
    trained, _ = timed(lambda: ZScore(key_source="k", timestamp_source="ts", value_source=["v"]).fit(df))
    pandas_stats = timed(lambda: (df["v"].mean(), df["v"].std(ddof=0)))[0]
    row(f"ZScore fit {keys} keys x {ticks}", trained, pandas_stats, "pandas")
    # The training body alone on a series already in the engine (the pooled per-key reduction):
    # the data-model conversion of the argument dominates the block's own work above.
    engine_series, _ = conversions._to_pavi_converter(df, "k", "ts", ["v"])  # pylint: disable=protected-access
    body = ZScore.train.__func__.__wrapped__
    pooled, _ = timed(lambda: body(ZScore, engine_series))
    row(f"ZScore train body {keys} x {ticks}", pooled, pandas_stats, "pandas")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--labels", type=int, nargs="+", default=[1_000_000, 10_000_000])
    parser.add_argument("--points", type=int, default=100_000)
    parser.add_argument("--reference-points", type=int, default=5_000)
    parser.add_argument("--keys", type=int, default=1000)
    parser.add_argument("--ticks", type=int, default=1000)
    args = parse_args(parser, labels=[100_000], points=5_000, reference_points=600, keys=50, ticks=100)
    for n in args.labels:
        bench_labels(n)
    bench_segments(args.points, args.reference_points)
    bench_zscore(args.keys, args.ticks)


if __name__ == "__main__":
    main()
