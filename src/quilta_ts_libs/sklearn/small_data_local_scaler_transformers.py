"""Lag windows of small multivariate series and scalers that standardise every window by itself.

- `WindowTransformerMTS`: lag windows of every column, column after column, with next-step
  targets.
- `LocalScalerMTS`: one `LocalScaler` per block of window columns.
- `LocalScaler`: every row centred and scaled by its own mean and population standard deviation;
  rows of zero deviation get small seeded Gaussian noise.
- `WindowLocalScalerUTS`: lag windows of one series, scaled window by window.
- `WindowLocalScalerMTS`: one `WindowLocalScalerUTS` per column.

Windows, row statistics and scaling run in the C++ kernels of ``quilta_ts_libs._kernels.window``.
Random draws stay numpy generators held by the estimators, so a pickled scaler carries its
generator state and one seed gives one result.
"""

import logging

import numpy as np
import pandas as pd  # noqa: F401  (the module's data-frame library, as its users expect)
from numpy.random import default_rng
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer

from quilta_ts_libs._kernels import window as _window
from quilta_ts_libs.sklearn import _lag_blocks as _lb
from quilta_ts_libs.utils.column_checks import record_n_features
from quilta_ts_libs.utils.messages.messages import Messages

logger = logging.getLogger()


class ColumnCountError(ValueError, IndexError):
    """X holds more series than the transformer was fitted for. A ValueError, as scikit-learn
    expects of a column count that differs from the fit, and an IndexError, as callers of the
    per-column transformers have caught it."""


def _needs_no_fit(tags):
    tags.requires_fit = False
    return tags


class WindowTransformerMTS(BaseEstimator):
    """Lag windows of every column of a small multivariate series, with next-step targets.

    Parameters
    ----------
    lookback_window : int
        Rows per window (lags 0 to L - 1); required before transforming.
    prediction_horizon : int, default 1
        Steps ahead of the targets; `transform` with y takes 1 only.
    """
    def __init__(self, lookback_window=None, prediction_horizon=1):
        self.lookback_window = lookback_window
        self.prediction_horizon = prediction_horizon

    def fit(self, X: np.ndarray, y: np.ndarray = None):
        """Nothing is learnt.

        Parameters
        ----------
        X, y : ignored

        Returns
        -------
        WindowTransformerMTS
            The transformer itself.
        """
        return self

    def __sklearn_tags__(self):
        # Nothing is learnt: transform needs no fit.
        return _needs_no_fit(super().__sklearn_tags__())

    def transform_feature_(self, X):
        """Lag block of X: its columns moved down by L-1, ..., 1 and 0 rows, side by side."""
        if self.lookback_window is None:
            raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0008E"))
        return _lb.step_lag_block(X, self.lookback_window)

    def transform_target_(self, X):
        """Target block of X: its columns moved up by 1, ..., H rows, side by side."""
        horizon = _lb.positive(self.prediction_horizon, "prediction_horizon")
        return _lb.lead_block(X, horizon)

    def transform(self, X, y=None):
        """The lag windows of every column, column by column.

        With y, only the time steps whose windows and next-step targets are complete in every
        column are kept. Without y, every row is kept and the lag columns' missing values are
        completed with those columns' means.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_series)
            The series, oldest first.
        y : ndarray of shape (n_rows, n_targets), optional
            Next-step targets aligned with the rows of X.

        Returns
        -------
        features : ndarray of shape (n_kept, n_series * lookback_window) or None
            None when X has no columns.
        targets : ndarray or None
            The targets of the kept rows; None without y.

        Raises
        ------
        ValueError
            When `lookback_window` is not set (coded message), or y is given with a
            `prediction_horizon` other than 1.
        """
        x = _window.float_matrix(X)
        if x.shape[1] == 0:
            return None, None
        if self.lookback_window is None:
            raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0008E"))
        if y is not None:
            _lb.check_one_step(self.prediction_horizon)
            targets = _window.float_matrix(y, "y")
            features, targets = _lb.column_lag_rows(x, targets, self.lookback_window)
            return features, targets
        features = _lb.column_lag_windows(x, self.lookback_window)
        if np.isnan(features).any():
            # Column means of every lag column; a lag column without any value is left out.
            features = SimpleImputer().fit_transform(X=features)
        return np.asarray(features, dtype=np.float64), None

    def fit_transform(self, X, y=None):
        """`fit`, then `transform` of X (and y).

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_series)
        y : ndarray, optional

        Returns
        -------
        features, targets : ndarray or None
            As `transform` gives them.

        Raises
        ------
        ValueError
            As `transform`.
        """
        self.fit(X)
        return self.transform(X, y)


