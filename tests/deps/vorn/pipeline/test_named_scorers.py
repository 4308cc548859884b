"""Scorers named by scikit-learn's names in the time-series searches.

Invariant: a search given a scorer by name either scores every candidate on its windows, as
its default scorer does (a forecaster's sliding forecasts against the horizons of its target
columns, a classifier's windows against the labels its windowing step takes out of X), or
refuses the name before the first candidate is fitted, naming exactly the scorers that do
score this search. None fails every candidate.

The reference of each name is the search run with the callable that builds the windows'
true values as the default scorer does, fed the name's metric; the default itself equals the
name of its own metric.
"""

import re

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.dummy import DummyRegressor
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.metrics import get_scorer, get_scorer_names
from sklearn.model_selection import GroupKFold
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.pipeline.outlier_search import OutlierSearch
from quilta_ts_libs.deps.vorn.pipeline.sequence_forecast import SequenceForecastPipeline
from quilta_ts_libs.deps.vorn.pipeline.sequence_labeler import (
    TimeSeriesClassificationPipeline,
    label_accuracy,
)
from quilta_ts_libs.deps.vorn.pipeline.signal_outlier import SignalOutlier
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.utils.scorer import make_ts_scorer


def _module(name):
    return getattr(get_scorer(name)._score_func, "__module__", "")


# scikit-learn's scorer names by the task of their metric
REGRESSION = [n for n in get_scorer_names() if _module(n) == "sklearn.metrics._regression"]
# (labels against labels: the class measures and the agreement measures of two labellings)
CLASSIFICATION = [n for n in get_scorer_names()
                  if _module(n) in ("sklearn.metrics._classification", "sklearn.metrics._ranking",
                                    "sklearn.metrics.cluster._supervised")
                  or n in ("positive_likelihood_ratio", "neg_negative_likelihood_ratio")]
FITS = []  # one entry per fit of a counted step


class _CountedRidge(Ridge):
    def fit(self, X, y, sample_weight=None):
        FITS.append(1)
        return super().fit(X, y, sample_weight)


class _CountedLogistic(LogisticRegression):
    def fit(self, X, y, sample_weight=None):
        FITS.append(1)
        return super().fit(X, y, sample_weight)


class _CountedForest(RandomForestClassifier):
    def fit(self, X, y, sample_weight=None):
        FITS.append(1)
        return super().fit(X, y, sample_weight)


@pytest.fixture(autouse=True)
def _one_blas_thread():
    # hundreds of tiny fits: BLAS threads would only spin
    from threadpoolctl import threadpool_limits

    with threadpool_limits(1):
        yield


def _listed(message):
    """The scorer names a refusal gives as those that work."""
    found = re.search(r"the scorers that can: ([^.;]*?)\. ", message)
    return set() if found is None else {n.strip() for n in found.group(1).split(",")}


def _run(make_search, scoring, X, **execute):
    """(score, None) of the search under `scoring`, or (None, refusal message); a refusal must
    come before any candidate was fitted."""
    search = make_search()
    if scoring is not None:
        search.set_scoring(scoring)
    del FITS[:]
    try:
        _, score = search.execute(X, n_jobs=1, **execute)
    except ValueError as exc:
        assert not FITS, "refused after %d fits: %s" % (len(FITS), exc)
        assert "set_scoring(%r)" % scoring in str(exc)
        return None, str(exc)
    return (score, search), None


def _check_names(names, make_search, reference, X):
    """Every name scores as its reference or is refused before the first candidate, naming
    exactly the names that score; returns the names that scored."""
    scored, refusals = [], {}
    for name in names:
        result, refusal = _run(make_search, name, X)
        if refusal is not None:
            refusals[name] = refusal
            continue
        score, search = result
        expected, _ = _run(make_search, reference(name), X)
        assert np.isfinite(score), name
        assert score == pytest.approx(expected[0], rel=1e-12, abs=1e-12), name
        assert search.best_scores == pytest.approx(expected[1].best_scores, rel=1e-12,
                                                   abs=1e-12), name
        # the winner's `score` on new rows uses the same scorer
        assert search.score(X) == pytest.approx(reference(name)(search.best_estimator, X, None),
                                                rel=1e-12, abs=1e-12), name
        scored.append(name)
    for name, refusal in refusals.items():
        assert _listed(refusal) == set(scored), (name, refusal)
    return scored


