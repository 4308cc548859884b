"""Task searches: forecasting search and breakdown warning.

- the forecasting search over 4 paths (windowing + one of four regressors) on 1e4 rows, scored
  on the hold-out of the last rows, beside scikit-learn's `GridSearchCV` over the same four
  regressors on the same windowed rows and the same hold-out (time, and whether both pick the
  same winner);
- `BreakdownWarningPipeline.execute` on a fleet of 50 assets x 2 000 hourly readings with a
  rolling-mean feature generator and two classifiers, its time split into table preparation,
  features and cross-validation.

    PYTHONPATH=src python bench/bench_breakdown_warning.py [--rows 10000] [--assets 50]
        [--readings 2000]
"""

import argparse
import time

import numpy as np
import pandas as pd
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.base import BaseEstimator
from sklearn.dummy import DummyClassifier, DummyRegressor
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.pipeline.breakdown_warning import BreakdownWarningPipeline
from quilta_ts_libs.deps.vorn.pipeline.sequence_forecast import SequenceForecastPipeline
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from _quick import parse_args

LOOKBACK, HORIZON, HOLDOUT = 24, 1, 10
TIME_FORMAT = "%Y-%m-%d %H:%M:%S"


def regressors():
    return [("ridge_small", Ridge(alpha=1e-3)), ("ridge_large", Ridge(alpha=100.0)),
            ("linear", LinearRegression()), ("mean", DummyRegressor())]


def forecasting(rows):
    rng = np.random.default_rng(0)
    t = np.arange(rows, dtype=float)
    data = np.column_stack([np.sin(2 * np.pi * t / 24) + 1e-4 * t + rng.normal(0, 0.1, rows),
                            np.cos(2 * np.pi * t / 24)])
    search = SequenceForecastPipeline([0, 1], [0], lookback_win=LOOKBACK, pred_win=HORIZON)
    search.add_stages([[("flatten", Flatten())], regressors()])
    start = time.perf_counter()
    best, score = search.execute(data)
    ours = time.perf_counter() - start

    # the same windows with numpy: the fold trains on windows inside the first rows and tests
    # on the windows whose horizon starts in the hold-out
    n = rows - LOOKBACK - HORIZON + 1
    inputs = sliding_window_view(data, LOOKBACK, axis=0)[:n].transpose(0, 2, 1).reshape(n, -1)
    targets = sliding_window_view(data[LOOKBACK:, [0]], HORIZON, axis=0)[:n].reshape(n, -1)
    origins = np.arange(n) + LOOKBACK
    train = np.flatnonzero(origins + HORIZON <= rows - HOLDOUT)
    test = np.flatnonzero(origins >= rows - HOLDOUT)
    grid = GridSearchCV(Pipeline([("model", Ridge())]),
                        {"model": [model for _, model in regressors()]},
                        scoring="neg_mean_absolute_error", cv=[(train, test)], refit=False)
    start = time.perf_counter()
    grid.fit(inputs, targets)
    theirs = time.perf_counter() - start
    names = [name for name, _ in regressors()]
    their_winner = names[int(np.argmax(grid.cv_results_["mean_test_score"]))]
    print(f"forecasting search, {rows} rows, 4 paths: {ours:.3f} s, winner {best.steps[-1][0]} "
          f"(score {score:.4f})")
    print(f"GridSearchCV on the windowed rows:      {theirs:.3f} s, winner {their_winner} "
          f"(score {grid.cv_results_['mean_test_score'].max():.4f}); "
          f"same winner: {their_winner == best.steps[-1][0]}")


