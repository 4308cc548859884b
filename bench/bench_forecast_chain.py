"""Forecasting pipeline past its trained horizon: a `ForecastChain` over a lag-window linear
regressor trained for --horizon steps forecasts --steps steps in repeated passes, with and
without a known exogenous column, beside skforecast's recursive forecaster.

The target is a seasonal series driven by the exogenous column (a slower sine whose future
values are known). `ForecastChain` + `LaggedGoalLearner` (LinearRegression on --lookback rows
of target and exogenous values) feeds each pass's forecasts back as observations;
skforecast's ``ForecasterRecursive`` regresses on --lookback lags of the target and the
current exogenous value. Reported: fit and forecast seconds (best of --repeat) and the mean
absolute error against the held-out rows.

    PYTHONPATH=src python bench/bench_forecast_chain.py [--rows 5000] [--steps 240]
"""

import argparse
import time
import warnings

import numpy as np
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from quilta_ts_libs.sklearn.cached_lag_builders import SmallDataWindowTransformer
from quilta_ts_libs.sklearn.lagged_response_regressors import LaggedGoalLearner
from quilta_ts_libs.utils.forecast_chain import ForecastChain
from _quick import parse_args


def series(rows, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows, dtype=np.float64)
    exog = np.sin(2 * np.pi * t / 97)
    target = 2.0 * exog + np.sin(2 * np.pi * t / 24) + 0.1 * rng.normal(size=rows)
    return np.column_stack([target, exog])


def best_of(repeat, action):
    best, result = np.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        result = action()
        best = min(best, time.perf_counter() - start)
    return best, result


def ours(train, future, truth, lookback, horizon, exogenous, repeat):
    features = [0, 1] if exogenous else [0]

    def fit():
        regressor = Pipeline([
            ("window", SmallDataWindowTransformer(lookback)),
            ("impute", SimpleImputer()),
            ("model", LinearRegression()),
        ])
        learner = LaggedGoalLearner(features, [0], regressor, lookback_window=lookback,
                                    prediction_horizon=horizon)
        return ForecastChain([("model", learner)], features, [0], horizon).fit(
            train[:, features])

    fit_time, chain = best_of(repeat, fit)
    steps = truth.shape[0]
    supporting = future.reshape(-1, 1) if exogenous else None
    predict_time, forecast = best_of(
        repeat, lambda: chain.predict(forecast_window=steps, supporting_features=supporting))
    return fit_time, predict_time, float(np.mean(np.abs(forecast.ravel() - truth)))


def peer(train, future, truth, lookback, exogenous, repeat):
    import pandas as pd
    from skforecast.recursive import ForecasterRecursive

    y = pd.Series(train[:, 0], name="y")
    exog = pd.DataFrame({"x": train[:, 1]}) if exogenous else None
    steps = truth.shape[0]
    index = pd.RangeIndex(len(y), len(y) + steps)
    exog_future = pd.DataFrame({"x": future}, index=index) if exogenous else None

    def fit():
        forecaster = ForecasterRecursive(LinearRegression(), lags=lookback)
        forecaster.fit(y, exog=exog, suppress_warnings=True)
        return forecaster

    fit_time, forecaster = best_of(repeat, fit)
    predict_time, forecast = best_of(
        repeat,
        lambda: forecaster.predict(steps=steps, exog=exog_future, suppress_warnings=True),
    )
    return fit_time, predict_time, float(np.mean(np.abs(forecast.to_numpy() - truth)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=5000)
    parser.add_argument("--steps", type=int, default=240)
    parser.add_argument("--horizon", type=int, default=24)
    parser.add_argument("--lookback", type=int, default=24)
    parser.add_argument("--repeat", type=int, default=3)
    args = parse_args(parser, rows=500, steps=48, horizon=12, lookback=12, repeat=1)

    try:
        import skforecast  # noqa: F401
        have_peer = True
    except ImportError:
        have_peer = False
        print("skforecast is not installed (pip install .[bench]); no peer to compare")

    data = series(args.rows + args.steps)
    train, rest = data[: args.rows], data[args.rows:]
    truth, future = rest[:, 0], rest[:, 1]
    passes = -(-args.steps // args.horizon)
    print(f"{args.rows} training rows, lookback {args.lookback}, trained horizon "
          f"{args.horizon}, {args.steps} steps ({passes} passes)")
    print(f"{'exogenous':>9} {'forecaster':<34} {'fit s':>8} {'forecast s':>10} {'MAE':>8}")
    for exogenous in (False, True):
        fit_s, pred_s, mae = ours(train, future, truth, args.lookback, args.horizon, exogenous,
                                  args.repeat)
        print(f"{str(exogenous):>9} {'ForecastChain + LaggedGoalLearner':<34} "
              f"{fit_s:8.3f} {pred_s:10.4f} {mae:8.4f}")
        if have_peer:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                fit_s, pred_s, mae = peer(train, future, truth, args.lookback, exogenous,
                                          args.repeat)
            print(f"{str(exogenous):>9} {'skforecast ForecasterRecursive':<34} "
                  f"{fit_s:8.3f} {pred_s:10.4f} {mae:8.4f}")


if __name__ == "__main__":
    main()