def _metric_scorer(name):
    scorer = get_scorer(name)
    return make_ts_scorer(scorer._score_func, scorer._sign > 0, **scorer._kwargs)


def _series(seed):
    rng = np.random.default_rng(seed)
    t = np.arange(160.0)
    level = rng.choice([-3.0, 0.5, 40.0])  # below zero, near it, far above it
    season = rng.choice([12, 24])
    values = level + np.sin(2 * np.pi * t / season) + 0.01 * t + 0.05 * rng.normal(size=t.size)
    return np.column_stack([values, rng.normal(size=t.size)])


@pytest.mark.parametrize("search_type", [SequenceForecastPipeline, SignalOutlier])
@pytest.mark.parametrize("seed", range(4))
def test_forecasting_searches_score_every_regression_name_on_the_windows(search_type, seed):
    X = _series(seed)
    pred_win = 1 + seed % 3
    targets = [0] if seed % 2 == 0 else [0, 1]

    def make_search():
        search = search_type(feature_columns=[0, 1], target_columns=targets, lookback_win=12,
                             pred_win=pred_win)
        search.add_stages([[("flatten", Flatten())],
                           [("mean", DummyRegressor()), ("ridge", _CountedRidge(alpha=0.1))]])
        return search

    scored = _check_names(REGRESSION, make_search, _metric_scorer, X)
    assert "neg_mean_absolute_error" in scored and "r2" in scored
    # the default is the negated mean absolute error of the same windows
    default, _ = _run(make_search, None, X)
    named, _ = _run(make_search, "neg_mean_absolute_error", X)
    assert named[0] == default[0] and named[1].best_scores == default[1].best_scores


def _hand_mae(search, X):
    """The default's score by hand: the hold-out's last rows, every horizon of the target
    column against the sliding forecasts of a pipeline fitted on the rows before them."""
    from sklearn.base import clone

    train, test = next(iter(search.cv.split(X)))
    best = clone(search.best_estimator).fit(X[train])
    forecasts = np.asarray(best.predict(X[test], prediction_type="sliding"))
    column = X[test, 0]
    horizons = np.array([column[i:i + 3] for i in range(len(column) - 2)])
    return -np.mean(np.abs(horizons[-len(forecasts):] - forecasts.reshape(len(forecasts), -1)))


def test_a_named_loss_is_the_hand_computed_error_of_the_windows():
    X = _series(1)
    search = SequenceForecastPipeline(feature_columns=[0], target_columns=[0], lookback_win=12,
                                      pred_win=3)
    search.add_stages([[("flatten", Flatten())], [("ridge", Ridge(alpha=0.1))]])
    search.set_scoring("neg_mean_absolute_error")
    _, score = search.execute(X, n_jobs=1)
    assert score == pytest.approx(_hand_mae(search, X), rel=1e-10)


def _window_label_scorer(name):
    """The default's way to the windows' labels (`label_accuracy`), with the metric of
    `name` on the last step."""

    def scorer(estimator, X, y=None):
        Xt, yt = estimator._forward_data_transformation(estimator._check_X(X), y)
        return get_scorer(name)(estimator.steps[-1][1], Xt, np.asarray(yt).ravel())

    return scorer


