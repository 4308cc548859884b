"""`score` of the anomaly pipelines as scikit-learn's model selection calls it: on new rows
alone (y not read), through the path their scores and labels take, inside GridSearchCV and
cross_val_score. The last steps here have a `score` of their own that needs labels, which the
pipelines' score must not reach."""

import copy

import numpy as np
import pytest
from sklearn.ensemble import IsolationForest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import GridSearchCV, TimeSeriesSplit, cross_val_score

from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten as ForecastFlatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import (
    CouplingDetector,
    EnsembleDetector,
    Forecaster,
    ResidualDetector,
    SpanDetector,
)
from quilta_ts_libs.deps.vorn.time_series.utils.extended_span_detector import (
    ExtendedSpanDetector,
)
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten


def series(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.column_stack([np.sin(2 * np.pi * t / 12) + 0.1 * rng.standard_normal(n),
                            np.cos(2 * np.pi * t / 12) + 0.1 * rng.standard_normal(n)])


TRAIN, NEW = series(120), series(30, seed=5)


def windows():
    return Flatten(feature_col_index=[0, 1], target_col_index=[0])


def forest():
    # continuous scores, higher for more anomalous windows
    return DetectorAdapter(IsolationForest(n_estimators=10, random_state=0),
                           predict_function="score_samples")


def span(cls=SpanDetector, **kw):
    return cls([("window", windows()), ("model", forest())], lookback_win=4, **kw)


def coupling():
    return CouplingDetector(
        [("window", windows()), ("model", GaussianGraphicalModel(sliding_window_size=10))],
        lookback_win=2)


def residual(lookback=6, **kw):
    return ResidualDetector([("window", ForecastFlatten()), ("model", LinearRegression())],
                            lookback_win=lookback, feature_columns=[0], target_columns=[0], **kw)


def forecaster_score(_, new):
    # the forecasting pipeline of the same settings scores the forecasts the residuals come from
    same = Forecaster([("window", ForecastFlatten()), ("model", LinearRegression())],
                      lookback_win=6, pred_win=1, feature_columns=[0], target_columns=[0])
    return same.fit(TRAIN).score(new)


def mean_of(scores):
    return -np.nanmean(np.asarray(scores, dtype=float))


# name -> (unfitted pipeline, grid over one real parameter, expected score of the fitted
# pipeline on new rows)
CASES = {
    "SpanDetector": (
        span, {"lookback_win": [2, 4]},
        lambda d, new: mean_of(d.anomaly_score(new, prediction_type="batch"))),
    "ExtendedSpanDetector": (
        lambda: span(ExtendedSpanDetector, scoring_method="otsu_label"), {"lookback_win": [2, 4]},
        lambda d, new: mean_of(copy.deepcopy(d).anomaly_score(new))),
    "CouplingDetector": (
        coupling, {"lookback_win": [1, 2]},
        lambda d, new: mean_of(d.anomaly_score(new, prediction_type="batch"))),
    "ResidualDetector": (residual, {"lookback_win": [2, 6]}, forecaster_score),
    "EnsembleDetector": (
        lambda: EnsembleDetector([residual(6), residual(4)], scoring_method="iid"),
        {"steps": [[residual(2)], [residual(6), residual(4)]]},
        lambda d, new: mean_of(d.anomaly_score(new, prediction_type="sliding"))),
}


@pytest.mark.parametrize("name", list(CASES))
def test_score_follows_the_scores_and_drives_model_selection(name):
    make, grid, expected = CASES[name]
    with pytest.raises(NotFittedError):
        make().score(NEW)
    det = make().fit(TRAIN)
    got = det.score(NEW)
    assert np.isfinite(got)
    assert got == pytest.approx(expected(det, NEW))
    assert det.score(NEW, np.ones(len(NEW))) == pytest.approx(got)  # y is not read

    cv = TimeSeriesSplit(3)
    search = GridSearchCV(make(), grid, cv=cv, error_score="raise").fit(TRAIN)
    assert np.isfinite(search.cv_results_["mean_test_score"]).all()
    best = search.best_index_
    scores = cross_val_score(search.best_estimator_, TRAIN, cv=cv, error_score="raise")
    np.testing.assert_allclose(
        scores, [search.cv_results_[f"split{k}_test_score"][best] for k in range(3)])


def test_residual_score_uses_the_scorer_on_the_forecasts():
    from sklearn.metrics import make_scorer, mean_squared_error

    det = residual()
    det.set_scoring(make_scorer(mean_squared_error, greater_is_better=False))
    det.fit(TRAIN)
    forecasts = Forecaster.predict(det, NEW, prediction_type="sliding")
    truth = NEW[6:, [0]]  # no history kept: the first window ends at row 5
    assert det.score(NEW) == pytest.approx(-mean_squared_error(truth, forecasts))


class Unscored(IsolationForest):
    """Detector that leaves every window unscored, as a detector does with missing values."""

    def anomaly_score(self, X):
        return np.full(len(X), np.nan)


def test_score_of_rows_that_give_no_score_says_so():
    det = SpanDetector([("window", windows()), ("model", Unscored(n_estimators=2))],
                       lookback_win=4).fit(TRAIN)
    with pytest.raises(ValueError, match="no anomaly score.*30 rows.*window 4"):
        det.score(NEW)
