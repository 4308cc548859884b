"""Window transformers under the names the time-series pipelines use.

`TimeTensorTransformer` and `TargetTransformer` are the library's window base class and
target-transformer marker. `Flatten` here is the lookback-window transformer with the pipelines'
parameter names (`feature_columns`, `target_columns`, `look_ahead_columns`, `lookback_win`,
`pred_win`); it windows through the library's `Flatten`: each row holds the `lookback_win` rows
before a position, oldest first, the feature columns of one row side by side, followed by the
look-ahead columns over the `pred_win` rows from the position on, and the targets are those
`pred_win` rows of the target columns, step by step.

`NormalizedFlatten`, `DifferenceFlatten`, `DifferenceNormalizedFlatten`, `LocalizedFlatten` and
the window feature transformers `BandStatistics`, `FFTFeatures`, `SummaryStatistics`,
`AdvancedSummaryStatistics` and `HigherOrderStatistics` take the same column names and delegate to
the library's transformers of the same names, built at `fit`. Every one constructs without
arguments: until a caller (the forecasting pipeline) sets the columns, the features are every
column of the data and the target is column 0.
"""

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.preprocessing.bases import TargetTransformer
from quilta_ts_libs.utils.column_checks import check_n_features, record_n_features

__all__ = [
    "AdvancedSummaryStatistics",
    "BandStatistics",
    "DifferenceFlatten",
    "DifferenceNormalizedFlatten",
    "FFTFeatures",
    "Flatten",
    "HigherOrderStatistics",
    "LocalizedFlatten",
    "NormalizedFlatten",
    "SummaryStatistics",
    "TargetTransformer",
    "TimeTensorTransformer",
]


def _library_window_shapers():
    """The library's window transformers (their package sits above this one and is imported
    when a window is first cut)."""
    from quilta_ts_libs.vorn.transformers.preprocessing import window_shapers

    return window_shapers


def _check_width(transformer, X):
    """Refuses a table of another column count than at fit, in scikit-learn's words; other
    shapes are left to the library transformer's own checks."""
    if len(np.shape(X)) == 2:
        check_n_features(transformer, X)


def __getattr__(name):
    if name == "TimeTensorTransformer":
        return _library_window_shapers().TimeTensorTransformer
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


class Flatten(TargetTransformer, TransformerMixin, BaseEstimator):
    """Flattened lookback windows as inputs, the next `pred_win` target rows as outputs.

    Parameters
    ----------
    feature_columns : list of int or None
        Columns whose past values form the inputs; None: every column.
    target_columns : list of int or None
        Columns whose following values form the outputs; None: column 0.
    lookback_win : int or list
        Rows in one window; or one entry per feature column, a window length or a list of lags.
    pred_win : int
        Following rows per target; 0 makes the window's own last row the target.
    look_ahead_columns : list of int or None
        Columns known in advance: their values over the `pred_win` rows from each position on
        are appended to that position's inputs. None: none.
    id_column : int or None
        Column of a series identifier. Recorded only: the rows are windowed as one series.
    time_column : int, str or None
        Column of the time stamps (index or name; -1 or None for none). Recorded only: rows are
        taken in the order given.
    skip_observation : int, default 0
        Leading rows left out: the first window ends that many rows later.
    mode : str, default "forecasting"
        "forecasting" or "classification"; both window the same way.
    """

    def __init__(self, feature_columns=None, target_columns=None, lookback_win=1, pred_win=1,
                 look_ahead_columns=None, id_column=None, time_column=None, skip_observation=0,
                 mode="forecasting"):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.look_ahead_columns = look_ahead_columns
        self.id_column = id_column
        self.time_column = time_column
        self.skip_observation = skip_observation
        self.mode = mode

    def _windows(self, X):
        n_cols = X.shape[1] if getattr(X, "ndim", 2) == 2 else 1
        features = list(range(n_cols)) if self.feature_columns is None else list(self.feature_columns)
        targets = [0] if self.target_columns is None else list(self.target_columns)
        look_ahead = [] if self.look_ahead_columns is None else list(self.look_ahead_columns)
        shapers = _library_window_shapers()
        return shapers.Flatten(feature_col_index=features, target_col_index=targets,
                               look_ahead_fcol_index=look_ahead, lookback_win=self.lookback_win,
                               pred_win=self.pred_win,
                               skip_observation=getattr(self, "skip_observation", 0))

    def fit(self, X, y=None):
        """Build the windowing for the columns of X and check it against X.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series, one row per time step, oldest first.
        y : ignored

        Returns
        -------
        Flatten
            The fitted transformer (`windows_`, `n_features_in_`).

        Raises
        ------
        Exception
            When X has fewer rows than one window and its horizon need, or the lookback list
            does not map every feature column (coded messages).
        """
        self.windows_ = self._windows(X).fit(X)
        record_n_features(self, X)
        return self

    def transform(self, X, y=None):
        """Flattened windows of X and their targets.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series with the fitted columns, oldest first.
        y : ignored

        Returns
        -------
        inputs : ndarray of shape (n_windows, width)
            One row per window: its feature values, oldest first, then the look-ahead values.
        targets : ndarray of shape (n_windows, pred_win * n_target_columns)
            The following target values, step by step.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When X has another number of columns than at `fit`.
        """
        check_is_fitted(self, "windows_")
        _check_width(self, X)
        return self.windows_.transform(X)

    def fit_transform(self, X, y=None):
        """`fit` on X, then `transform` of X.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series, oldest first.
        y : ignored

        Returns
        -------
        inputs, targets : ndarray
            As `transform` gives them.

        Raises
        ------
        Exception
            As `fit`.
        """
        return self.fit(X).transform(X)

    def inverse_transform(self, y):
        """Predicted target rows laid out one row per (window, target column).

        The targets are the series' own values, so nothing is rescaled: a row of `pred_win`
        steps of every target (all targets of step 0, then of step 1, ...) becomes one row per
        target holding its `pred_win` values, the targets of one window in consecutive rows.

        Parameters
        ----------
        y : array-like
            Predictions, `pred_win` x number of targets values per window.

        Returns
        -------
        ndarray of shape (n_windows * n_targets, max(pred_win, 1))
            The same values, one row per window and target.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When the values do not make whole rows of steps x targets.
        """
        check_is_fitted(self, "windows_")
        n_targets = len(self.windows_.target_col_index)
        steps = max(self.pred_win, 1)
        y = np.asarray(y)
        if y.size % (steps * n_targets):
            raise ValueError(
                f"predictions of {y.size} values do not make whole rows of {steps} step(s) "
                f"x {n_targets} target(s)"
            )
        return y.reshape(-1, steps, n_targets).transpose(0, 2, 1).reshape(-1, steps)