class LocalScalerMTS(BaseEstimator):
    """One `LocalScaler` per block of `lookback_window` window columns (one block per series).

    Parameters
    ----------
    lookback_window : int
        Columns per block; required.
    random_state : int, default 42
        Seed of the generator that seeds the per-block scalers.

    Raises
    ------
    ValueError
        At construction, when `lookback_window` is None (coded message).
    """
    def __init__(self, lookback_window=None, random_state=42):
        self.lookback_window = lookback_window
        self.transformers = []
        if lookback_window is None:
            raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0008E"))
        self.random_state = random_state
        self.rng = default_rng(random_state)

    def _num_blocks(self, x):
        width = _lb.positive(self.lookback_window, "lookback_window")
        return width, x.shape[1] // width

    def fit(self, X: np.ndarray, y: np.ndarray = None):
        """Make one seeded `LocalScaler` per block of columns of X.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_blocks * lookback_window)
            Window rows, block after block.
        y : ignored

        Returns
        -------
        LocalScalerMTS
            The fitted scaler.

        Raises
        ------
        ValueError
            When `lookback_window` is not a positive integer.
        """
        x = _window.float_matrix(X)
        _, num_ts = self._num_blocks(x)
        self.transformers = [
            LocalScaler(random_state=int(self.rng.integers(1_000_000))) for _ in range(num_ts)
        ]
        # recorded for scikit-learn's tools only: every transform takes its statistics from the
        # rows it is given, so fewer blocks are scaled correctly
        record_n_features(self, x)
        return self

    def transform(self, X, y=None):
        """Scale block i of every row, and target column i, by that row's block i statistics.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_blocks * lookback_window)
            Window rows.
        y : ndarray of shape (n_rows, >= n_blocks), optional
            Targets; column i goes with block i.

        Returns
        -------
        scaled : ndarray or None
            Every block centred and divided by its own row mean and population standard
            deviation (None when X holds no whole block).
        scaled_targets : ndarray or None
            None without y.

        Raises
        ------
        IndexError
            When X holds more blocks than were fitted, or y has fewer columns than blocks.
        """
        x = _window.float_matrix(X)
        width, num_ts = self._num_blocks(x)
        if num_ts == 0:
            return None, None
        if num_ts > len(self.transformers):
            raise IndexError(
                f"X holds {num_ts} blocks of {width} columns but the scaler was fitted for "
                f"{len(self.transformers)}"
            )
        targets = None
        if y is not None:
            targets = _window.float_matrix(y, "y")
            if targets.shape[1] < num_ts:
                raise IndexError(
                    f"y has {targets.shape[1]} columns, fewer than the {num_ts} series"
                )
            targets = np.ascontiguousarray(targets[:, :num_ts])
        return _lb.scale_with(self.transformers[:num_ts], x, width, targets)

    def fit_transform(self, X, y=None):
        """`fit`, then `transform` of X (and y).

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_blocks * lookback_window)
        y : ndarray, optional

        Returns
        -------
        scaled, scaled_targets : ndarray or None
            As `transform` gives them.

        Raises
        ------
        IndexError
            As `transform`.
        """
        self.fit(X)
        return self.transform(X, y)

    def inverse_transform(self, y):
        """Predictions back to scale: column i with the row statistics of block i.

        Parameters
        ----------
        y : ndarray of shape (n_rows, n_blocks)
            Scaled predictions.

        Returns
        -------
        ndarray of shape (n_rows, n_blocks)
            Predictions in the series' units.

        Raises
        ------
        ValueError
            When y is None or the scaler has no block scalers (coded messages).
        """
        if self.transformers is None:
            raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0009E"))
        if y is None:
            raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0010E"))
        return _lb.inverse_by_column(self.transformers, y)


