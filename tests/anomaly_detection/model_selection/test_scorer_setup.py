"""Anomaly scorers chosen by name: values against scikit-learn's metrics on the same
predictions, the two lookup tables, the refusals, and the decision-value convention."""

import numpy as np
import pytest
from sklearn.base import is_classifier
from sklearn.metrics import (
    accuracy_score,
    auc,
    average_precision_score,
    balanced_accuracy_score,
    f1_score,
    precision_recall_curve,
    precision_score,
    recall_score,
    roc_auc_score,
)

from quilta_ts_libs.anomaly_detection.model_selection.scorer_setup import get_scorer_
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import ClosestPointAnomalyModel

A = -1  # anomaly label


def _point_adjusted(y_true, y_pred, k):
    """Independent point adjustment: a true anomalous run with more than k of its rows flagged
    is flagged whole."""
    adjusted = np.array(y_pred, copy=True)
    n, i = len(y_true), 0
    while i < n:
        if y_true[i] != A:
            i += 1
            continue
        j = i
        while j < n and y_true[j] == A:
            j += 1
        if np.mean(y_pred[i:j] == A) > k:
            adjusted[i:j] = A
        i = j
    return adjusted


@pytest.fixture(scope="module")
def scored():
    """A nearest-neighbour detector (decision values larger for more anomalous rows) fitted on
    normal rows, test rows with planted outliers, and labels that it gets partly wrong."""
    rng = np.random.RandomState(3)
    train = rng.normal(size=(80, 2))
    test = rng.normal(size=(40, 2))
    test[10:15] += 4.0
    test[25:27] += 2.5
    test[33] += 6.0
    y = np.ones(40, dtype=np.int64)
    y[[10, 11, 12, 13, 14, 25, 26, 27, 30, 33]] = A
    detector = ClosestPointAnomalyModel(n_neighbors=5, anomaly_threshold=1.5).fit(train)
    labels, values = detector.predict(test), detector.decision_function(test)
    # The case must not be trivial: both right and wrong anomaly labels.
    assert 0 < np.sum((labels == A) & (y == A)) < np.sum(y == A)
    assert np.sum((labels == A) & (y != A)) + np.sum((labels != A) & (y == A)) > 0
    return detector, test, y, labels, values


def _pr_auc(y, s):
    precision, recall, _ = precision_recall_curve(y, s, pos_label=A)
    return auc(recall, precision)


REFERENCES = {
    "f1": lambda y, p, s: f1_score(y, p, pos_label=A),
    "f1_macro": lambda y, p, s: f1_score(y, p, average="macro"),
    "f1_micro": lambda y, p, s: f1_score(y, p, average="micro"),
    "f1_weighted": lambda y, p, s: f1_score(y, p, average="weighted"),
    "f1_pa": lambda y, p, s: f1_score(y, _point_adjusted(y, p, 0.2), pos_label=A),
    "precision": lambda y, p, s: precision_score(y, p, pos_label=A),
    "recall": lambda y, p, s: recall_score(y, p, pos_label=A),
    "accuracy": lambda y, p, s: accuracy_score(y, p),
    "balanced_accuracy": lambda y, p, s: balanced_accuracy_score(y, p),
    "roc_auc": lambda y, p, s: roc_auc_score(y == A, s),
    "average_precision": lambda y, p, s: average_precision_score(y, s, pos_label=A),
    "pr_auc": lambda y, p, s: _pr_auc(y, s),
}


@pytest.mark.filterwarnings("ignore:Note that pos_label")
@pytest.mark.parametrize("name", list(REFERENCES))
@pytest.mark.parametrize("time_column", [None, -1, -1.0])
def test_plain_scorers_equal_sklearn_metrics_on_the_same_predictions(anomaly_metrics, scored, name, time_column):
    detector, X, y, labels, values = scored
    expected = REFERENCES[name](y, labels, values)
    assert get_scorer_(name, time_column)(detector, X, y) == pytest.approx(expected, rel=1e-12)


def test_default_scorer_is_anomaly_f1(anomaly_metrics, scored):
    detector, X, y, labels, _ = scored
    assert get_scorer_()(detector, X, y) == pytest.approx(f1_score(y, labels, pos_label=A), rel=1e-12)


class _Fixed:
    """Hands back given labels and decision values."""

    def __init__(self, labels, values=None):
        self.labels, self.values = np.asarray(labels), values

    def predict(self, X):
        return self.labels

    def decision_function(self, X):
        return self.values


@pytest.mark.parametrize(
    "flagged, expected",
    [
        # Periods rows 0-4 and 10-19; 2 of 5 (40 %) and 1 of 10 (10 %) flagged, K = 0.2.
        # F1 = 2 TP / (2 TP + FP + FN) over the adjusted labels.
        ([1, 3, 15], 2 * 6 / (2 * 6 + 0 + 9)),  # first period whole, second keeps its one hit
        ([1, 3, 15, 16, 17], 1.0),  # 40 % and 30 %: both periods whole
        ([0, 25], 2 * 1 / (2 * 1 + 1 + 14)),  # 1 of 5 is exactly 20 %, not more than K
    ],
)
def test_point_adjusted_f1_takes_one_dimensional_labels(anomaly_metrics, flagged, expected):
    y = np.ones(30, dtype=np.int64)
    y[0:5] = A
    y[10:20] = A
    labels = np.ones(30, dtype=np.int64)
    labels[flagged] = A
    assert get_scorer_("f1_pa")(_Fixed(labels), None, y) == pytest.approx(expected)


