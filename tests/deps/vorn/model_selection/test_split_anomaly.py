"""Anomaly-aware splitters: training blocks before the first anomaly, test blocks from it."""

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.vorn.model_selection import ADTrainTestSplit, TimeSeriesADSplit


def labels(n, *anomalies, index=None, dtype=int):
    y = np.zeros(n, dtype=dtype)
    y[list(anomalies)] = 1
    return y if index is None else pd.Series(y, index=index)


def folds(y, n_splits=3, **kwargs):
    X = pd.DataFrame({"a": np.arange(len(y))})
    return [(a.tolist(), b.tolist()) for a, b in TimeSeriesADSplit(n_splits).split(X, y, **kwargs)]


WORKED = [([0, 1, 2], [11, 12, 13]), ([3, 4, 5], [14, 15, 16]), ([6, 7, 8], [17, 18, 19])]


@pytest.mark.parametrize("y", [
    labels(20, 12, 15),
    labels(20, 12, dtype=float),
    labels(20, 12, index=range(100, 120)),
    labels(20, 12, index=list("abcdefghijklmnopqrst")),
])
def test_worked_example(y):
    assert folds(y, prefailure_window=2) == WORKED
    assert ADTrainTestSplit.ad_train_test_split(None, y, 2) == (0, 10)


def test_windows_at_and_past_the_first_anomaly():
    y = labels(20, 12)
    # the remainder of the tail (rows 12 and 13) is in no fold, like that of the head
    assert folds(y) == [([0, 1, 2, 3], [14, 15]), ([4, 5, 6, 7], [16, 17]), ([8, 9, 10, 11], [18, 19])]
    assert folds(labels(20, 12, 13, 19), prefailure_window=1) == [
        ([0, 1, 2], [11, 12, 13]), ([3, 4, 5], [14, 15, 16]), ([6, 7, 8], [17, 18, 19])]
    assert ADTrainTestSplit.ad_train_test_split(None, y, 12) == (0, 0)
    with pytest.raises(ValueError, match="training blocks"):
        next(TimeSeriesADSplit().split(np.zeros(20), y, prefailure_window=12))
    with pytest.raises(ValueError, match=r"^prefailure window is set to a value higher than {13}"
                                         r"number of prefailure samples in the data$"):
        ADTrainTestSplit.ad_train_test_split(None, y, 13)
    with pytest.raises(ValueError, match="prefailure window"):
        next(TimeSeriesADSplit().split(np.zeros(20), y, None, 13))


def test_size_checks_on_first_request():
    y = labels(5, 3)
    sequence = TimeSeriesADSplit(6).split(np.zeros(5), y)
    with pytest.raises(ValueError, match=r"^Cannot have number of folds =6 greater than the number"
                                         r" of samples: 5\.$"):
        next(sequence)
    with pytest.raises(ValueError, match="training blocks"):
        next(TimeSeriesADSplit(5).split(np.zeros(5), y))
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        next(TimeSeriesADSplit().split(np.zeros(6), y))


def test_series_without_anomaly():
    y = labels(20)
    with pytest.raises(StopIteration):
        ADTrainTestSplit.ad_train_test_split(None, y)
    sequence = TimeSeriesADSplit().split(np.zeros(20), y)  # returns at once
    with pytest.raises(ValueError, match="No row of y is labelled 1"):
        next(sequence)
