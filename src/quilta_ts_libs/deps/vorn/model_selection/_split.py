"""Order-preserving cross-validation splitters for time series."""

import logging

import numpy as np

LOGGER = logging.getLogger(__name__)


class TimeSeriesKFoldSlidingSplit:
    """Sliding training windows of equal length, each followed by its test block.

    With f = n_splits + 1, s = n // f and r = n % f, fold k (1..n_splits) trains on rows
    (k - 1)s .. ks + r - 1 and tests on rows ks + r .. (k + 1)s + r - 1; the last test block ends
    at the last row.
    """

    def __init__(self, n_splits=3):
        self.n_splits = n_splits

    def get_n_splits(self, X=None, y=None, groups=None):
        return self.n_splits

    def split(self, X, y=None, groups=None):
        n = len(X)
        folds = self.n_splits + 1
        if folds > n:
            raise ValueError(
                "Cannot have number of folds ={0} greater than the number of samples: {1}.".format(
                    folds, n))
        s, r = n // folds, n % folds
        for k in range(1, self.n_splits + 1):
            yield (np.arange((k - 1) * s, k * s + r), np.arange(k * s + r, (k + 1) * s + r))


class TimeSeriesTrainTestSplit:
    """One fold: every row but the last `n_test_size` for training, those last rows for testing."""

    def __init__(self, n_test_size=10):
        self.n_splits = 1
        self.n_test_size = n_test_size

    def get_n_splits(self, X=None, y=None, groups=None):
        return self.n_splits

    def split(self, X, y=None, groups=None):
        n = len(X)
        if self.n_test_size > n:
            raise ValueError(
                "Cannot have size of test data = {0} greater than the number of samples: {1}."
                .format(self.n_test_size, n))
        n_train = n - self.n_test_size
        if n_train < self.n_test_size:
            LOGGER.warning("method should use more training data than testing data")
        yield np.arange(n_train), np.arange(n_train, n)