class RollingMean(BaseEstimator):
    """Rolling means of the sensor columns over `hours`, at every asset's daily times."""

    def __init__(self, hours=24, asset_id_column=None, sensor_feature_columns=None,
                 sensor_datetime_column=None, sensor_datetime_format=None):
        self.hours = hours
        self.asset_id_column = asset_id_column
        self.sensor_feature_columns = sensor_feature_columns
        self.sensor_datetime_column = sensor_datetime_column
        self.sensor_datetime_format = sensor_datetime_format

    def _update_param(self, name, value):
        setattr(self, name, value)

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        table = X.sort_values([self.asset_id_column, self.sensor_datetime_column])
        grouped = table.groupby(self.asset_id_column)[self.sensor_feature_columns]
        means = grouped.rolling(self.hours, min_periods=1).mean().reset_index(level=0, drop=True)
        times = table[self.sensor_datetime_column]
        first = times.groupby(table[self.asset_id_column]).transform("min")
        keep = ((times - first) % pd.Timedelta("1D")) == pd.Timedelta(0)
        out = pd.concat([table[[self.asset_id_column]].set_axis(["asset_id"], axis=1),
                         times.rename("datetime"), means.loc[table.index].add_suffix("_mean")],
                        axis=1)
        return out[keep.to_numpy()]

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self):
        return ["asset_id", "datetime"] + [c + "_mean" for c in self.sensor_feature_columns]


def fleet(assets, readings, seed=0):
    rng = np.random.default_rng(seed)
    start = pd.Timestamp("2024-01-01")
    unit = np.repeat(np.arange(assets), readings)
    hour = np.tile(np.arange(readings), assets)
    drift = np.zeros(unit.size)
    failures = []
    for a in range(assets):
        for f in rng.choice(np.arange(120, readings - 24, 24 * 7), 2, replace=False):
            rows = a * readings + np.arange(f - 96, f)
            drift[rows] = np.linspace(0, 3, 96)
            failures.append((a, (start + pd.Timedelta(hours=int(f))).strftime(TIME_FORMAT), "f"))
    times = (start + pd.to_timedelta(hour, unit="h")).strftime(TIME_FORMAT)
    sensors = pd.DataFrame({"unit": unit, "ts": times,
                            "s1": rng.normal(0, 0.3, unit.size) + drift,
                            "s2": rng.normal(5, 0.3, unit.size) + drift})
    return sensors, pd.DataFrame(failures, columns=["unit", "failed_at", "kind"])


def breakdown(assets, readings, trees=50):
    sensors, failures = fleet(assets, readings)
    pipe = BreakdownWarningPipeline("unit", ["s1", "s2"], "kind", "ts", "failed_at", "4D",
                                    TIME_FORMAT, TIME_FORMAT, "1D")
    pipe.set_stages([[("day", RollingMean(24))], [("day", RollingMean(24)),
                                                  ("week", RollingMean(168))]],
                    [("constant", DummyClassifier()),
                     ("forest", RandomForestClassifier(n_estimators=trees, random_state=0))])
    start = time.perf_counter()
    pipe._prepare_tables(sensors, failures)
    tables = time.perf_counter() - start
    start = time.perf_counter()
    for _, option in pipe.feature_generators:
        pipe._specialdatatransforms(option, pipe.sensorDb, pipe.labelDb)
    features = time.perf_counter() - start
    start = time.perf_counter()
    best, score = pipe.execute(sensors, failures)
    total = time.perf_counter() - start
    # execute prepares the tables once and the features once per path (2 paths per option)
    cross_validation = max(total - tables - 2 * features, 0.0)
    print(f"breakdown warning, {assets} assets x {readings} readings, 4 paths: execute "
          f"{total:.3f} s = tables {tables:.3f} s + features {2 * features:.3f} s + "
          f"cross-validation and refit {cross_validation:.3f} s; winner {best[0][0]} / "
          f"{best[1][0]} (accuracy {score:.3f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--assets", type=int, default=50)
    parser.add_argument("--readings", type=int, default=2000)
    parser.add_argument("--trees", type=int, default=50, help="trees of the breakdown forest")
    args = parse_args(parser, rows=500, assets=5, readings=400, trees=5)
    forecasting(args.rows)
    breakdown(args.assets, args.readings, args.trees)


if __name__ == "__main__":
    main()
