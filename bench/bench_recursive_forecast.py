"""Recursive multi-step sliding-window forecast: all windows at once against one window at a time.

Default size: 10 000 windows x 24 steps, lookback 12, with a LinearRegression and with a small
random forest. Columns:
  before   one pool task per window, each running the steps one `predict` at a time (the former
           algorithm, kept below); measured on the first --before-windows windows and scaled to
           all windows (its cost is the same for every window)
  after    `predict_multi_step_sliding_window`, one model call per step over all windows, in the
           calling process and with --workers worker processes each taking a block of windows
  sklearn  the regressor's own `predict` on the same rows: one call per step on a matrix of all
           windows, no windowing or feedback (the floor of any recursive forecast)

    PYTHONPATH=src python bench/bench_recursive_forecast.py [--windows 10000] [--steps 24]
"""

import argparse
import time
import warnings

import numpy as np
import pandas as pd
from joblib import Parallel, delayed
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.vorn.estimators.time_series.models import window_ensembles
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
    VORNTimeSeriesEstimator,
)
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten
from _quick import parse_args


def before(model, X, n_windows, workers):
    """The former algorithm: one joblib task per window calling `predit_recursive_multi_step`,
    whose steps each make one `predict` on the window."""
    lookback, steps = model._lookback_rule_a(), model.multistep_prediction_win
    windows = [X[i - lookback : i] for i in range(lookback, lookback + n_windows)]
    model.is_recursive_multi_step_sliding = True
    try:
        results = Parallel(n_jobs=workers)(
            delayed(model.predit_recursive_multi_step)(window) for window in windows
        )
    finally:
        model.is_recursive_multi_step_sliding = False
    rows = [np.asarray(result, dtype=np.float64).ravel() for result in results]
    return pd.DataFrame(rows).values.reshape(-1, len(model.target_columns))


def sklearn_floor(regressor, X, lookback, steps, n_windows):
    """One `predict` per step on the (windows x lookback) matrix, windows shifted by hand."""
    rows = np.ascontiguousarray(sliding_window_view(X[:, 0], lookback)[:n_windows])
    out = np.empty((n_windows, steps))
    for s in range(steps):
        out[:, s] = np.ravel(regressor.predict(rows))
        rows = np.column_stack((rows[:, 1:], out[:, s]))
    return out.reshape(-1, 1)


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", type=int, default=10_000)
    parser.add_argument("--steps", type=int, default=24)
    parser.add_argument("--lookback", type=int, default=12)
    parser.add_argument("--before-windows", type=int, default=200)
    parser.add_argument("--workers", type=int, default=4)
    args = parse_args(parser, windows=40, steps=3, lookback=4, before_windows=4, workers=2)

    rng = np.random.default_rng(0)
    n_rows = args.windows + args.lookback + args.steps - 1
    t = np.arange(n_rows + 2000)
    series = (10 + np.sin(t / 7) + 0.3 * rng.standard_normal(t.size)).reshape(-1, 1)
    train, X = series[:2000], series[2000:]
    regressors = {
        "LinearRegression": LinearRegression(),
        "RandomForest(10 trees, depth 6)": RandomForestRegressor(
            n_estimators=10, max_depth=6, random_state=0
        ),
    }
    print(f"{args.windows} windows x {args.steps} steps, lookback {args.lookback}")
    print(f"{'regressor':34s} {'before':>10s} {'after':>9s} {'after/' + str(args.workers) + 'w':>9s}"
          f" {'sklearn':>9s}  (seconds; before scaled from {args.before_windows} windows)")
    for name, regressor in regressors.items():
        model = VORNTimeSeriesEstimator(
            [("window", Flatten([0], [0], lookback_win=args.lookback)), ("model", regressor)],
            feature_columns=[0],
            target_columns=[0],
            lookback_win=args.lookback,
            multistep_prediction_strategy="recursive",
            multistep_prediction_win=args.steps,
        )
        with warnings.catch_warnings():
            # The window step hands the forest a one-column target.
            warnings.simplefilter("ignore", UserWarning)
            model.fit(train)

        sub = args.before_windows
        before(model, X, args.workers, args.workers)  # start the worker processes first
        t_before, old = timed(lambda: before(model, X, sub, args.workers))
        t_before *= args.windows / sub
        t_after, new = timed(lambda: model.predict_multi_step_sliding_window(X))
        window_ensembles._POOL_MIN_WINDOWS = 1
        window_ensembles._pool_size = lambda: args.workers
        t_pool, pooled = timed(lambda: model.predict_multi_step_sliding_window(X))
        window_ensembles._POOL_MIN_WINDOWS = 20000
        t_floor, floor = timed(
            lambda: sklearn_floor(model.estimator, X, args.lookback, args.steps, args.windows)
        )

        assert new.shape == (args.windows * args.steps, 1)
        np.testing.assert_allclose(new[: sub * args.steps], old, rtol=1e-9, atol=1e-9)
        np.testing.assert_array_equal(new, pooled)
        np.testing.assert_allclose(new, floor, rtol=1e-9, atol=1e-9)
        print(f"{name:34s} {t_before:10.2f} {t_after:9.3f} {t_pool:9.3f} {t_floor:9.3f}")


if __name__ == "__main__":
    main()
