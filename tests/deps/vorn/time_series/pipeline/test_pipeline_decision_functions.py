"""`decision_function`, `score_samples` and `predict_proba` of the anomaly pipelines: the methods
scikit-learn's `Pipeline` offers over a last step that has them answer from the windows the
pipeline makes, one value per row of X, never from the (windows, targets) pair the windowing
steps return; a search scored by `decision_function` runs and ranks as the scores do."""

import pickle

import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.base import clone
from sklearn.linear_model import LinearRegression
from sklearn.metrics import roc_auc_score
from sklearn.model_selection import GridSearchCV, TimeSeriesSplit

from quilta_ts_libs.anomaly_detection.model_selection.scorer_setup import get_scorer_
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.kde import KDE
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten as ForecastFlatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import (
    CouplingDetector,
    EnsembleDetector,
    ResidualDetector,
    SpanDetector,
)
from quilta_ts_libs.deps.vorn.time_series.utils.couplingdetector_pipeline_collection import (
    COUPLING_MODELS,
    get_couplingdetector_anomaly_estimator,
)
from quilta_ts_libs.deps.vorn.time_series.utils.extended_span_detector import (
    ExtendedSpanDetector,
)
from quilta_ts_libs.deps.vorn.time_series.utils.spandetector_pipeline_collection import (
    get_spandetector_anomaly_estimator,
    get_spandetector_pipelines,
    valid_spandetector_algorithms,
)
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten

LOOKBACK = 6
METHODS = [
    ("iid", 10), ("Q-Score", 1e-4), ("Chi-Square", 10), ("Sliding-Window", 4),
    ("Adaptive-Sliding-Window", 4), ("Contextual-Anomaly", 4), ("otsu_label", 10),
]


def seasonal(n, seed, spikes=()):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    values = np.column_stack([
        50 + 10 * np.sin(2 * np.pi * t / 12) + rng.normal(size=n),
        5 + np.cos(2 * np.pi * t / 12) + 0.3 * rng.normal(size=n),
    ])
    values[list(spikes)] += 12.0
    return values


TRAIN = seasonal(120, 0)
SPIKES = (20, 31)
NEW = seasonal(40, 1, SPIKES)


def window_pipelines():
    """The by-name builder's estimators, and a sample of the ranked table (its isolation
    forest, mixtures under both scoring calls, a covariance and the sparse precision)."""
    pipelines = [
        (name, get_spandetector_anomaly_estimator(name, lookback_win=LOOKBACK, target_columns=[0, 1]))
        for name in valid_spandetector_algorithms
    ]
    ranked = get_spandetector_pipelines(None, LOOKBACK, [0, 1], None, "iid", 10, 10)
    for k in (0, 6, 12, 23):
        pipelines.append(("ranked %d" % k, ranked[k]))
    return pipelines


@pytest.mark.parametrize("name, detector", window_pipelines(), ids=lambda v: v if isinstance(v, str) else "")
def test_decision_function_is_the_batch_score_of_every_row(name, detector):
    detector.fit(TRAIN)
    for method, threshold in METHODS:
        detector.set_anomaly_scoring_params(method, threshold)
        got = detector.decision_function(NEW)
        batch = np.asarray(detector.anomaly_score(NEW, prediction_type="batch"), dtype=float)
        assert got.shape == (len(NEW),), (name, method)
        np.testing.assert_array_equal(got, batch.reshape(len(NEW), -1)[:, 0], err_msg=method)
        # the rows without a score come first: where no window of NEW ends (and, for the
        # window schemes, before their first whole observation window)
        unscored = np.isnan(got)
        first = np.argmin(unscored)
        assert first <= LOOKBACK + 10 and not unscored[first:].any(), (name, method)
        if method == "iid":
            assert first <= LOOKBACK
    # raw scores (iid): the windows that hold a spike score above the others
    detector.set_anomaly_scoring_params("iid", 10)
    got = detector.decision_function(NEW)
    hit = np.zeros(len(NEW), bool)
    for spike in SPIKES:
        hit[spike:spike + LOOKBACK] = True
    scored = ~np.isnan(got)
    assert roc_auc_score(hit[scored], got[scored]) > 0.7, name
    # a fitted pipeline's copy answers alike
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(detector)).decision_function(NEW), got)


def test_a_search_scored_by_decision_function_runs_and_ranks_by_it():
    rng = np.random.default_rng(4)
    X = seasonal(240, 2)
    spikes = np.sort(rng.choice(np.arange(20, 240), size=16, replace=False))
    X[spikes, 0] += rng.choice([-10.0, 10.0], size=spikes.size)
    y = np.ones(len(X), dtype=int)
    for spike in spikes:
        y[spike:spike + 4] = -1
    detector = get_spandetector_anomaly_estimator("MinCovDet", lookback_win=4, target_columns=[0, 1])
    assert not hasattr(detector, "predict_proba") and not hasattr(detector, "score_samples")
    cv = TimeSeriesSplit(3)
    for scoring in ("average_precision", "roc_auc"):
        search = GridSearchCV(detector, {"lookback_win": [2, 4]}, scoring=get_scorer_(scoring), cv=cv,
                              error_score="raise").fit(X, y)
        assert np.isfinite(search.cv_results_["mean_test_score"]).all()
    assert search.best_score_ > 0.8
    # each split's score is the measure over the rows that decision_function scores
    train, test = list(cv.split(X))[-1]
    fitted = clone(detector).set_params(**search.best_params_).fit(X[train], y[train])
    values = fitted.decision_function(X[test])
    scored = ~np.isnan(values)
    assert len(test) - 4 <= scored.sum() < len(test)
    assert search.cv_results_["split2_test_score"][search.best_index_] == pytest.approx(
        roc_auc_score(y[test][scored] == -1, values[scored]))


