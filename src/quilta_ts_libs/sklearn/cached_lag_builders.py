"""Lag-window rows of a multivariate series, step by step, for regressors that forecast ahead.

- `SmallDataWindowTransformer`: one row per time step holding all columns over the last
  `lookback_window` steps (oldest step first); optionally keeps the last training window so
  that data continuing the training series gets its full history.
- `SmallDataWindowExogenousTransformer`: those rows plus the next step's values of chosen
  columns.
- `SmallDataWindowTargetTransformer`: the values of all columns 1 ... H steps ahead.

No row is dropped or filled: cells reaching past either end of the data are NaN. The windows
are built by the C++ kernels of ``quilta_ts_libs._kernels.window``.
"""

import operator

import numpy as np
import pandas as pd  # noqa: F401  (the module's data-frame library, as its users expect)
from sklearn.base import BaseEstimator

from quilta_ts_libs._kernels import window as _window
from quilta_ts_libs.sklearn import _lag_blocks as _lb
from quilta_ts_libs.utils.array_shape import require_two_dimensional
from quilta_ts_libs.utils.column_checks import record_n_features


class SmallDataWindowTransformer(BaseEstimator):
    def __init__(self, lookback_window=None, cache_last_window_trainset=False):
        self.lookback_window = lookback_window
        self.cache_last_window_trainset = cache_last_window_trainset
        self.X_train_last_window_ = None

    def fit(self, X, y=None):
        """Chooses a window length when none is set (20 above 5 columns, else 30) and fills the
        cache with the last window of X when caching is on. The chosen length is written back
        into `lookback_window`, so that the fitted transformer's parameters, and a clone of it,
        carry it."""
        if self.lookback_window is None:
            n_cols = np.shape(require_two_dimensional(X, self))[1]
            self.lookback_window = 20 if n_cols > 5 else 30
        if self.cache_last_window_trainset:
            values = np.array(X)
            length = operator.index(self.lookback_window)
            if length < len(values):
                values = values[len(values) - length :]
            self.X_train_last_window_ = values
        if np.ndim(X) == 2:
            # For scikit-learn's tools: the windows themselves take any number of columns, and
            # the cached window refuses data of another width at transform.
            record_n_features(self, X)
        return self

    def transform(self, X):
        """Lag-window rows of X, one per row; with the cache on, new data continuing the training
        series takes its first lags from the cached training window."""
        if self.lookback_window is None:
            raise ValueError("lookback_window is not set: give one or call fit first")
        length = operator.index(self.lookback_window)
        x = _window.float_matrix(X)
        history = None
        if self.cache_last_window_trainset:
            if self.X_train_last_window_ is None:
                raise ValueError(
                    "no training window is cached: call fit with cache_last_window_trainset on "
                    "before transform"
                )
            n = x.shape[0]
            if n < length or not _lb.same_window(x[n - length :], self.X_train_last_window_):
                history = _window.float_matrix(self.X_train_last_window_, "the cached window")
                if n == 0:
                    # Nothing new: the windows of the cached rows themselves.
                    return _lb.step_lag_block(history, length)
        if history is None:
            return _lb.step_lag_block(X if _lb.window_length(length) == 1 else x, length)
        return _lb.step_lag_block(x, length, history=history)


class SmallDataWindowExogenousTransformer(BaseEstimator):
    def __init__(self, lookback_window=None, lookahead_columns=None):
        self.lookback_window = lookback_window
        self.lookahead_columns = lookahead_columns
        self.lookahead_window = 1
        self.window_transformer = SmallDataWindowTransformer(
            lookback_window=lookback_window, cache_last_window_trainset=False
        )

    def fit(self, X, y=None):
        require_two_dimensional(X, self)
        self.window_transformer.fit(X, y)
        self.n_features_in_ = np.shape(X)[1]
        return self

    def transform(self, X):
        """Lag-window rows of all columns followed by the next step's values of the look-ahead
        columns (NaN in the last row)."""
        if self.lookahead_columns is None:
            raise ValueError(
                "lookahead_columns is not set: give the column index or list of indices whose "
                "next-step values are appended"
            )
        require_two_dimensional(X, self)
        columns = self.lookahead_columns
        if np.ndim(columns) == 0:
            columns = [columns]
        windows = self.window_transformer.transform(X)
        ahead = _lb.lead_block(_window.float_matrix(X), 1, columns=list(columns))
        return np.hstack([windows, ahead])


class SmallDataWindowTargetTransformer(BaseEstimator):
    def __init__(self, prediction_horizon):
        self.prediction_horizon = prediction_horizon

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        """Values of all columns 1 ... H steps ahead, nearest step first; NaN past the end."""
        horizon = _lb.positive(self.prediction_horizon, "prediction_horizon")
        return _lb.lead_block(X, horizon)
