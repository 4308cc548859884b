"""Column counts of the forecasters and regression ensembles: the windowed forecaster, whose
feature and target columns are positions, refuses a series of another width naming both counts;
the ensembles note the count and leave the refusal to their fitted models; the trend-to-residual
forecasters note the count and read only the columns they name."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.vorn.estimators.regression.bagged_intervals import PredictiveUncertaintyEstimator
from quilta_ts_libs.vorn.estimators.regression.meta_learner import StackRegressor
from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import CurveDeviationPredictor
from quilta_ts_libs.vorn.estimators.time_series.models.MCurveDeviationPredictor import MCurveDeviationPredictor
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import VORNTimeSeriesEstimator
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten

LOOKBACK = 3


def _series(columns=3, rows=60):
    rng = np.random.default_rng(0)
    t = np.arange(rows, dtype=np.float64)
    base = [np.sin(t / 4) + 3, np.cos(t / 5) + 3]
    base += [rng.normal(size=rows) + 3 for _ in range(columns - 2)]
    return np.column_stack(base[:columns])


def _forecaster(**settings):
    return VORNTimeSeriesEstimator(
        [("flat", Flatten([0, 1], [0], lookback_win=LOOKBACK)), ("lr", LinearRegression())],
        [0, 1], [0], lookback_win=LOOKBACK, **settings,
    )


def _reference_forecast(X):
    """Next value of column 0 from the last LOOKBACK rows of columns 0 and 1, by least squares
    on every earlier window."""
    rows = [X[i - LOOKBACK:i, :2].ravel() for i in range(LOOKBACK, len(X))]
    model = LinearRegression().fit(np.array(rows), X[LOOKBACK:, 0])
    return model.predict(X[-LOOKBACK:, :2].reshape(1, -1))


CALLS = {
    "predict": lambda model, X: model.predict(X),
    "predict_sliding_window": lambda model, X: model.predict_sliding_window(X),
    "score": lambda model, X: model.score(X),
    "predict sliding_window type": lambda model, X: model.predict(X, prediction_type="sliding_window"),
}


@pytest.mark.parametrize("columns", [2, 5])
@pytest.mark.parametrize("call", list(CALLS), ids=str)
def test_windowed_forecaster_refuses_another_width_naming_both_counts(call, columns):
    X = _series()
    model = _forecaster().fit(X)
    assert model.n_features_in_ == 3
    before = model.predict(X[-10:])
    other = _series(columns)
    with pytest.raises(ValueError, match=f"X has {columns} features, but VORNTimeSeriesEstimator is expecting 3"):
        CALLS[call](model, other)
    # the training width still forecasts what least squares on its windows gives
    np.testing.assert_allclose(model.predict(X[-10:]), before)
    np.testing.assert_allclose(before.ravel(), _reference_forecast(X), rtol=1e-8)


def test_windowed_forecaster_counts_a_table_by_its_columns():
    X = pd.DataFrame(_series(), columns=["a", "b", "c"])
    model = _forecaster().fit(X)
    with pytest.raises(ValueError, match="X has 2 features"):
        model.predict(X[["a", "b"]].to_numpy())
    np.testing.assert_allclose(model.predict(X.to_numpy()[-10:]).ravel(), _reference_forecast(X.to_numpy()),
                               rtol=1e-8)


def test_stored_history_keeps_its_own_refusal_and_forecasts_without_rows():
    X = _series()
    model = _forecaster(store_lookback_history=True).fit(X)
    # joining the stored rows refuses another width with its coded message
    with pytest.raises(Exception, match="QUILTATSLIBS0055E"):
        model.predict(X[-5:, :2])
    np.testing.assert_allclose(model.predict(None).ravel(), _reference_forecast(X), rtol=1e-8)


@pytest.mark.parametrize(
    "make",
    [
        lambda: StackRegressor([LinearRegression()], LinearRegression()),
        lambda: PredictiveUncertaintyEstimator([LinearRegression()], 3, "mean", False, 1.0),
    ],
    ids=["StackRegressor", "PredictiveUncertaintyEstimator"],
)
def test_ensembles_note_the_count_and_their_models_refuse_another(make):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(40, 3))
    y = X @ [1.0, -2.0, 0.5] + 4.0
    model = make().fit(X, y)
    assert model.n_features_in_ == 3
    for columns in (2, 5):
        with pytest.raises(ValueError, match=f"X has {columns} features, but LinearRegression is expecting"):
            model.predict(rng.normal(size=(4, columns)))
    # an exact linear target: every member and the stack give it back
    np.testing.assert_allclose(model.predict(X[:5]), y[:5], rtol=1e-8)


def test_trend_forecasters_note_the_count_and_read_only_their_columns():
    X = _series(3, rows=80)
    single = CurveDeviationPredictor(lookback_win=4, prediction_win=3).fit(X)
    multi = MCurveDeviationPredictor(target_columns=[0, 1], feature_columns=[0, 1], lookback_win=4,
                                     prediction_win=3).fit(X)
    assert single.n_features_in_ == 3 and multi.n_features_in_ == 3
    # new rows are read through the target column alone: further columns change nothing
    wide = np.c_[X[-8:], np.full((8, 2), 1e6)]
    np.testing.assert_allclose(single.predict(wide), single.predict(X[-8:]))
    np.testing.assert_allclose(single.predict(X[-8:, :1]), single.predict(X[-8:]))
