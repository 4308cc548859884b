"""Point-adjusted anomaly metrics.

Labels score a series by whole anomalous periods instead of point by point (point adjustment,
as in "Towards a rigorous evaluation of time-series anomaly detection", AAAI 2022): when a
detector flags at least one point of a true anomalous period, every point of that period counts
as flagged; with ``K`` > 0 (PA%K) more than a fraction ``K`` of the period must be flagged first.

An anomalous period is a maximal run of rows whose true label equals ``pos_label``; a row with
any other label lies outside every period. The period search and the adjustment run in C++ in
one pass over the rows, each period's detected share counted once.
"""

import numpy as np
from sklearn.metrics import auc, precision_recall_curve
from sklearn.metrics import roc_auc_score as sk_roc_auc_score

from quilta_ts_libs._kernels import anomaly as _kernels
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_ts.toolkit.constants import ANOMALY, NON_ANOMALY

log = chanlog.use_channel("MET")
error = fault_reporter.get(log)

__all__ = ["get_anomaly_periods", "point_adjustment", "get_pa_metric", "roc_auc_score", "pr_auc_score"]


def _mask(values):
    """A boolean array as the uint8 view the kernels take (no copy when already contiguous)."""
    return np.ascontiguousarray(values, dtype=bool).reshape(-1).view(np.uint8)


def get_anomaly_periods(y, pos_label=ANOMALY, neg_label=NON_ANOMALY):
    """Start and end rows (both inclusive) of the runs of ``pos_label`` in ``y``.

    ``y`` is one-dimensional or a column vector (n, 1); anything else fails with
    "<BTS31008668F>". Rows with any label other than ``pos_label`` end a run (``neg_label`` is
    kept for the signature: it names the normal label and changes nothing). An empty ``y`` has
    no periods.

    Returns the pair (``anomaly_start``, ``anomaly_end``) of int64 arrays of equal length.
    """
    y = np.asarray(y)
    error.value_check(
        "<BTS31008668F>",
        y.ndim == 1 or (y.ndim == 2 and y.shape[1] == 1),
        "Input should be 1-dimensional or 2-dimensional with second dimension of size 1",
    )
    column = y if y.ndim == 1 else y[:, 0]
    return _kernels.anomaly_periods(_mask(column == pos_label))


def point_adjustment(y_true, y_pred, threshold=None, K=0.0, pos_label=ANOMALY, neg_label=NON_ANOMALY):
    """Point-adjusted predictions.

    Parameters
    ----------
    y_true : array of shape (n, 1)
        True labels, ``pos_label`` for anomalous rows.
    y_pred : array of shape (n, 1)
        Predicted labels, or scores (larger = more anomalous) when ``threshold`` is given.
    threshold : float, optional
        A score strictly above it is ``pos_label``, any other ``neg_label``.
    K : float
        A true period is flagged whole when the share of its rows predicted ``pos_label`` is
        strictly greater than ``K`` (0: one hit is enough; 1 or more: never; below 0: always).

    Returns
    -------
    array of the shape and element type of ``y_pred`` holding ``pos_label`` and ``neg_label``:
    rows predicted positive stay positive (also outside every true period), rows of a flagged
    period become positive, every other row is ``neg_label``.
    """
    K = float(K)
    y_true = np.asarray(y_true)
    y_pred = np.asarray(y_pred)
    error.value_check(
        "<BTS31008666F>", y_pred.shape == y_true.shape, "Expecting y_true and y_pred to have identical shape"
    )
    error.value_check(
        "<BTS31008667F>",
        y_pred.ndim == 2 and y_pred.shape[1] == 1,
        "Expecting y_true and y_pred input to have a second dimension of length one",
    )
    predicted = y_pred == pos_label if threshold is None else y_pred > threshold
    adjusted = _kernels.point_adjust(_mask(y_true == pos_label), _mask(predicted), K).view(bool)
    log.debug("point adjustment of %d rows with K=%s", y_pred.shape[0], K)
    y_adjusted = np.zeros_like(y_pred)
    y_adjusted[:, 0] = np.where(adjusted, pos_label, neg_label)
    return y_adjusted


def get_pa_metric(metric, **pa_kwargs):
    """``metric(y_true, y_pred, **kwargs)`` in its point-adjusted form.

    The returned callable adjusts ``y_pred`` with `point_adjustment` and the keyword arguments
    given here, then calls ``metric`` with ``y_true`` unchanged, the adjusted labels and the
    keyword arguments of that call (which never reach `point_adjustment`); so it can be handed
    to scikit-learn's ``make_scorer``.
    """

    def _helper(y_true: np.ndarray, y_pred: np.ndarray, **kwargs):
        y_adjusted = point_adjustment(y_true, y_pred, **dict(pa_kwargs))
        return metric(y_true, y_adjusted, **kwargs)

    return _helper


def roc_auc_score(y_true, y_score, pos_label=ANOMALY, **kwargs):
    """scikit-learn's ROC AUC of ``y_score`` with the rows labelled ``pos_label`` as positives."""
    y_true_binary = np.asarray(y_true) == pos_label
    return sk_roc_auc_score(y_true_binary, y_score, **kwargs)


def pr_auc_score(y_true, scores, pos_label=ANOMALY, **kwargs):
    """Area under scikit-learn's precision-recall curve for ``pos_label``, by the trapezoidal
    rule over (recall, precision) (``sklearn.metrics.auc``).

    This is not the average precision (``sklearn.metrics.average_precision_score``, a step
    sum): the trapezoids interpolate linearly between curve points, which tends to read a
    little higher. ``pos_label`` must not be repeated in ``kwargs``.
    """
    precision, recall, _ = precision_recall_curve(y_true, scores, pos_label=pos_label, **kwargs)
    return auc(recall, precision)