def _labelled(seed):
    rng = np.random.default_rng(seed)
    classes = 2 + seed % 2
    n = 360
    codes = (np.arange(n) // 30 + rng.integers(0, 2)) % classes
    labels = codes + (1.0 if seed % 3 == 0 else 0.0)  # 1, 2, (3) or 0, 1, (2)
    values = rng.normal(size=n) + 1.5 * codes
    X = np.column_stack([values, labels])
    if seed % 4 == 2:  # text labels
        X = X.astype(object)
        X[:, 1] = np.array(["low", "mid", "high"], dtype=object)[codes]
    return X, np.arange(n) // 90


@pytest.mark.parametrize("seed", range(4))
def test_the_classification_search_scores_every_classification_name_on_the_windows(seed):
    X, groups = _labelled(seed)

    def make_search():
        search = TimeSeriesClassificationPipeline(feature_columns=[0], target_columns=[1],
                                                  lookback_win=10, pred_win=1)
        search.add_stages([[("flatten", Flatten())],
                           [("logistic", _CountedLogistic()),
                            ("tree", DecisionTreeClassifier(max_depth=3, random_state=0))]])
        search.set_groups(groups)
        return search

    scored = _check_names(CLASSIFICATION, make_search, _window_label_scorer, X)
    assert {"accuracy", "balanced_accuracy", "f1_macro", "roc_auc_ovr"} <= set(scored)
    if seed % 2 == 0:  # two classes
        assert {"roc_auc", "f1", "average_precision"} <= set(scored)
    # the default scores the windows' accuracy
    default, _ = _run(make_search, None, X)
    named, _ = _run(make_search, "accuracy", X)
    assert named[1].best_scores == default[1].best_scores


def test_a_name_of_another_task_is_refused_before_the_first_candidate():
    X, groups = _labelled(0)
    search = TimeSeriesClassificationPipeline(feature_columns=[0], target_columns=[1],
                                              lookback_win=10, pred_win=1)
    search.add_stages([[("flatten", Flatten())], [("logistic", _CountedLogistic())]])
    search.set_groups(groups)
    search.set_scoring("neg_mean_squared_error")
    del FITS[:]
    with pytest.raises(ValueError, match="classification scorers") as refusal:
        search.execute(X, n_jobs=1)
    assert not FITS and set(CLASSIFICATION) <= _listed(str(refusal.value))
    forecast = SequenceForecastPipeline(feature_columns=[0], target_columns=[0], lookback_win=12,
                                        pred_win=1)
    forecast.add_stages([[("flatten", Flatten())], [("ridge", _CountedRidge())]])
    forecast.set_scoring("accuracy")
    with pytest.raises(ValueError, match="regression scorers"):
        forecast.execute(_series(0), n_jobs=1)
    assert not FITS


class _NoProba(BaseEstimator, ClassifierMixin):
    """A classifier that offers `predict` alone."""

    def fit(self, X, y):
        FITS.append(1)
        self.classes_ = np.unique(y)
        self.majority_ = self.classes_[0]
        return self

    def predict(self, X):
        return np.full(len(X), self.majority_)


def test_a_scorer_reading_a_method_a_last_step_lacks_is_refused():
    X, groups = _labelled(0)
    search = TimeSeriesClassificationPipeline(feature_columns=[0], target_columns=[1],
                                              lookback_win=10, pred_win=1)
    search.add_stages([[("flatten", Flatten())], [("plain", _NoProba())]])
    search.set_groups(groups)
    search.set_scoring("neg_log_loss")
    del FITS[:]
    with pytest.raises(ValueError, match="offers no predict_proba") as refusal:
        search.execute(X, n_jobs=1)
    assert not FITS
    assert "accuracy" in _listed(str(refusal.value))
    assert "roc_auc" not in _listed(str(refusal.value))


def test_a_search_without_true_values_refuses_every_name():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 3))
    search = ModelSearch()
    search.set_stages([[("ridge", _CountedRidge())]])
    search.set_scoring("r2")
    del FITS[:]
    with pytest.raises(ValueError, match="Pass y to execute"):
        search.execute(X, n_jobs=1)
    assert not FITS
    # with y the name is scikit-learn's own scorer
    _, score = search.execute(X[:, :2], X[:, 2], n_jobs=1)
    assert np.isfinite(score)
    assert search.score(X[:, :2], X[:, 2]) == get_scorer("r2")(search.best_estimator,
                                                              X[:, :2], X[:, 2])


def test_the_label_free_outlier_search_names_its_criteria():
    rng = np.random.default_rng(0)
    import pandas as pd

    from sklearn.ensemble import IsolationForest

    search = OutlierSearch()
    search.set_stages([[("forest", IsolationForest(n_estimators=10, random_state=0))]])
    search.set_scoring("roc_auc")
    with pytest.raises(ValueError) as refusal:
        search.execute(pd.DataFrame(rng.normal(size=(80, 2))), None, None, random_state=0)
    assert _listed(str(refusal.value)) == {"em_score", "mv_score", "al_score"}