class LocalScaler(BaseEstimator):
    """Every row centred and scaled by its own mean and population standard deviation.

    Rows of zero deviation become small seeded Gaussian noise instead.

    Parameters
    ----------
    add_noise : bool, default True
        Replace the rows of zero deviation by noise.
    noise_var : float, default 1e-5
        Standard deviation of that noise, in scaled units.
    random_state : int, default 42
        Seed of the noise generator.
    """
    def __init__(self, add_noise=True, noise_var=1e-5, random_state=42):
        self.add_noise = add_noise
        self.noise_var = noise_var
        self.random_state = random_state
        self.rng = default_rng(random_state)

    def fit(self, X: np.ndarray, y: np.ndarray = None):
        """Record the mean and standard deviation of every row of X.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Window rows.
        y : ignored

        Returns
        -------
        LocalScaler
            The fitted scaler (`X_mu`, `X_std`, `zero_std_idx`, `n_features_in_`).
        """
        x = _window.float_matrix(X)
        mean, std, zero = _lb.block_row_stats(x, x.shape[1], 1)
        self._adopt(mean, std, zero[:, 0])
        # the statistics belong to the rows, so transform takes any number of columns
        record_n_features(self, x)
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "X_mu")

    def _adopt(self, mean, std, zero):
        self.X_mu = mean
        self.X_std = std
        self.zero_std_idx = np.flatnonzero(zero)

    def _noise(self, width):
        """Replacement rows for the zero-deviation rows, or None when nothing is replaced."""
        if not self.add_noise or len(self.zero_std_idx) == 0:
            return None
        return self.rng.normal(0.0, self.noise_var, size=(len(self.zero_std_idx), width))

    def transform(self, X, y=None):
        """Scale every row (and its target) by the fitted statistics of the same row.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            The fitted rows.
        y : ndarray of shape (n_rows, n_targets), optional
            Targets, scaled with their row's statistics.

        Returns
        -------
        scaled : ndarray of shape (n_rows, n_columns)
            (x - row mean) / row deviation; noise for rows without deviation.
        scaled_targets : ndarray or None
            None without y.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError as well).
        """
        if not hasattr(self, "X_mu"):
            raise NotFittedError(f"{type(self).__name__} is not fitted yet: call fit first")
        x = _window.float_matrix(X)
        scaled = _lb.scale_blocks(x, x.shape[1], 1, self.X_mu, self.X_std)
        noise = self._noise(x.shape[1])
        if noise is not None:
            scaled[self.zero_std_idx, :] = noise
        if y is None:
            return scaled, None
        targets = _window.float_matrix(y, "y")
        return scaled, _lb.scale_blocks(targets, targets.shape[1], 1, self.X_mu, self.X_std)

    def fit_transform(self, X, y=None):
        """`fit`, then `transform` of X (and y).

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
        y : ndarray, optional

        Returns
        -------
        scaled, scaled_targets : ndarray or None
            As `transform` gives them.
        """
        self.fit(X)
        return self.transform(X, y)

    def inverse_transform(self, y):
        """One column: value k times the deviation of fitted row k plus its mean.

        Parameters
        ----------
        y : ndarray with one value per fitted row
            Scaled predictions.

        Returns
        -------
        ndarray of shape (n_rows, 1)
            Predictions in the series' units.
        """
        column = np.ascontiguousarray(y.reshape(-1, 1), dtype=np.float64)
        return _lb.unscale_blocks(column, 1, 1, self.X_mu, self.X_std)