class _LibraryWindows(TransformerMixin, BaseEstimator):
    """A library window transformer (`_library_name`) under the pipelines' column parameters;
    the library object is built at `fit` as `windows_` and does the work."""

    _library_name = None

    def _library_kwargs(self):
        return {"lookback_win": self.lookback_win, "pred_win": self.pred_win}

    def fit(self, X, y=None):
        """Build the library transformer for the columns of X and fit it.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series, one row per time step, oldest first.
        y : ignored

        Returns
        -------
        self
            With `windows_` and `n_features_in_`, the column count of X.
        """
        n_cols = X.shape[1] if getattr(X, "ndim", 2) == 2 else 1
        features = list(range(n_cols)) if self.feature_columns is None else list(self.feature_columns)
        targets = [0] if self.target_columns is None else list(self.target_columns)
        library_class = getattr(_library_window_shapers(), self._library_name)
        windows = library_class(feature_col_index=features, target_col_index=targets, **self._library_kwargs())
        self.windows_ = windows.fit(X)
        record_n_features(self, X)
        return self

    def transform(self, X, y=None):
        """(inputs, targets) of the library transformer for X.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When X has another number of columns than at `fit`.
        """
        check_is_fitted(self, "windows_")
        _check_width(self, X)
        return self.windows_.transform(X)

    def fit_transform(self, X, y=None):
        """`fit` on X, then `transform` of X."""
        return self.fit(X).transform(X)


class DifferenceFlatten(_LibraryWindows, TargetTransformer):
    """Windows of first differences and the target changes from each window's last value.

    Parameters
    ----------
    feature_columns : list of int or None
        Columns whose past values are differenced; None: every column.
    target_columns : list of int or None
        Columns whose following changes are the targets (one per feature column); None: column 0.
    lookback_win : int
        Rows in one window (its inputs are the lookback_win - 1 differences).
    pred_win : int
        Following rows per target.
    skip_observation : int, default 0
        Leading rows left out.
    """

    _library_name = "DifferenceFlatten"

    def __init__(self, feature_columns=None, target_columns=None, lookback_win=1, pred_win=1,
                 skip_observation=0):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.skip_observation = skip_observation

    def _library_kwargs(self):
        return dict(super()._library_kwargs(), skip_observation=self.skip_observation)

    def inverse_transform(self, y):
        """Predicted changes for the rows of the latest `transform`, as levels."""
        check_is_fitted(self, "windows_")
        return self.windows_.inverse_transform(y)


