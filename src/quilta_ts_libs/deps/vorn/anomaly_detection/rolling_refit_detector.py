"""Scores of a series by a detector refitted on a sliding training window.

For each window start s the training span is rows s .. s+T-1, a buffer of B rows follows, and
the test span is the next S rows; a fresh copy of the base learner is fitted on the training
span (or, with `fit_once`, a copy of the learner fitted once on the whole series is used) and
the window's value is the mean of its outputs over the test span. Windows run on a joblib
thread pool. The result starts with ceil(W / jump) NaN entries (W = T + B + S), so that with
`jump` 1 entry i holds the score of the S rows before row i.
"""

import copy
import logging
import math

import numpy as np
import pandas as pd
from joblib import Parallel, delayed
from sklearn.base import BaseEstimator, ClassifierMixin, clone

from quilta_ts_libs.utils.column_checks import check_n_features, column_count
from quilta_ts_libs.utils.cores import usable_cpu_count
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import (
    NEW_ISOLATION_FOREST,
    as_classifier_tags,
    default_learner,
    forwarded_parameters,
    offers,
)

__all__ = ["RollingRefitDetector"]

LOGGER = logging.getLogger(__name__)

_SCORING_OPERATIONS = ("anomaly_score", "decision_function", "predict_proba")


def _window_copy(learner, fitted):
    """A learner that no other window shares. A learner to refit is cloned (new nested steps
    too); a learner fitted once is deep-copied, keeping its fitted state."""
    if not fitted:
        try:
            return clone(learner)
        except TypeError:  # not a scikit-learn estimator: copy it whole
            pass
    return copy.deepcopy(learner)


def _complete_rows(data):
    """Mask of the rows without a missing value, or None when the array is not a series."""
    if data.ndim not in (1, 2):
        return None
    # One pass over the series marks the complete rows; windows slice the mask.
    return ~pd.isna(data.reshape(len(data), -1)).any(axis=1)


class RollingRefitDetector(BaseEstimator, ClassifierMixin):
    """Anomaly scores of a series from a detector refitted ahead of each scored window.

    Parameters
    ----------
    base_learner : estimator, default a new `IsolationForest`
    train_window_size, buffer_window_size, test_window_size : int, default 100, 7, 30
    jump : int, default 1
        Rows between consecutive window starts.
    min_size : int, default 10
        Least number of complete training rows a window needs.
    n_jobs : int, default -1
        Worker threads; a negative value means the processor count.
    prediction_score : bool, default True
        Score with the learner's `predict` (else `anomaly_score`, `decision_function` or
        `predict_proba`, the first offered).
    fit_once : bool, default False
        Fit the learner once on the whole series in `fit` instead of once per window.
    """

    def __init__(self, base_learner=NEW_ISOLATION_FOREST, train_window_size=100,
                 buffer_window_size=7, test_window_size=30, jump=1, min_size=10, n_jobs=-1,
                 prediction_score=True, fit_once=False):
        self.base_learner = default_learner(base_learner)
        self.train_window_size = train_window_size
        self.buffer_window_size = buffer_window_size
        self.test_window_size = test_window_size
        self.jump = jump
        self.min_size = min_size
        self.n_jobs = n_jobs
        if n_jobs < 0:
            self.n_jobs = usable_cpu_count()
        self.prediction_score = prediction_score
        self.fit_once = fit_once

    def __sklearn_tags__(self):
        return as_classifier_tags(super().__sklearn_tags__())

    def fit(self, X, y=None):
        """Fit the base learner once on X when `fit_once` is set (otherwise every window of
        `predict` fits its own copy); marks the detector fitted either way."""
        if self.base_learner is None:
            raise RuntimeError("You must have model for training!")
        if self.fit_once:
            self.base_learner.fit(X, y)
        self.n_features_in_ = column_count(X)
        self.is_fitted_ = True
        return self

    def _window_width(self):
        return self.train_window_size + self.buffer_window_size + self.test_window_size

    def predict(self, X):
        """NaN for the first ceil(W / jump) entries, then one entry per window start
        0, jump, 2 jump, ... below N - W: the mean score of the window's test span, or None
        when the window gave no value."""
        if self.base_learner is None:
            raise RuntimeError("You must have provided base learner for prediction!")
        if self.prediction_score and not offers(self.base_learner, "predict"):
            raise Exception("Base learner does not have predict method")
        if not self.prediction_score and not any(
            offers(self.base_learner, name) for name in _SCORING_OPERATIONS
        ):
            raise Exception("Base learner does not have required function for anomaly score")
        if self.fit_once:
            # The windows score with the learner fitted on all of fit's columns: on another
            # column count every window would fail and give no value, silently.
            check_n_features(self, X)
        # `DataP` shows the latest series, as before; the windows themselves read this call's
        # own series and completeness mask, so callers sharing one detector get their own
        # scores.
        self.DataP = X
        try:
            data = np.asarray(X)
            complete = _complete_rows(data)
            width = self._window_width()
            starts = range(0, len(X) - width, self.jump)
            values = Parallel(n_jobs=self.n_jobs, verbose=1, backend="threading")(
                delayed(self._window_score)(data, complete, start) for start in starts
            )
        finally:
            # The caller's series is not kept once the windows are done.
            self.DataP = None
        return [np.nan] * math.ceil(width / self.jump) + list(values)

    def _span(self, data, complete, begin, end):
        if data.ndim > 1:
            rows = data[begin:end]
        elif data.ndim == 1:
            rows = data[begin:end].reshape(-1, 1)
        else:
            raise Exception("Error with number of column of Data")
        if complete is None:
            return pd.DataFrame(rows).dropna().values
        return np.asarray(rows)[complete[begin:end]]

    def train_and_get_anomaly_score(self, arg):
        """The mean score over the test span of the window that starts at row `arg` of the
        series being predicted, or None when the window gives no value."""
        data = np.asarray(self.DataP)
        return self._window_score(data, _complete_rows(data), arg)

    def _window_score(self, data, complete, arg):
        """The value of the window that starts at row `arg` of `data` (mask `complete`)."""
        T, B = self.train_window_size, self.buffer_window_size
        train = self._span(data, complete, arg, arg + T)
        test = self._span(data, complete, arg + T + B, arg + self._window_width())
        if train.shape[0] == 0 or test.shape[0] == 0 or train.shape[0] < self.min_size:
            return None
        learner = _window_copy(self.base_learner, self.fit_once)
        try:
            if not self.fit_once:
                learner.fit(train)
            if self.prediction_score:
                scores = learner.predict(test)
            else:
                operation = next(
                    (name for name in _SCORING_OPERATIONS if offers(learner, name)), None
                )
                if operation is None:
                    return None
                scores = getattr(learner, operation)(test)
            return np.nanmean(scores)
        except Exception as error:
            LOGGER.warning("The window starting at row %d gave no score (%s: %s).", arg,
                           type(error).__name__, error)
            return None

    def set_params(self, **kwargs):
        """Forward every "base_learner__<name>" keyword to the base learner; others are ignored."""
        self.base_learner.set_params(**forwarded_parameters(kwargs))
        return self
