""" A utility file ; scoring utility """

# Warnings (positive `predicted` labels) are graded against failures (positive `ground_truth`
# labels) with a tolerance of `window` positions; a label is positive when it equals 1. The
# sweeps over the labels run in the C++ core (`quilta_ts_libs._kernels.anomaly`); this module
# turns the label series into masks and combines the counts.

import math  # noqa: F401  (part of the module's public namespace)
import numbers

import numpy as np

from quilta_ts_libs._kernels import anomaly as _kernels

# The kernels count positions in 64-bit integers: a larger tolerance means the same as this one.
_WINDOW_LIMIT = 1 << 62


def _mask(labels):
    """One byte per label, 1 where the label equals 1 (1, 1.0, True, a numpy 1)."""
    array = labels if isinstance(labels, np.ndarray) else np.asarray(labels)
    if array.dtype.kind not in "biufc" and not isinstance(labels, np.ndarray):
        # Mixed labels (numbers beside texts or None) must keep their own values: numpy would
        # turn them all into texts, and the text "1" is not the number 1.
        array = np.empty(len(labels), dtype=object)
        array[:] = list(labels)
    if array.ndim != 1:
        raise ValueError("labels must be single values, got an array of %d dimension(s)"
                         % array.ndim)
    return np.ascontiguousarray(array == 1, dtype=np.uint8)


def _window(window):
    # Checked only where a window is formed, i.e. when there is a warning or failure to form it
    # around; integers (numpy's and booleans included) are accepted, anything else is refused.
    if not isinstance(window, numbers.Integral):
        raise TypeError("'%s' object cannot be interpreted as an integer" % type(window).__name__)
    return max(-_WINDOW_LIMIT, min(_WINDOW_LIMIT, int(window)))


def get_window_accuracy(predicted, ground_truth, window):
    """Get the Accuracy :

    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    pred, truth = _mask(predicted), _mask(ground_truth)
    if not pred.any() and not truth.any():
        return np.nan
    return float(_kernels.window_accuracy(pred, truth, _window(window)))


def get_window_precision(predicted, ground_truth, window):
    """Get the Precision :

    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    pred = _mask(predicted)
    if not pred.any():
        return np.nan
    return float(_kernels.window_precision(pred, _mask(ground_truth), _window(window)))


def get_window_recall(predicted, ground_truth, window):
    """Get the Recall :

    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    pred, truth = _mask(predicted), _mask(ground_truth)
    if not truth.any():
        return np.nan
    return float(_kernels.window_recall(pred, truth, _window(window)))


def get_window_f1_score(predicted, ground_truth, window):
    """Get the f1 score :

    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    precision = get_window_precision(predicted, ground_truth, window)
    recall = get_window_recall(predicted, ground_truth, window)
    f1 = np.nan
    if precision + recall > 0:
        f1 = 2.0 * (precision * recall) / (precision + recall)
    elif precision + recall == 0 or precision == 0 or recall == 0:
        f1 = 0
    return f1


def get_missed_failures(predicted, ground_truth, window):
    """Internal Helper function to get the failures that are missed"""
    pred, truth = _mask(predicted), _mask(ground_truth)
    if not truth.any():
        return []
    return _kernels.missed_failures(pred, truth, _window(window)).tolist()


def get_change_point_weight(predicted, ground_truth, window):
    """Internal Helper function to detect the weight"""
    pred, truth = _mask(predicted), _mask(ground_truth)
    if not pred.any() and not truth.any():
        return []
    return _kernels.change_point_weights(pred, truth, _window(window)).tolist()


def anomaly_score(predicted, ground_truth, window, false_negative_importance=0.1):
    """Get the Anomaly Score :

    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
        false_negative_importance: as name suggests, value between 0-1
    """
    influence_score = get_change_point_weight(predicted, ground_truth, window)
    missed_failure = get_missed_failures(predicted, ground_truth, window)
    k = len(missed_failure)
    return float(np.nansum(influence_score)) + (-k) * false_negative_importance