class _PerVariable(_LibraryWindows, TargetTransformer):
    """One sample row per variable; `inverse_transform` maps the predictions of the latest
    `transform` back through the library transformer."""

    def __init__(self, feature_columns=None, target_columns=None, lookback_win=1, pred_win=1,
                 skip_observation=0):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.skip_observation = skip_observation

    def _library_kwargs(self):
        return dict(super()._library_kwargs(), skip_observation=self.skip_observation)

    def inverse_transform(self, y):
        """Predictions for the rows of the latest `transform`, on the series' scale."""
        check_is_fitted(self, "windows_")
        return self.windows_.inverse_transform(y)


_PER_VARIABLE_PARAMETERS = """
    Parameters
    ----------
    feature_columns : list of int or None
        Columns windowed one variable at a time; None: every column.
    target_columns : list of int or None
        Target columns, one per feature column; None: column 0.
    lookback_win : int, default 1
        Rows in one window.
    pred_win : int, default 1
        Following rows per target.
    skip_observation : int, default 0
        Leading rows left out.
    """


class NormalizedFlatten(_PerVariable):
    __doc__ = ("One row per variable and window, the window and its targets scaled by the "
               "window's mean and standard deviation." + _PER_VARIABLE_PARAMETERS)
    _library_name = "NormalizedFlatten"


class LocalizedFlatten(_PerVariable):
    __doc__ = ("One row per variable and window from that column's own lookback window, so that "
               "one univariate model serves every variable." + _PER_VARIABLE_PARAMETERS)
    _library_name = "LocalizedFlatten"


class DifferenceNormalizedFlatten(_PerVariable):
    __doc__ = ("Windows of first differences scaled per window; `inverse_transform` undoes both "
               "steps." + _PER_VARIABLE_PARAMETERS.replace(
                   "    skip_observation : int, default 0\n        Leading rows left out.\n", ""))
    _library_name = "DifferenceNormalizedFlatten"

    def __init__(self, feature_columns=None, target_columns=None, lookback_win=1, pred_win=1):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win

    def _library_kwargs(self):
        return _LibraryWindows._library_kwargs(self)


class _WindowFeatures(_LibraryWindows):
    def __init__(self, feature_columns=None, target_columns=None, lookback_win=4, pred_win=1, n_jobs=1):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.n_jobs = n_jobs

    def _library_kwargs(self):
        return dict(super()._library_kwargs(), n_jobs=self.n_jobs)


class AdvancedSummaryStatistics(_WindowFeatures):
    """Advanced summary statistics of every lookback window of the feature columns, one row per
    window, with the next `pred_win` values of the target columns.

    Parameters
    ----------
    feature_columns, target_columns : list of int or None
        Feature columns (None: every column) and target columns (None: column 0).
    lookback_win : int, default 4
        Rows in one window (more than 3).
    pred_win : int, default 1
        Following rows per target.
    n_jobs : int, default 1
        Parallel jobs of the feature computation.
    """

    _library_name = "AdvancedSummaryStatistics"


class FFTFeatures(_WindowFeatures):
    """Real parts of the Fourier coefficients of every lookback window of the feature columns,
    one row per window, with the next `pred_win` values of the target columns.

    Parameters
    ----------
    feature_columns, target_columns : list of int or None
        Feature columns (None: every column) and target columns (None: column 0).
    lookback_win : int, default 4
        Rows in one window (more than 3).
    pred_win : int, default 1
        Following rows per target.
    n_jobs : int, default 1
        Parallel jobs of the feature computation.
    """

    _library_name = "FFTFeatures"


_FEATURE_PARAMETERS = """

    Parameters
    ----------
    feature_columns, target_columns : list of int or None
        Feature columns (None: every column) and target columns (None: column 0).
    lookback_win : int, default 4
        Rows in one window (more than 3).
    pred_win : int, default 1
        Following rows per target.
    n_jobs : int, default 1
        Parallel jobs of the feature computation.
    """


class BandStatistics(_WindowFeatures):
    __doc__ = ("Haar wavelet band statistics of every lookback window of the feature columns, one "
               "row per window, with the next `pred_win` values of the target columns."
               + _FEATURE_PARAMETERS)
    _library_name = "BandStatistics"


class SummaryStatistics(_WindowFeatures):
    __doc__ = ("Mean, max, min, median, sum, std and var of every lookback window of the feature "
               "columns, one row per window, with the next `pred_win` values of the target "
               "columns." + _FEATURE_PARAMETERS)
    _library_name = "SummaryStatistics"


class HigherOrderStatistics(_WindowFeatures):
    __doc__ = ("Quartiles, range, sum, skew and kurtosis of every lookback window of the feature "
               "columns, one row per window, with the next `pred_win` values of the target "
               "columns." + _FEATURE_PARAMETERS)
    _library_name = "HigherOrderStatistics"
