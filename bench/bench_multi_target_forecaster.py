"""Multi-target trend-to-residual forecaster: fit and forecast of 1, 8 and 32 targets with
n_jobs 1 and 4, beside skforecast's multi-series recursive forecaster.

Every target is a trend plus a season of its own period plus noise. MCurveDeviationPredictor
fits one linear-trend, linear-residual forecaster per target (lookback --lookback) and
forecasts --horizon steps; skforecast's ``ForecasterRecursiveMultiSeries`` fits one global
linear regression on --lookback lags of all series (its own per-series scaling) and forecasts
the same horizon recursively. Reported: fit and forecast seconds (best of --repeat) and the
mean absolute error of the forecasts against the held-out rows.

    PYTHONPATH=src python bench/bench_multi_target_forecaster.py [--rows 2000] [--horizon 24]
        [--targets 1 8 32]
"""

import argparse
import time
import warnings

import numpy as np

from quilta_ts_libs.vorn.estimators.time_series.models.MCurveDeviationPredictor import (
    MCurveDeviationPredictor,
)
from _quick import parse_args


def panel(rows, targets, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows, dtype=np.float64)[:, None]
    periods = rng.integers(6, 30, size=targets)[None, :]
    level = rng.uniform(-5, 5, size=targets)[None, :]
    slope = rng.uniform(-0.01, 0.01, size=targets)[None, :]
    noise = 0.2 * rng.normal(size=(rows, targets))
    return level + slope * t + np.sin(2 * np.pi * t / periods) + noise


def best_of(repeat, action):
    best, result = np.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        result = action()
        best = min(best, time.perf_counter() - start)
    return best, result


def ours(train, truth, lookback, horizon, n_jobs, repeat):
    targets = train.shape[1]

    def fit():
        return MCurveDeviationPredictor(
            target_columns=list(range(targets)), lookback_win=lookback,
            prediction_win=horizon, n_jobs=n_jobs,
        ).fit(train)

    fit_time, model = best_of(repeat, fit)
    predict_time, forecast = best_of(repeat, model.predict)
    assert forecast.shape == truth.shape
    return fit_time, predict_time, float(np.mean(np.abs(forecast - truth))), model.n_jobs


def peer(train, truth, lookback, horizon, repeat):
    import pandas as pd
    from skforecast.recursive import ForecasterRecursiveMultiSeries
    from sklearn.linear_model import LinearRegression

    series = pd.DataFrame(train, columns=[f"s{i}" for i in range(train.shape[1])])

    def fit():
        forecaster = ForecasterRecursiveMultiSeries(LinearRegression(), lags=lookback)
        forecaster.fit(series, suppress_warnings=True)
        return forecaster

    fit_time, forecaster = best_of(repeat, fit)
    predict_time, frame = best_of(
        repeat, lambda: forecaster.predict(steps=horizon, suppress_warnings=True)
    )
    # Long format (one row per step and series) in recent versions, wide in older ones.
    if "level" in frame.columns:
        wide = frame.pivot(columns="level", values="pred")[series.columns]
    else:
        wide = frame[series.columns]
    forecast = wide.to_numpy()
    return fit_time, predict_time, float(np.mean(np.abs(forecast - truth)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--horizon", type=int, default=24)
    parser.add_argument("--lookback", type=int, default=12)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--targets", type=int, nargs="+", default=[1, 8, 32], help="target counts")
    args = parse_args(parser, rows=200, horizon=6, lookback=6, repeat=1, targets=[1, 2])

    try:
        import skforecast  # noqa: F401
        have_peer = True
    except ImportError:
        have_peer = False
        print("skforecast is not installed (pip install .[bench]); no peer to compare")

    print(f"{args.rows} training rows, lookback {args.lookback}, horizon {args.horizon}")
    print(f"{'targets':>7} {'forecaster':<34} {'fit s':>8} {'forecast s':>10} {'MAE':>8}")
    for targets in args.targets:
        data = panel(args.rows + args.horizon, targets)
        train, truth = data[: args.rows], data[args.rows:]
        for n_jobs in (1, 4):
            fit_s, pred_s, mae, used = ours(train, truth, args.lookback, args.horizon, n_jobs,
                                            args.repeat)
            label = f"MCurveDeviationPredictor n_jobs={used}"
            print(f"{targets:>7} {label:<34} {fit_s:8.3f} {pred_s:10.4f} {mae:8.4f}")
        if have_peer:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                fit_s, pred_s, mae = peer(train, truth, args.lookback, args.horizon,
                                          args.repeat)
            label = "skforecast RecursiveMultiSeries"
            print(f"{targets:>7} {label:<34} {fit_s:8.3f} {pred_s:10.4f} {mae:8.4f}")


if __name__ == "__main__":
    main()
