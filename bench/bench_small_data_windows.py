"""Small-data lag-window builders and the row scaler beside pandas, numpy and tslearn.

Window builders on a 1e6 x 10 series with lookback 50 (every layout holds rows x 500 float64
values, about 4 GB, so one layout is kept at a time), each beside the data-frame shift/concat
rule it follows and beside numpy's sliding_window_view:

- WindowTransformerMTS.transform with next-step targets (column-by-column windows);
- SmallDataWindowTransformer.transform of new data after a cached training window
  (step-by-step windows);
- SmallDataWindowTargetTransformer.transform with horizon 50.

The row scaler LocalScaler.fit_transform on 1e6 windows of 50 values beside numpy's mean/std
and tslearn's TimeSeriesScalerMeanVariance.

    PYTHONPATH=src python bench/bench_small_data_windows.py [--rows 1000000] [--cols 10]
        [--lookback 50] [--repeats 2]
"""

import argparse
import gc
import time

import numpy as np
import pandas as pd
from numpy.lib.stride_tricks import sliding_window_view

from quilta_ts_libs.sklearn.cached_lag_builders import (
    SmallDataWindowTargetTransformer,
    SmallDataWindowTransformer,
)
from quilta_ts_libs.sklearn.small_data_local_scaler_transformers import (
    LocalScaler,
    WindowTransformerMTS,
)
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


def probe(a):
    """A few rows and the shape, enough to check equality after the array is freed."""
    return a[[0, len(a) // 2, -1]].copy(), a.shape


def same(p, q):
    assert p[1] == q[1], (p[1], q[1])
    np.testing.assert_allclose(p[0], q[0], rtol=1e-12, equal_nan=True)


def pandas_shift(frame, lookback):
    return pd.concat([frame.shift(i) for i in range(lookback - 1, 0, -1)] + [frame], axis=1)


# --- references ------------------------------------------------------------------------------


def pandas_column_rows(X, lookback):
    blocks = [pandas_shift(pd.DataFrame(X[:, [i]]), lookback) for i in range(X.shape[1])]
    frame = pd.concat(blocks + [pd.DataFrame(X).shift(-1)], axis=1, ignore_index=True).dropna()
    values = frame.to_numpy()
    width = X.shape[1] * lookback
    return values[:, :width], values[:, width:]


def numpy_column_rows(X, lookback):
    windows = len(X) - lookback
    view = sliding_window_view(X, lookback, axis=0)[:windows]  # (W, c, L)
    return view.reshape(windows, -1), X[lookback:].copy()


def pandas_step_rows(history, X, lookback):
    return pandas_shift(pd.DataFrame(np.vstack([history, X])), lookback).values[len(history) :]


def numpy_step_rows(history, X, lookback):
    Z = np.vstack([history, X])
    view = sliding_window_view(Z, lookback, axis=0)  # (len(Z) - L + 1, c, L)
    rows = view.transpose(0, 2, 1).reshape(len(view), -1)[len(history) - lookback + 1 :]
    return np.ascontiguousarray(rows)  # the reshape alone is a view: copy, as every builder does


def pandas_targets(X, horizon):
    frame = pd.DataFrame(X)
    return pd.concat([frame.shift(-h) for h in range(1, horizon + 1)], axis=1).values


def numpy_targets(X, horizon):
    padded = np.vstack([X, np.full((horizon, X.shape[1]), np.nan)])
    view = sliding_window_view(padded[1:], horizon, axis=0)[: len(X)]  # (n, c, H)
    return np.ascontiguousarray(view.transpose(0, 2, 1).reshape(len(X), -1))


def numpy_row_scaling(rows):
    mean = rows.mean(axis=1, keepdims=True)
    std = rows.std(axis=1, keepdims=True)
    std[std == 0.0] = 1.0
    return (rows - mean) / std


def report(title, timings):
    ours = timings[0][1]
    print(title)
    for name, seconds in timings:
        ratio = "" if seconds is ours else f"   ({seconds / ours:6.2f}x quilta)"
        print(f"  {name:34s}: {seconds:8.3f} s{ratio}")


def compare(title, runs, repeats):
    """Times each (name, fn) in turn, keeping only probes of the results; all must agree."""
    timings, probes = [], []
    for name, fn in runs:
        seconds, result = best_time(fn, repeats)
        probes.append(probe(result[0] if isinstance(result, tuple) else result))
        del result
        timings.append((name, seconds))
    for p in probes[1:]:
        same(probes[0], p)
    report(title, timings)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cols", type=int, default=10)
    parser.add_argument("--lookback", type=int, default=50)
    parser.add_argument("--repeats", type=int, default=2)
    args = parse_args(parser, rows=2_000, cols=3, lookback=10, repeats=1)
    L, reps = args.lookback, args.repeats

    X = np.random.default_rng(0).normal(size=(args.rows, args.cols))
    shape = f"{args.rows} x {args.cols}, lookback {L}"

    builder = WindowTransformerMTS(lookback_window=L)
    compare(
        f"WindowTransformerMTS.transform with targets, {shape}",
        [
            ("quilta", lambda: builder.transform(X, X)),
            ("pandas shift/concat/dropna", lambda: pandas_column_rows(X, L)),
            ("numpy sliding_window_view copy", lambda: numpy_column_rows(X, L)),
        ],
        reps,
    )

    history = X[:L]
    cached = SmallDataWindowTransformer(L, cache_last_window_trainset=True).fit(history)
    new = X[L:]
    compare(
        f"SmallDataWindowTransformer.transform after the cached window, {shape}",
        [
            ("quilta", lambda: cached.transform(new)),
            ("pandas shift/concat", lambda: pandas_step_rows(history, new, L)),
            ("numpy sliding_window_view copy", lambda: numpy_step_rows(history, new, L)),
        ],
        reps,
    )

    targets = SmallDataWindowTargetTransformer(prediction_horizon=L)
    compare(
        f"SmallDataWindowTargetTransformer.transform, {args.rows} x {args.cols}, horizon {L}",
        [
            ("quilta", lambda: targets.transform(X)),
            ("pandas shift/concat", lambda: pandas_targets(X, L)),
            ("numpy sliding_window_view copy", lambda: numpy_targets(X, L)),
        ],
        reps,
    )

    del X
    gc.collect()
    rng = np.random.default_rng(1)
    windows = rng.normal(size=(args.rows, L)) * rng.uniform(0.5, 5.0, size=(args.rows, 1))
    runs = [
        (
            "quilta LocalScaler.fit_transform",
            lambda: LocalScaler(add_noise=False).fit_transform(windows),
        ),
        ("numpy mean/std", lambda: numpy_row_scaling(windows)),
    ]
    try:
        from tslearn.preprocessing import TimeSeriesScalerMeanVariance
    except ImportError:
        print("tslearn is not installed: its row scaler is left out")
    else:
        scaler = TimeSeriesScalerMeanVariance()
        runs.append(
            (
                "tslearn TimeSeriesScalerMeanVariance",
                lambda: scaler.fit_transform(windows[:, :, None])[:, :, 0],
            )
        )
    compare(f"Row scaling of {args.rows} windows of {L} values", runs, reps)


if __name__ == "__main__":
    main()