def test_a_search_over_scoring_methods_ranks_infinite_decision_values_first():
    # the chi-square and Q-score methods score the clearest anomalies as +inf: a threshold
    # measure ranks them first instead of refusing the fold or leaving the method unscored
    rng = np.random.default_rng(7)
    X = seasonal(240, 3)
    spikes = np.sort(rng.choice(np.arange(20, 240), size=12, replace=False))
    X[spikes, 0] += rng.choice([-40.0, 40.0], size=spikes.size)
    y = np.ones(len(X), dtype=int)
    for spike in spikes:
        y[spike:spike + 4] = -1
    detector = get_spandetector_anomaly_estimator("MinCovDet", lookback_win=4, target_columns=[0, 1])
    grid = {"scoring_method": ["iid", "Chi-Square", "Q-Score"]}
    cv = TimeSeriesSplit(3)
    for scoring in ("roc_auc", "average_precision"):
        search = GridSearchCV(detector, grid, scoring=get_scorer_(scoring), cv=cv, error_score="raise").fit(X, y)
        assert np.isfinite(search.cv_results_["mean_test_score"]).all(), scoring
    train, test = list(cv.split(X))[-1]
    fitted = clone(detector).set_params(scoring_method="Chi-Square").fit(X[train], y[train])
    values = fitted.decision_function(X[test])
    scored = ~np.isnan(values)
    assert np.isposinf(values[scored]).any()
    ranked = np.where(np.isposinf(values), np.nanmax(values[np.isfinite(values)]) + 1.0, values)
    got = get_scorer_("roc_auc")(fitted, X[test], y[test])
    assert got == pytest.approx(roc_auc_score(y[test][scored] == -1, ranked[scored]))


def last_step_methods():
    def span(model):
        return SpanDetector([("window", Flatten(feature_col_index=[0, 1], target_col_index=[0])),
                             ("model", model)], lookback_win=4)

    return [("GMMOutlier", span(GMMOutlier(random_state=0))), ("KDE", span(KDE()))]


@pytest.mark.parametrize("name, detector", last_step_methods(), ids=lambda v: v if isinstance(v, str) else "")
def test_score_samples_is_the_last_steps_answer_on_the_windows_of_x(name, detector):
    assert not hasattr(detector, "predict_proba")
    detector.fit(TRAIN)
    windows = detector._forward_data_transformation(NEW, False, 0)
    own = detector.steps[-1][1].score_samples(windows)
    got = detector.score_samples(NEW)
    assert got.shape == (len(NEW),)
    assert np.isnan(got[:len(NEW) - len(own)]).all()
    np.testing.assert_allclose(got[len(NEW) - len(own):], own)
    np.testing.assert_array_equal(
        detector.decision_function(NEW),
        np.asarray(detector.anomaly_score(NEW, prediction_type="batch")).ravel())


def test_refitting_window_pipeline_scores_through_its_refit_and_its_last_step_answers_after_one():
    def fitted():
        return ExtendedSpanDetector(
            [("window", Flatten(feature_col_index=[0, 1], target_col_index=[0])),
             ("model", GMMOutlier(random_state=0))], lookback_win=4).fit(TRAIN)

    with pytest.raises(NotFittedError, match="fits its steps at each scoring call.*score_samples"):
        fitted().score_samples(NEW)
    detector = fitted()
    got = detector.decision_function(NEW)
    assert got.shape == (len(NEW),) and np.isfinite(got).all()
    np.testing.assert_allclose(got, np.asarray(detector.anomaly_score(NEW)).ravel())
    # after a scoring call the last step answers from the fit that call left, one row per row
    own = detector.score_samples(NEW)
    assert own.shape == (len(NEW),) and np.isnan(own[:3]).all() and np.isfinite(own[3:]).all()


def test_pipelines_without_a_scoring_last_step_offer_none():
    def residual(lookback):
        return ResidualDetector([("window", ForecastFlatten()), ("model", LinearRegression())],
                                lookback_win=lookback, feature_columns=[0], target_columns=[0])

    unfitted = [get_couplingdetector_anomaly_estimator([0, 1], name, lookback_win=4, target_columns=[0, 1])
                for name in COUPLING_MODELS]
    unfitted += [residual(4), EnsembleDetector([residual(4), residual(2)])]
    for detector in unfitted:
        for method in ("decision_function", "score_samples", "predict_proba"):
            assert not hasattr(detector, method), (type(detector).__name__, method)


class DecidingGraphicalModel(GaussianGraphicalModel):
    """A relationship model that offers a decision function (the shipped ones offer none)."""

    def decision_function(self, X):
        return self.anomaly_score(X)


def test_relationship_pipeline_over_a_deciding_model_gives_each_rows_largest_score():
    detector = CouplingDetector(
        [("window", Flatten(feature_col_index=[0, 1], target_col_index=[0])),
         ("model", DecidingGraphicalModel(sliding_window_size=10))], lookback_win=2).fit(TRAIN)
    got = detector.decision_function(NEW)
    batch = np.asarray(detector.anomaly_score(NEW, prediction_type="batch"), dtype=float)
    batch = batch.reshape(batch.shape[0], -1)
    assert got.shape == (len(NEW),) and batch.shape[1] > 1
    skipped = len(NEW) - batch.shape[0]
    assert np.isnan(got[:skipped]).all()
    np.testing.assert_allclose(got[skipped:], batch.max(axis=1))
