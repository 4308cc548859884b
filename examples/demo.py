"""Demo on the bundled yearly sunspot numbers (public domain, shipped with statsmodels).

Prepares the series for forecasting: training rows, a test holdout and an evaluation tail,
in time order. Then every forecaster of `FORECASTERS` forecasts the whole holdout from the
training rows alone, and its sMAPE on the holdout is printed.
"""

import time
from pathlib import Path

import numpy as np
import pandas as pd

from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster
from quilta_ts_libs.tessmar.tessmar_utils import TessMarUtils
from quilta_ts_libs.utils.constants import LEARNING_TYPE_TIMESERIES_FORECASTING
from quilta_ts_libs.utils.table_preparer import TablePreparer
from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import (
    CurveDeviationPredictor,
)
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import UnrolledBlender

DATA = Path(__file__).resolve().parent / "data" / "sunspots.csv"
SEASON = 11  # the solar cycle, in years


def seasonal_naive(y_train, horizon):
    """Repeat the last season of the training rows."""
    last_season = y_train[-SEASON:, 0]
    return np.resize(last_season, horizon).reshape(-1, 1)


def unrolled_blender(y_train, horizon):
    """Windowed ensemble of the leaders of a short regression search, forecasting the horizon
    recursively one year at a time from the last two cycles."""
    model = UnrolledBlender(
        feature_columns=[0],
        target_columns=[0],
        lookback_win=2 * SEASON,
        pred_win=1,
        execution_platform="single_node_random_search",
        total_execution_time=0.25,  # minutes
        execution_time_per_pipeline=0.05,
        n_leaders_for_ensemble=3,
        n_estimators_for_pred_interval=10,
        multistep_prediction_strategy="recursive",
        multistep_prediction_win=horizon,
    )
    model.fit(y_train)
    return model.predict(y_train)


def curve_deviation(y_train, horizon):
    """Linear trend in time plus a linear model of the residual over a lag window whose length
    is the seasonal period detected in the training rows."""
    model = CurveDeviationPredictor(trend="Linear", residual="Linear", lookback_win="auto")
    model.fit(y_train)
    print(f"    (detected lookback: {model.i_lookback_win} years)")
    return model.predict(prediction_win=horizon).reshape(-1, 1)


def engine_preset(index):
    """One of the statistical engine forecaster's four presets (Holt-Winters additive and
    multiplicative, ARIMA, BATS), fitted on the training rows and forecasting the horizon."""

    def forecast(y_train, horizon):
        model = TessMarForecaster.get_estimators(prediction_horizon=horizon)[index]
        return model.fit(y_train).predict()

    return forecast


# (name, function of the training targets and the horizon returning horizon x 1 forecasts)
FORECASTERS = [
    ("seasonal naive (period 11)", seasonal_naive),
    ("UnrolledBlender", unrolled_blender),
    ("CurveDeviationPredictor", curve_deviation),
    ("engine Holt-Winters additive", engine_preset(0)),
    ("engine Holt-Winters multipl.", engine_preset(1)),
    ("engine ARIMA", engine_preset(2)),
    ("engine BATS", engine_preset(3)),
]


def main() -> None:
    df = pd.read_csv(DATA)
    print(f"loaded {DATA.name}: {df.shape[0]} rows, columns {list(df.columns)}")

    prep = TablePreparer(
        holdout_param=0.2,
        evaluation_param=30,
        target_columns=["SUNACTIVITY"],
        timestamp_column="YEAR",
        learning_type=LEARNING_TYPE_TIMESERIES_FORECASTING,
    )
    warnings = []
    prep.prep_data(df, warnings)
    for text in warnings:
        print("warning:", text)
    for part, (x, y) in [
        ("training", prep.get_x_y_train()),
        ("test (holdout)", prep.get_x_y_test()),
        ("evaluation", prep.get_x_y_evaluation()),
    ]:
        print(f"{part:15s} x {x.shape}  y {y.shape}")

    # For forecasting, the series (target columns first) is the x part.
    target = prep.target_columns
    y_train = np.asarray(prep.get_x_y_train()[0], dtype=np.float64)[:, target]
    y_test = np.asarray(prep.get_x_y_test()[0], dtype=np.float64)[:, target]
    horizon = len(y_test)
    print(f"\nforecasting the {horizon} holdout years from the training years:")
    for name, forecaster in FORECASTERS:
        start = time.perf_counter()
        forecast = forecaster(y_train, horizon)
        smape = TessMarUtils.adjusted_smape(y_test, forecast)
        print(f"  {name:28s} sMAPE {smape:6.2f} %   ({time.perf_counter() - start:.1f} s)")


if __name__ == "__main__":
    main()
