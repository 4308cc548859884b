"""Anomaly metrics that count each timestamp once.

A series may hold several rows per timestamp (one per sensor, say). With a time column the
labels are read as a table: `y_true` has two columns, the timestamps in column `time_column`
and the labels in the other one. Rows sharing a timestamp are merged before the metric is
taken, so that every distinct timestamp counts once:

- labels: a timestamp is anomalous when any of its rows is (carries `ANOMALY`, or the positive
  label a metric names), else it takes the label of its first row;
- decision values (anything that is not a label of `y_true`): a timestamp takes the largest value
  of its rows, larger values meaning more anomalous.

Timestamps come out in increasing order. Without a time column, or when `y_true` holds only the
labels (one column or one dimension), the labels and predictions are used as they are.
"""

import numpy as np
from sklearn.metrics import accuracy_score, balanced_accuracy_score

from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import ANOMALY

__all__ = [
    "accuracy_score_with_time_column",
    "balanced_accuracy_score_with_time_column",
    "per_timestamp",
]


def _group_any(flags, groups, n_groups):
    return np.bincount(groups, weights=flags.astype(np.float64), minlength=n_groups) > 0


def _merge_labels(values, first, groups, pos_label):
    """Per group: `pos_label` when any member carries it, else the label of its first row."""
    merged = values[first]
    anomalous = _group_any(values == pos_label, groups, first.shape[0])
    merged = merged.astype(np.result_type(merged, np.asarray(pos_label)), copy=True)
    merged[anomalous] = pos_label
    return merged


def per_timestamp(y_true, y_pred, time_column, pos_label=ANOMALY):
    """(labels, predictions) with one entry per distinct timestamp (see the module's notes).

    Parameters
    ----------
    y_true : array-like of shape (n_rows,) or (n_rows, 1) or (n_rows, 2)
        The labels, or with two columns the timestamps (column `time_column`) and the labels.
    y_pred : array-like of shape (n_rows,) or (n_rows, 1)
        Predicted labels or decision values, one per row.
    time_column : int or None
        Column of `y_true` that holds the timestamps.
    pos_label : label, default ANOMALY
        The anomalous label.

    Returns
    -------
    (labels, predictions)
        Unchanged without a time column; else one entry per timestamp, shaped as `y_pred`
        (one dimension, or a column).

    Raises
    ------
    ValueError
        When `y_true` has more than two columns, `time_column` is not one of its columns, or
        the row counts differ.
    """
    truth = np.asarray(y_true)
    if time_column is None or truth.ndim < 2 or truth.shape[1] == 1:
        return y_true, y_pred
    if truth.ndim != 2 or truth.shape[1] != 2:
        raise ValueError("with a time column y_true must have two columns (timestamps and "
                         "labels), got shape %s" % (truth.shape,))
    if time_column not in (0, 1, -1, -2):
        raise ValueError("time_column must be a column of y_true (0 or 1), got %r" % (time_column,))
    predictions = np.asarray(y_pred)
    as_column = predictions.ndim == 2
    predictions = predictions.reshape(-1)
    if predictions.shape[0] != truth.shape[0]:
        raise ValueError("y_true has %d rows but y_pred %d" % (truth.shape[0], predictions.shape[0]))
    times = truth[:, time_column]
    labels = truth[:, 1 - (time_column % 2)]
    _, first, groups = np.unique(times, return_index=True, return_inverse=True)
    groups = groups.reshape(-1)
    merged_truth = _merge_labels(labels, first, groups, pos_label)
    known = np.append(np.unique(labels), pos_label)
    if np.isin(predictions, known).all():
        merged_pred = _merge_labels(predictions, first, groups, pos_label)
    else:
        merged_pred = np.full(first.shape[0], -np.inf)
        np.maximum.at(merged_pred, groups, predictions.astype(np.float64))
    if as_column:
        return merged_truth.reshape(-1, 1), merged_pred.reshape(-1, 1)
    return merged_truth, merged_pred


def accuracy_score_with_time_column(y_true, y_pred, time_column=None, **kwargs):
    """scikit-learn's accuracy over distinct timestamps (see the module's notes); further
    keywords go to `accuracy_score`."""
    truth, predictions = per_timestamp(y_true, y_pred, time_column)
    return accuracy_score(truth, predictions, **kwargs)


def balanced_accuracy_score_with_time_column(y_true, y_pred, time_column=None, **kwargs):
    """scikit-learn's balanced accuracy over distinct timestamps (see the module's notes);
    further keywords go to `balanced_accuracy_score`."""
    truth, predictions = per_timestamp(y_true, y_pred, time_column)
    return balanced_accuracy_score(truth, predictions, **kwargs)