class WindowLocalScalerUTS(BaseEstimator):
    """Lag windows of one series, each window scaled by its own mean and deviation.

    Parameters
    ----------
    lookback_window : int, default 10
        Rows per window.
    prediction_horizon : int, default 1
        Steps ahead of the targets; `transform` with y takes 1 only.
    random_state : int, default 42
        Seed of the row scaler's noise.
    """
    def __init__(self, lookback_window=10, prediction_horizon=1, random_state=42):
        self.lookback_window = lookback_window
        self.prediction_horizon = prediction_horizon
        self.random_state = random_state
        self.row_transformer = LocalScaler(random_state=random_state)

    def fit(self, X: np.ndarray, y: np.ndarray = None):
        """Nothing is learnt; the windows are scaled when transformed.

        Parameters
        ----------
        X, y : ignored

        Returns
        -------
        WindowLocalScalerUTS
            The transformer itself.
        """
        return self

    def __sklearn_tags__(self):
        # The windows are scaled by their own statistics when transformed: no fit is needed.
        return _needs_no_fit(super().__sklearn_tags__())

    def transform_(self, X):
        """Lag block of X: its columns moved down by L-1, ..., 1 and 0 rows, side by side."""
        return _lb.step_lag_block(X, self.lookback_window)

    def transform_target_(self, X):
        """Target block of X: its columns moved up by 1, ..., H rows, side by side."""
        horizon = _lb.positive(self.prediction_horizon, "prediction_horizon")
        return _lb.lead_block(X, horizon)

    def _windows(self, X, y):
        """Unscaled (window rows, next-step targets or None) of X."""
        x = _window.float_matrix(X, column=True)
        if y is None:
            features = _lb.step_lag_block(x, self.lookback_window)
            if np.isnan(features).any():
                features = SimpleImputer().fit_transform(X=features)
            return np.ascontiguousarray(features, dtype=np.float64), None
        _lb.check_one_step(self.prediction_horizon)
        target = _window.float_matrix(y, "y", column=True)
        if target.shape[1] != 1:
            raise ValueError(f"y must hold one target series, got {target.shape[1]} columns")
        return _lb.step_lag_rows(x, target, self.lookback_window)

    def transform(self, X, y=None):
        """Scaled window rows (and next-step targets) of the series X.

        Parameters
        ----------
        X : ndarray of shape (n_rows,) or (n_rows, 1)
            The series, oldest first.
        y : ndarray of shape (n_rows, 1), optional
            Next-step targets aligned with X.

        Returns
        -------
        scaled : ndarray of shape (n_windows, lookback_window)
            Each window centred and divided by its own deviation.
        scaled_targets : ndarray or None
            None without y.

        Raises
        ------
        ValueError
            When y holds more than one series, or comes with a `prediction_horizon` other
            than 1.
        """
        features, targets = self._windows(X, y)
        return self.row_transformer.fit_transform(X=features, y=targets)

    def fit_transform(self, X, y=None):
        """`fit`, then `transform` of X (and y).

        Parameters
        ----------
        X : ndarray of shape (n_rows,) or (n_rows, 1)
        y : ndarray, optional

        Returns
        -------
        scaled, scaled_targets : ndarray or None
            As `transform` gives them.

        Raises
        ------
        ValueError
            As `transform`.
        """
        self.fit(X)
        return self.transform(X, y)

    def inverse_transform(self, y):
        """Predictions back to the series' units with the statistics of the windows last scaled.

        Parameters
        ----------
        y : ndarray with one value per window
            Scaled predictions.

        Returns
        -------
        ndarray of shape (n_windows, 1)
            Predictions in the series' units.
        """
        return self.row_transformer.inverse_transform(y=y)


