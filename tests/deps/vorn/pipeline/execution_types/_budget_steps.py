"""A regressor for the budget tests, importable by the worker processes of every back-end
(their tests put this folder on the worker path): each fit sleeps and appends a line
"<start time> <rows> <tag>" to a log file, so a test can tell when folds and refits started."""

import time

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin


class LoggedSlowRegressor(RegressorMixin, BaseEstimator):
    def __init__(self, seconds=0.2, log=None, tag=0):
        self.seconds = seconds
        self.log = log
        self.tag = tag

    def fit(self, X, y):
        if self.log:
            with open(self.log, "a") as handle:
                handle.write("%r %d %d\n" % (time.time(), len(X), self.tag))
        time.sleep(self.seconds)
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


def read_log(log):
    """(start time, rows, tag) of every fit, in the order they were written."""
    with open(log) as handle:
        return [(float(t), int(n), int(tag)) for t, n, tag in
                (line.split() for line in handle if line.strip())]