def test_the_labelled_outlier_search_grades_its_anomaly_scores_by_name():
    import pandas as pd
    from sklearn.ensemble import IsolationForest
    from sklearn.metrics import average_precision_score, roc_auc_score

    from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter

    rng = np.random.default_rng(0)
    train = pd.DataFrame(rng.normal(size=(200, 2)), columns=["a", "b"])
    valid = pd.DataFrame(rng.normal(size=(120, 2)), columns=["a", "b"])
    labels = np.zeros(120)
    planted = rng.choice(120, 8, replace=False)
    labels[planted] = 1
    valid.iloc[planted] = rng.normal(5, 0.5, size=(8, 2))
    metrics = {"roc_auc": roc_auc_score, "average_precision": average_precision_score}

    def make_search():
        search = OutlierSearch()
        # the forest's scores the right way round (larger = more anomalous), and reversed
        search.set_stages([[(name, DetectorAdapter(IsolationForest(random_state=0),
                                                   predict_function="decision_function",
                                                   score_sign=sign))
                            for name, sign in (("right", -1), ("reversed", 1))]])
        return search

    scored, refusals = [], {}
    for name in CLASSIFICATION:
        search = make_search()
        search.set_scoring(name)
        try:
            search.execute(train, valid, labels, n_jobs=1, random_state=0)
        except ValueError as exc:
            refusals[name] = str(exc)
            continue
        scored.append(name)
        assert search.best_estimator.steps[0][0] == "right", name
        fitted = [DetectorAdapter(IsolationForest(random_state=0),
                                  predict_function="decision_function",
                                  score_sign=sign).fit(train) for sign in (-1, 1)]
        expected = [metrics[name](labels, f.predict(valid)[:, 0]) for f in fitted]
        assert search.best_scores == pytest.approx(expected, abs=1e-12), name
        assert search.score(valid, labels) == pytest.approx(expected[0], abs=1e-12)
    assert sorted(scored) == sorted(metrics)
    for name, refusal in refusals.items():
        assert _listed(refusal) == set(scored), (name, refusal)