class WindowLocalScalerMTS(BaseEstimator):
    """One `WindowLocalScalerUTS` per column of a multivariate series.

    Parameters
    ----------
    lookback_window : int, default 10
        Rows per window.
    prediction_horizon : int, default 1
        Steps ahead of the targets; `transform` with y takes 1 only.
    random_state : int, default 42
        Seed of the generator that seeds the per-series scalers.
    """
    def __init__(self, lookback_window=10, prediction_horizon=1, random_state=42):
        self.lookback_window = lookback_window
        self.prediction_horizon = prediction_horizon
        self.row_transformers = None
        self.random_state = random_state
        self.rng = default_rng(random_state)

    def fit(self, X: np.ndarray, y: np.ndarray = None):
        """Make one seeded scaler per column of X.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_series)
            The series.
        y : ignored

        Returns
        -------
        WindowLocalScalerMTS
            The fitted transformer.
        """
        x = _window.float_matrix(X)
        self.row_transformers = [
            WindowLocalScalerUTS(
                lookback_window=self.lookback_window,
                prediction_horizon=self.prediction_horizon,
                random_state=int(self.rng.integers(1_000_000)),
            )
            for _ in range(x.shape[1])
        ]
        self.n_features_in_ = x.shape[1]
        return self

    def __sklearn_is_fitted__(self):
        return self.row_transformers is not None

    def _members(self, n_series):
        if self.row_transformers is None:
            raise NotFittedError(f"{type(self).__name__} is not fitted yet: call fit first")
        if n_series > len(self.row_transformers):
            # Fewer series than at fit are taken as the first ones; more have no transformer.
            raise ColumnCountError(
                f"X has {n_series} columns (series), but {type(self).__name__} was fitted on "
                f"{len(self.row_transformers)}: give at most {len(self.row_transformers)} "
                f"columns or fit again on the wider data"
            )
        return self.row_transformers[:n_series]

    def transform(self, X, y=None):
        """(scaled windows of every series side by side, scaled targets or None).

        With y, a time step is kept only when the windows and targets of every series are
        complete there, so the rows of all series belong to the same time steps.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_series)
            The series, oldest first.
        y : ndarray of shape (n_rows, n_series), optional
            Next-step targets.

        Returns
        -------
        scaled : ndarray or None
            The scaled windows of every series side by side (None for no series).
        scaled_targets : ndarray or None
            None without y.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ColumnCountError
            When X holds more series than were fitted (a ValueError and an IndexError).
        """
        x = _window.float_matrix(X, column=True)
        members = self._members(x.shape[1])
        if not members:
            return None, None
        if y is None:
            parts = [m.transform(X=x[:, i]) for i, m in enumerate(members)]
            return np.concatenate([p[0] for p in parts], axis=1), None
        _lb.check_one_step(members[0].prediction_horizon)
        lookback_window = members[0].lookback_window
        targets = _window.float_matrix(y, "y", column=True)
        features, targets = _lb.column_lag_rows(x, targets, lookback_window)
        width = _lb.window_length(lookback_window)
        return _lb.scale_with([m.row_transformer for m in members], features, width, targets)

    def fit_transform(self, X, y=None):
        """`fit`, then `transform` of X (and y).

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_series)
        y : ndarray, optional

        Returns
        -------
        scaled, scaled_targets : ndarray or None
            As `transform` gives them.
        """
        self.fit(X)
        return self.transform(X, y)

    def inverse_transform(self, y):
        """Predictions back to scale: column i with the windows of series i.

        Parameters
        ----------
        y : ndarray of shape (n_windows, n_series)
            Scaled predictions.

        Returns
        -------
        ndarray of shape (n_windows, n_series)
            Predictions in the series' units.

        Raises
        ------
        ValueError
            When y is None (coded message).
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        if y is None:
            raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0010E"))
        if self.row_transformers is None:
            raise NotFittedError(f"{type(self).__name__} is not fitted yet: call fit first")
        return _lb.inverse_by_column(self.row_transformers, y)