class _TaggedClassifier(ClosestPointAnomalyModel):
    """The same detector declared a classifier with classes [-1, 1], as a pipeline ending in a
    classifier would be."""

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.estimator_type = "classifier"
        return tags

    def fit(self, X, y=None):
        super().fit(X, y)
        self.classes_ = np.array([A, 1])
        return self


@pytest.mark.parametrize("name", ["roc_auc", "average_precision", "pr_auc"])
def test_threshold_scorers_keep_larger_decision_values_as_more_anomalous(anomaly_metrics, scored, name):
    detector, X, y, labels, values = scored
    tagged = _TaggedClassifier(**detector.get_params()).fit(np.random.RandomState(3).normal(size=(80, 2)))
    assert is_classifier(tagged)
    np.testing.assert_array_equal(tagged.decision_function(X), values)
    expected = REFERENCES[name](y, labels, values)
    assert expected > 0.7
    assert get_scorer_(name)(tagged, X, y) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize(
    "scoring, time_column",
    [
        ("F1", None),
        (" f1", None),
        ("f1 ", -1),
        ("f1_macro", 3),
        ("f1_micro", 0),
        ("f1_weighted", -2),
        ("auc", None),
        (None, None),
        ("", 0),
    ],
)
def test_names_outside_the_table_in_force_are_refused(anomaly_metrics, scoring, time_column):
    with pytest.raises(ValueError) as refused:
        get_scorer_(scoring, time_column)
    assert str(refused.value) == "Scoring method " + str(scoring) + " not supported."


def test_arguments_are_scoring_and_time_column_only(anomaly_metrics):
    with pytest.raises(TypeError):
        get_scorer_("f1", None, 3)
    with pytest.raises(TypeError):
        get_scorer_("f1", timecolumn=2)
    with pytest.raises(TypeError):
        get_scorer_("f1", scoring="f1")


class _Recorder:
    """Stands for the time-column wrapping and metrics: records what the scorer builds and calls."""

    def __init__(self):
        self.wrapped, self.calls = [], []

    def wrap(self, metric, **kwargs):
        self.wrapped.append((metric, kwargs))

        def timed_metric(y_true, values, **call_kwargs):
            self.calls.append(("timed", values, call_kwargs))
            return 0.25

        return timed_metric

    def metric(self, label):
        def record(y_true, values, **call_kwargs):
            self.calls.append((label, values, call_kwargs))
            return 0.5

        return record


LABELS, VALUES = np.array([1, A, 1, 1]), np.array([0.1, 2.0, -0.3, 0.4])


@pytest.mark.parametrize(
    "name, inner, response",
    [
        ("f1", f1_score, LABELS),
        ("f1_pa", "point-adjusted", LABELS),
        ("precision", precision_score, LABELS),
        ("recall", recall_score, LABELS),
        ("roc_auc", "roc_auc_score", VALUES),
        ("average_precision", average_precision_score, VALUES),
        ("pr_auc", "pr_auc_score", VALUES),
    ],
)
@pytest.mark.parametrize("time_column", [0, 3, -2, 2.0])
def test_time_aware_table_wraps_the_metric_with_the_time_column(
    anomaly_metrics, monkeypatch, name, inner, response, time_column
):
    metrics, _ = anomaly_metrics
    recorder = _Recorder()
    monkeypatch.setattr(metrics, "score_with_time_column", recorder.wrap, raising=False)
    scorer = get_scorer_(name, time_column=time_column)
    assert len(recorder.wrapped) == 1
    metric, kwargs = recorder.wrapped[0]
    assert kwargs == {"time_column": time_column}
    if inner == "point-adjusted":
        # The wrapped metric is the point-adjusted F1: a flagged row of a period flags it whole.
        y = np.array([A, A, A, 1])
        assert metric(y, np.array([1, A, 1, 1]), pos_label=A) == pytest.approx(1.0)
        assert metric(y, np.array([1, 1, 1, A]), pos_label=A) == pytest.approx(0.0)
    elif isinstance(inner, str):
        assert metric is getattr(metrics, inner)
    else:
        assert metric is inner
    assert scorer(_Fixed(LABELS, VALUES), None, np.ones(4)) == 0.25
    (label, values, call_kwargs), = recorder.calls
    np.testing.assert_array_equal(values, response)
    assert call_kwargs == {"pos_label": A}


@pytest.mark.parametrize(
    "name, function", [("accuracy", "accuracy_score_with_time_column"),
                       ("balanced_accuracy", "balanced_accuracy_score_with_time_column")]
)
def test_time_aware_accuracies_take_the_time_column_at_every_call(anomaly_metrics, monkeypatch, name, function):
    metrics, time_metrics = anomaly_metrics
    recorder = _Recorder()
    monkeypatch.setattr(metrics, "score_with_time_column", recorder.wrap, raising=False)
    monkeypatch.setattr(time_metrics, function, recorder.metric(function), raising=False)
    scorer = get_scorer_(name, 2)
    assert recorder.wrapped == []
    for _ in range(2):
        assert scorer(_Fixed(LABELS, VALUES), None, np.ones(4)) == 0.5
    assert [(label, kwargs) for label, _, kwargs in recorder.calls] == [(function, {"time_column": 2})] * 2
    np.testing.assert_array_equal(recorder.calls[0][1], LABELS)


def test_every_call_builds_a_new_scorer(anomaly_metrics):
    assert get_scorer_("roc_auc") is not get_scorer_("roc_auc")
