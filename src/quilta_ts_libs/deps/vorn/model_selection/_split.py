"""Order-preserving cross-validation splitters for time series."""

import numpy as np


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
