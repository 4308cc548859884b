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
