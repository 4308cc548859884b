"""Row-wise multi-step forecasts of `LaggedGoalLearner` beside skforecast's recursive forecaster.

Default size: a forecast of 24 steps after each of 10 000 rows, lookback 12, LinearRegression,
without and with one exogenous column whose next-step value the model sees (skforecast's
exogenous layout). Columns:
  ours      `predict_rowwise` on all rows: one `predict` per step over every row
  skforecast `ForecasterRecursive.predict` with `last_window` (and the window's future exogenous
            values), one call per row; timed on --sk-rows rows and scaled to all rows
  equal     largest difference between the two forecasts on the timed rows after our model is
            given skforecast's fitted coefficients (our windows hold oldest values first, its lags
            newest first; our exogenous lags get weight 0); the fits themselves differ only in
            the first window rows, which we complete by imputation and skforecast drops

    PYTHONPATH=src python bench/bench_lagged_learner.py [--rows 10000] [--steps 24]
"""

import argparse
import time
import warnings

import numpy as np
import pandas as pd
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from quilta_ts_libs.sklearn.cached_lag_builders import (
    SmallDataWindowExogenousTransformer,
    SmallDataWindowTransformer,
)
from quilta_ts_libs.sklearn.lagged_response_regressors import LaggedGoalLearner
from _quick import parse_args


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def make_data(n_rows, rng):
    t = np.arange(n_rows)
    exog = np.sin(t / 5.0) + 0.1 * rng.standard_normal(n_rows)
    target = 10 + np.sin(t / 7.0) + 0.8 * exog + 0.3 * rng.standard_normal(n_rows)
    return np.column_stack([target, exog])


def ours(with_exog, lookback, steps):
    if with_exog:
        window = SmallDataWindowExogenousTransformer(lookback, [1])
        features = [0, 1]
    else:
        window = SmallDataWindowTransformer(lookback)
        features = [0]
    pipe = Pipeline([("window", window), ("impute", SimpleImputer()), ("model", LinearRegression())])
    return LaggedGoalLearner(
        feature_columns=features, target_columns=[0], regressor=pipe,
        lookback_window=lookback, prediction_horizon=steps,
    )


def adopt_coefficients(learner, forecaster, with_exog, lookback):
    """Our estimator gets skforecast's weights, placed in our window layout."""
    sk = forecaster.estimator if hasattr(forecaster, "estimator") else forecaster.regressor
    lags = np.asarray(sk.coef_[:lookback])[::-1]
    estimator = learner.regressor_.steps[-1][1]
    if with_exog:
        coef = np.zeros(2 * lookback + 1)
        coef[0 : 2 * lookback : 2] = lags
        coef[-1] = sk.coef_[lookback]
    else:
        coef = lags
    estimator.coef_ = coef.reshape(1, -1)
    estimator.intercept_ = np.array([sk.intercept_])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--steps", type=int, default=24)
    parser.add_argument("--lookback", type=int, default=12)
    parser.add_argument("--train", type=int, default=3000)
    parser.add_argument("--sk-rows", type=int, default=200)
    args = parse_args(parser, rows=500, steps=6, lookback=6, train=500, sk_rows=20)

    from skforecast.recursive import ForecasterRecursive

    rng = np.random.default_rng(0)
    L, H = args.lookback, args.steps
    data = make_data(args.train + args.rows + H, rng)
    train, new = data[: args.train], data[args.train : args.train + args.rows]
    future_exog = data[args.train + args.rows : args.train + args.rows + H, 1:]

    print(f"rows {args.rows}, steps {H}, lookback {L}, LinearRegression")
    print(f"{'case':<12}{'ours s':>10}{'skforecast s':>15}{'ratio':>8}{'equal':>12}")
    for with_exog in (False, True):
        learner = ours(with_exog, L, H).fit(train, None)
        supporting = future_exog if with_exog else None
        t_ours, _ = timed(lambda: learner.predict_rowwise(new, supporting_features=supporting))

        forecaster = ForecasterRecursive(LinearRegression(), lags=L)
        y = pd.Series(train[:, 0])
        exog = pd.DataFrame({"x": train[:, 1]}) if with_exog else None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            forecaster.fit(y=y, exog=exog)

        history = np.vstack([train, new])
        n_sk = min(args.sk_rows, args.rows)
        rows = range(args.rows - n_sk, args.rows)

        def sk_forecasts():
            out = []
            for i in rows:
                end = args.train + i + 1
                window = pd.Series(history[end - L : end, 0], index=pd.RangeIndex(end - L, end))
                kwargs = {}
                if with_exog:
                    ahead = data[end : end + H, 1]
                    kwargs["exog"] = pd.DataFrame({"x": ahead}, index=pd.RangeIndex(end, end + H))
                out.append(forecaster.predict(steps=H, last_window=window, **kwargs).to_numpy())
            return np.array(out)

        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t_sk, sk = timed(sk_forecasts)
        t_sk *= args.rows / n_sk

        adopt_coefficients(learner, forecaster, with_exog, L)
        # The future values of every row's window are the real next rows (the last rows take
        # the block after the data), as skforecast is given them.
        got = learner.predict_rowwise(new, supporting_features=supporting)[list(rows), :, 0]
        diff = np.abs(got - sk).max()
        name = "exogenous" if with_exog else "plain"
        print(f"{name:<12}{t_ours:>10.3f}{t_sk:>15.2f}{t_sk / t_ours:>7.0f}x{diff:>12.1e}")


if __name__ == "__main__":
    main()