def test_the_pipelines_own_score_takes_a_name():
    X, _ = _labelled(0)
    search = TimeSeriesClassificationPipeline(feature_columns=[0], target_columns=[1],
                                              lookback_win=10, pred_win=1)
    search.add_stages([[("flatten", Flatten())], [("logistic", LogisticRegression())]])
    search.set_groups(np.arange(len(X)) // 90)
    best, _ = search.execute(X, n_jobs=1)
    best.fit(X)
    best.set_scoring("accuracy")
    assert best.score(X) == label_accuracy(best, X)
    best.set_scoring("roc_auc")
    assert best.score(X) == _window_label_scorer("roc_auc")(best, X)

    series = _series(0)
    forecast = SequenceForecastPipeline(feature_columns=[0], target_columns=[0], lookback_win=12,
                                        pred_win=2)
    forecast.add_stages([[("flatten", Flatten())], [("ridge", Ridge())]])
    winner, _ = forecast.execute(series, n_jobs=1)
    winner.fit(series)
    expected = winner.score(series)  # the default: negated mean absolute error
    winner.set_scoring("neg_mean_absolute_error")
    assert winner.score(series) == pytest.approx(expected, rel=1e-12)
    winner.set_scoring("roc_auc")
    with pytest.raises(ValueError, match="regression scorer"):
        winner.score(series)


def test_a_named_scorer_travels_to_the_other_back_ends():
    X, groups = _labelled(0)
    scores = {}
    for exectype in ("single_node_complete_search", "serverless_search", "bayesian_search"):
        search = TimeSeriesClassificationPipeline(feature_columns=[0], target_columns=[1],
                                                  lookback_win=10, pred_win=1)
        search.add_stages([[("flatten", Flatten())], [("logistic", LogisticRegression())]])
        search.set_groups(groups)
        search.set_scoring("balanced_accuracy")
        _, scores[exectype] = search.execute(X, exectype=exectype, n_jobs=1, random_state=0,
                                             num_option_per_pipeline=1)
    assert len(set(scores.values())) == 1 and np.isfinite(scores["serverless_search"])


def _toward_anomalies(fitted, X):
    """The reference anomaly scores of a fitted detector: its decision_function turned to
    grow with anomalies (scikit-learn's detectors and SPAD grow it for inliers)."""
    from sklearn.base import is_outlier_detector
    from sklearn.pipeline import Pipeline

    if isinstance(fitted, Pipeline):
        X, fitted = fitted[:-1].transform(X), fitted.steps[-1][1]
    values = np.asarray(fitted.decision_function(X), dtype=np.float64).ravel()
    grows = getattr(fitted, "_decision_grows_with_anomaly", not is_outlier_detector(fitted))
    return values if grows else -values


@pytest.mark.parametrize("seed", range(4))
def test_the_labelled_outlier_search_grades_anomaly_scores_of_every_detector_kind(seed):
    """Invariant: a labelled OutlierSearch named "roc_auc" or "average_precision" gives each
    candidate the measure of its decision_function read so that larger is more anomalous,
    whatever kind of detector (the project's thresholded detectors, scikit-learn's outlier
    detectors, DetectorAdapter, a detector behind a scaler), and its winner is the best."""
    import pandas as pd
    from sklearn.base import clone
    from sklearn.ensemble import IsolationForest
    from sklearn.metrics import average_precision_score, roc_auc_score
    from sklearn.neighbors import LocalOutlierFactor
    from sklearn.preprocessing import StandardScaler

    from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.hbos import HBOS
    from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.spad import SPAD
    from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter

    rng = np.random.default_rng(seed)
    train = pd.DataFrame(rng.normal(size=(200, 2)), columns=["a", "b"])
    valid = pd.DataFrame(rng.normal(size=(120, 2)), columns=["a", "b"])
    labels = np.zeros(120)
    planted = rng.choice(120, 10, replace=False)
    labels[planted] = 1
    # planted 1.5 to 4 deviations out: the detectors rank them imperfectly, and differently
    valid.iloc[planted] = rng.normal(0, 1, size=(10, 2)) + rng.uniform(1.5, 4, size=(10, 1))
    detectors = [
        ("hbos", HBOS(n_bins=5 + seed)),
        ("spad", SPAD(n_bins=6 + seed)),
        ("forest", IsolationForest(n_estimators=30, random_state=seed)),
        ("lof", LocalOutlierFactor(n_neighbors=10 + 5 * seed, novelty=True)),
        ("adapter", DetectorAdapter(IsolationForest(n_estimators=30, random_state=seed),
                                    predict_function="decision_function", score_sign=-1)),
    ]
    metrics = {"roc_auc": roc_auc_score, "average_precision": average_precision_score}
    for name, metric in metrics.items():
        search = OutlierSearch()
        search.set_stages([[("scale", StandardScaler())], detectors])
        search.set_scoring(name)
        search.execute(train, valid, labels, n_jobs=1, random_state=0)
        expected = []
        for _, detector in detectors:
            fitted = Pipeline([("scale", StandardScaler()), ("d", clone(detector))]).fit(train)
            expected.append(metric(labels, _toward_anomalies(fitted, valid)))
        assert search.best_scores == pytest.approx(expected, abs=1e-12), name
        assert search.best_estimator.steps[-1][0] == detectors[int(np.argmax(expected))][0]
        assert max(expected) > 0.8, name  # the planted rows are found: the check has teeth


def _forecast_search(pred_win, targets, name):
    search = SequenceForecastPipeline(feature_columns=[0, 1], target_columns=targets,
                                      lookback_win=4, pred_win=pred_win)
    search.add_stages([[("flatten", Flatten())], [("ridge", Ridge())]])
    search.set_scoring(name)
    return search


def _metric_takes(name, truth):
    import warnings

    scorer = get_scorer(name)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            scorer._score_func(truth, truth.copy(), **scorer._kwargs)
    except ValueError:
        return False
    return True


@pytest.mark.parametrize("seed", range(3))
def test_the_forecast_name_check_decides_as_the_whole_horizons_would(seed):
    """Invariant: the forecasting searches accept a regression name exactly when its metric
    takes the true horizons of the whole series (built here as the default scorer builds
    them), over series of every sign, with gaps, pred_win 1-3 and one or two targets."""
    from quilta_ts_libs.deps.vorn.time_series.utils.scorer import _horizons

    rng = np.random.default_rng(seed)
    for case in range(6):
        n = int(rng.integers(40, 120))
        offset = [-3.0, -0.5, 0.0, 2.0, 5.0, 0.0][case]
        X = np.column_stack([np.abs(rng.normal(size=n)) + offset, rng.normal(size=n)])
        if case == 5:
            X[0, 0] = 0.0  # one zero among positive values
            X[1:, 0] = np.abs(X[1:, 0]) + 1.0
        X[rng.choice(n, 3, replace=False), 0] = np.nan
        pred_win = int(rng.integers(1, 4))
        targets = [[0], [0, 1]][case % 2]
        truth = _horizons(X[:, targets], pred_win)
        truth = truth[~np.isnan(truth).any(axis=1)]
        for name in REGRESSION:
            try:
                _forecast_search(pred_win, targets, name)._check_scoring(X, None)
                accepted = True
            except ValueError:
                accepted = False
            assert accepted == _metric_takes(name, truth), (seed, case, name, pred_win)


def test_the_forecast_name_check_costs_about_the_series():
    """Invariant: the check before the first candidate allocates in the order of the target
    columns, not the horizons of the whole series (pred_win times larger), also when it
    refuses and lists the names that work."""
    import tracemalloc

    n, pred_win = 100_000, 48
    X = np.column_stack([np.sin(np.arange(n) / 10.0), np.cos(np.arange(n) / 7.0)])
    for name in ("r2", "neg_max_error", "neg_mean_poisson_deviance"):
        search = _forecast_search(pred_win, [0, 1], name)
        tracemalloc.start()
        try:
            search._check_scoring(X, None)
        except ValueError:
            pass
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        assert peak < 4 * X.nbytes, (name, peak, X.nbytes)


def _whole_window_accuracy(estimator, X, y=None):
    """Share of windows whose every label is predicted right (the reference)."""
    Xt, yt = estimator._forward_data_transformation(estimator._check_X(X), y)
    predicted = np.asarray(estimator.steps[-1][1].predict(Xt))
    yt = np.asarray(yt)
    return float(np.mean([list(p) == list(t) for p, t in zip(predicted, yt)]))


@pytest.mark.parametrize("seed", range(4))
def test_several_labels_a_window_score_as_the_default_or_are_refused(seed):
    """Invariant: with pred_win 2-3 (several labels a window) every classification name
    either scores the windows as the default does (a window right when all its labels are)
    or is refused before the first candidate, naming those that score."""
    X, groups = _labelled(seed)
    pred_win = 2 + seed % 2

    def make_search():
        search = TimeSeriesClassificationPipeline(feature_columns=[0], target_columns=[1],
                                                  lookback_win=10, pred_win=pred_win)
        search.add_stages([[("flatten", Flatten())],
                           [("tree", DecisionTreeClassifier(max_depth=3, random_state=0)),
                            ("forest", _CountedForest(n_estimators=5, random_state=0))]])
        search.set_groups(groups)
        return search

    scored = _check_names(CLASSIFICATION, make_search, lambda name: _whole_window_accuracy, X)
    assert scored == ["accuracy"]
    if seed % 2 == 0:  # two classes: the default scores them too
        default, _ = _run(make_search, None, X)
        named, _ = _run(make_search, "accuracy", X)
        assert named[1].best_scores == pytest.approx(default[1].best_scores, abs=1e-12)


@pytest.mark.parametrize("pipeline, scoring, works", [
    ("forecaster", "accuracy", "neg_mean_absolute_error"),
    ("forecaster", "roc_auc", "r2"),
    ("classifier", "r2", "accuracy"),
    ("classifier", "neg_mean_absolute_error", "balanced_accuracy"),
])
def test_a_pipeline_refuses_a_scoring_name_of_another_task(pipeline, scoring, works):
    """Invariant: a Forecaster or Classifier given as `scoring` a name of another task refuses
    it, in fit and in score, naming the parameter, the value and the scorers that apply."""
    from quilta_ts_libs.deps.vorn.time_series.pipeline import Classifier, Forecaster

    if pipeline == "forecaster":
        X = _series(0)
        make = lambda scoring_: Forecaster(  # noqa: E731
            [("flatten", Flatten()), ("ridge", Ridge())], feature_columns=[0],
            target_columns=[0], lookback_win=12, pred_win=2, scoring=scoring_)
    else:
        X, _ = _labelled(1)
        make = lambda scoring_: Classifier(  # noqa: E731
            [("flatten", Flatten()), ("logistic", LogisticRegression())], feature_columns=[0],
            target_columns=[1], lookback_win=10, pred_win=1, scoring=scoring_)
    pattern = r"scoring=%r.*%s" % (scoring, works)
    with pytest.raises(ValueError, match=pattern):
        make(scoring).fit(X)
    fitted = make(works).fit(X)
    assert np.isfinite(fitted.score(X))
    fitted.set_params(scoring=scoring)
    with pytest.raises(ValueError, match=pattern):
        fitted.score(X)
