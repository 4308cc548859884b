"""Scorers for anomaly models, chosen by the name of a measure.

`get_scorer_` builds a scikit-learn scorer, called as ``scorer(estimator, X, y)``, higher being
better. The true labels y mark anomalous rows with `ANOMALY` (-1), and every measure with a
positive class takes `ANOMALY` as that class.

Label measures (F1, precision, recall, accuracy, ...) score the labels of the estimator's
``predict``. Threshold measures ("roc_auc", "average_precision", "pr_auc") score the values of
its ``decision_function`` as they stand, under one convention for every anomaly model: **larger
decision values mean more anomalous rows**; rows without a decision value (NaN, such as the
first rows of a window pipeline's batch, where no window ends) are left out of them.
scikit-learn's own scorers would reorient the decision values of an estimator tagged as a
classifier whenever the positive label is the first of its ``classes_`` (as -1 is among
[-1, 1]), which inverts the AUC of a model that follows this convention, and they refuse such an
estimator without ``classes_``; so the scorers built here read the estimator's method directly.

With a time column (an index other than None and -1) a measure is wrapped by the metrics
module's ``score_with_time_column``, or, for the two accuracies, is a metric that takes the time
column itself at every call.
"""

import importlib

import numpy as np
from sklearn.metrics import (
    accuracy_score,
    average_precision_score,
    balanced_accuracy_score,
    f1_score,
    make_scorer,
    precision_score,
    recall_score,
)
from sklearn.metrics._scorer import _Scorer

from quilta_ts_libs.anomaly_detection.estimators.constants import ANOMALY

__all__ = ["get_scorer_"]

# Share of a labelled anomalous period that must be flagged, strictly more, for the
# point-adjusted F1 to count the whole period as detected.
K = 0.2

_METRICS = "quilta_ts_libs.anomaly_detection.utils.metrics"
_TIME_METRICS = "quilta_ts_libs.deps.vorn.anomaly_detection.metrics"

_LABELS = "predict"
_THRESHOLD = "decision_function"


class _AnomalyScorer(_Scorer):
    """The scorer of `make_scorer`, handing the metric the estimator's response unchanged:
    ``predict`` labels or ``decision_function`` values (larger = more anomalous), whatever
    scikit-learn estimator type the model declares."""

    def _score(self, method_caller, estimator, X, y_true, **kwargs):
        values = getattr(estimator, self._response_method)(X)
        if self._response_method == _THRESHOLD:
            y_true, values, kwargs = _scored_rows(y_true, values, kwargs)
        return self._sign * self._score_func(y_true, values, **{**self._kwargs, **kwargs})


def _scored_rows(y_true, values, kwargs):
    """The rows that have a decision value: a window pipeline gives none (NaN) where no window
    of X ends, and a threshold measure ranks only the rows scored. ValueError when no row is."""
    values = _finite_ranks(np.asarray(values, dtype=np.float64))
    if values.ndim == 0:
        return y_true, values, kwargs
    scored = ~np.isnan(values.reshape(values.shape[0], -1)).any(axis=1)
    if scored.all():
        return y_true, values, kwargs
    if not scored.any():
        raise ValueError(
            "the estimator's decision_function gave no value (NaN) for any of the %d rows of X: "
            "pass rows it can score (a window pipeline scores a row where a whole window of X "
            "ends)" % values.shape[0]
        )
    weights = kwargs.get("sample_weight")
    if weights is not None:
        kwargs = {**kwargs, "sample_weight": np.asarray(weights)[scored]}
    return np.asarray(y_true)[scored], values[scored], kwargs


def _finite_ranks(values):
    """`values` with an infinite decision value (the clearest anomalies of the chi-square and
    Q-score methods) moved just past the finite ones on its side, so that a threshold measure,
    which reads only their order, ranks it first (or last) instead of refusing the scores."""
    infinite = np.isinf(values)
    if not infinite.any():
        return values
    finite = values[np.isfinite(values)]
    top = finite.max() if finite.size else 0.0
    bottom = finite.min() if finite.size else 0.0
    span = max(top - bottom, 1.0)
    values = values.copy()
    values[values == np.inf] = top + span
    values[values == -np.inf] = bottom - span
    return values


def _scorer(metric, response_method=_LABELS, **kwargs):
    """`make_scorer` of the metric with the stored keywords, reading the estimator as above."""
    made = make_scorer(metric, response_method=response_method, **kwargs)
    return _AnomalyScorer(made._score_func, made._sign, made._kwargs, made._response_method)


