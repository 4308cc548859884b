"""Tail hold-out splitter."""

import logging

import numpy as np
import pytest

from quilta_ts_libs.deps.vorn.model_selection import TimeSeriesTrainTestSplit


@pytest.mark.parametrize("n, size, warns", [(30, 10, False), (10, 10, True), (19, 10, True),
                                            (20, 10, False), (5, 0, False)])
def test_tail_holdout(n, size, warns, caplog):
    splitter = TimeSeriesTrainTestSplit(size)
    assert splitter.n_splits == 1 == splitter.get_n_splits()
    with caplog.at_level(logging.WARNING):
        folds = list(splitter.split(np.zeros((n, 2))))
    assert len(folds) == 1
    np.testing.assert_array_equal(folds[0][0], np.arange(n - size))
    np.testing.assert_array_equal(folds[0][1], np.arange(n - size, n))
    assert ("more training data than testing data" in caplog.text) is warns


def test_tail_holdout_too_large():
    assert TimeSeriesTrainTestSplit().n_test_size == 10
    with pytest.raises(ValueError, match=r"size of test data = 11 greater than the number of "
                                         r"samples: 10\."):
        list(TimeSeriesTrainTestSplit(11).split(np.zeros(10)))


def _folds(splitter, X, *args, **kwargs):
    return [(train.tolist(), test.tolist()) for train, test in splitter.split(X, *args, **kwargs)]


@pytest.mark.parametrize("n, size, split_point, warns", [
    (25, 10, 15, False), (20, 10, 10, False), (19, 10, 9, True), (10, 10, 0, True),
    (10, 0, 10, False), (0, 0, 0, False), (10, -2, 10, False)])
def test_tail_holdout_table(n, size, split_point, warns, caplog):
    with caplog.at_level(logging.WARNING, logger="quilta_ts_libs.deps.vorn.model_selection._split"):
        folds = _folds(TimeSeriesTrainTestSplit(size), np.zeros((n, 1)))
    assert folds == [(list(range(split_point)), list(range(split_point, n)))]
    assert [r.getMessage() for r in caplog.records] == (
        ["method should use more training data than testing data"] if warns else [])


def test_tail_holdout_is_lazy_and_checks_inputs_on_first_request():
    splitter = TimeSeriesTrainTestSplit()
    folds = splitter.split(np.zeros(8))  # too short, yet no error yet
    splitter.n_test_size = 3  # read at the first request
    assert [test.tolist() for _, test in folds] == [[5, 6, 7]]
    assert list(folds) == []  # one pass only
    empty = TimeSeriesTrainTestSplit().split([])
    with pytest.raises(ValueError, match=r"^Cannot have size of test data = 10 greater than the "
                                         r"number of samples: 0\.$"):
        next(empty)
    mismatched = TimeSeriesTrainTestSplit(100).split(np.zeros(10), np.zeros(9))
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        next(mismatched)
    assert TimeSeriesTrainTestSplit(100).get_n_splits(np.zeros(3)) == 1
