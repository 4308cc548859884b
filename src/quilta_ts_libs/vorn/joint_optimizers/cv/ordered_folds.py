"""Tail hold-out splitter for rows in time order."""

import logging

import numpy as np
from sklearn.model_selection._split import _BaseKFold
from sklearn.utils import indexable
from sklearn.utils.validation import _num_samples

from quilta_ts_libs.utils.messages.messages import Messages

LOGGER = logging.getLogger(__name__)


class TimeSeriesTrainTestSplit(_BaseKFold):
    """Split a time series into a training and a testing part.

    Parameters
    ----------
    n_test_size : int, default=10
        Number of data points taken from the end of the series as test data.
    n_splits : int, default=1
        Number of splits reported by ``get_n_splits``; ``split`` always makes one split.
    overlap_len : int, default=0
        Number of rows just before the test part that the test indices cover as well, so
        that a windowed model gets its history for the first test rows.
    """

    def __init__(self, n_test_size=10, n_splits=1, overlap_len=0):
        self.n_splits = n_splits
        self.n_test_size = n_test_size
        self.overlap_len = overlap_len

    def split(self, X, y=None, groups=None):
        X, y, groups = indexable(X, y, groups)
        n_samples = _num_samples(X)
        if self.n_test_size > n_samples:
            raise ValueError(
                Messages.get_message(self.n_test_size, n_samples, message_id="QUILTATSLIBS0018E")
            )
        if n_samples - self.n_test_size < self.n_test_size:
            LOGGER.warning(Messages.get_message(message_id="QUILTATSLIBS0001W"))
        indices = np.arange(n_samples)
        test_start = n_samples - self.n_test_size
        # A test part reaching back past the first row starts at the first row.
        overlap_start = max(test_start - self.overlap_len, 0)
        yield indices[:test_start], indices[overlap_start:n_samples]