def _column_labels(metric):
    """The metric with one-dimensional labels or scores handed on as column vectors.

    The point adjustment works on (n, 1) columns only, while scorers hand over what ``predict``
    gives (usually one label per row): the point-adjusted metric sees every row either way.
    """

    def _as_column(values):
        values = np.asarray(values)
        return values.reshape(-1, 1) if values.ndim == 1 else values

    def metric_of_columns(y_true, y_pred, **kwargs):
        return metric(_as_column(y_true), _as_column(y_pred), **kwargs)

    return metric_of_columns


def _no_time_column(time_column):
    # Numeric equality: -1.0 also means "no time column".
    return time_column is None or time_column == -1


def _plain_scorer(scoring, metrics):
    if scoring == "f1":
        return _scorer(f1_score, pos_label=ANOMALY)
    if scoring in ("f1_macro", "f1_micro", "f1_weighted"):
        return _scorer(f1_score, pos_label=ANOMALY, average=scoring[3:])
    if scoring == "f1_pa":
        return _scorer(_column_labels(metrics.get_pa_metric(f1_score, K=K)), pos_label=ANOMALY)
    if scoring == "precision":
        return _scorer(precision_score, pos_label=ANOMALY)
    if scoring == "recall":
        return _scorer(recall_score, pos_label=ANOMALY)
    if scoring == "accuracy":
        return _scorer(accuracy_score)
    if scoring == "balanced_accuracy":
        return _scorer(balanced_accuracy_score)
    if scoring == "roc_auc":
        return _scorer(metrics.roc_auc_score, _THRESHOLD, pos_label=ANOMALY)
    if scoring == "average_precision":
        return _scorer(average_precision_score, _THRESHOLD, pos_label=ANOMALY)
    if scoring == "pr_auc":
        return _scorer(metrics.pr_auc_score, _THRESHOLD, pos_label=ANOMALY)
    return None


def _time_scorer(scoring, time_column, metrics, time_metrics):
    def timed(metric):
        return metrics.score_with_time_column(metric, time_column=time_column)

    if scoring == "f1":
        return _scorer(timed(f1_score), pos_label=ANOMALY)
    if scoring == "f1_pa":
        pa_metric = _column_labels(metrics.get_pa_metric(f1_score, K=K))
        return _scorer(timed(pa_metric), pos_label=ANOMALY)
    if scoring == "accuracy":
        return _scorer(time_metrics.accuracy_score_with_time_column, time_column=time_column)
    if scoring == "balanced_accuracy":
        return _scorer(time_metrics.balanced_accuracy_score_with_time_column, time_column=time_column)
    if scoring == "precision":
        return _scorer(timed(precision_score), pos_label=ANOMALY)
    if scoring == "recall":
        return _scorer(timed(recall_score), pos_label=ANOMALY)
    if scoring == "roc_auc":
        return _scorer(timed(metrics.roc_auc_score), _THRESHOLD, pos_label=ANOMALY)
    if scoring == "average_precision":
        return _scorer(timed(average_precision_score), _THRESHOLD, pos_label=ANOMALY)
    if scoring == "pr_auc":
        return _scorer(timed(metrics.pr_auc_score), _THRESHOLD, pos_label=ANOMALY)
    return None


def get_scorer_(scoring="f1", time_column=None):
    """A new scorer for anomaly models.

    Parameters
    ----------
    scoring : str, default "f1"
        Name of the measure, compared as exact text. Without a time column: "f1", "f1_macro",
        "f1_micro", "f1_weighted", "f1_pa" (point-adjusted F1, a period counts as detected when
        more than 20 % of it is flagged), "precision", "recall", "accuracy",
        "balanced_accuracy", "roc_auc", "average_precision", "pr_auc". With a time column:
        "f1", "f1_pa", "accuracy", "balanced_accuracy", "precision", "recall", "roc_auc",
        "average_precision", "pr_auc".
    time_column : int or None, default None
        Index of the timestamp column of X; None or -1 for none.

    Returns
    -------
    scorer
        Called as ``scorer(estimator, X, y)``; returns the measure of y against the estimator's
        ``predict`` labels, or against its ``decision_function`` values (larger = more
        anomalous) for "roc_auc", "average_precision" and "pr_auc".

    Raises
    ------
    ValueError
        "Scoring method <scoring> not supported." for a name outside the table in force.
    """
    # The metric modules are reached when a scorer is built, not when this module loads.
    metrics = importlib.import_module(_METRICS)
    if not isinstance(scoring, str):
        scorer = None
    elif _no_time_column(time_column):
        scorer = _plain_scorer(scoring, metrics)
    else:
        scorer = _time_scorer(scoring, time_column, metrics, importlib.import_module(_TIME_METRICS))
    if scorer is None:
        raise ValueError("Scoring method " + str(scoring) + " not supported.")
    return scorer
