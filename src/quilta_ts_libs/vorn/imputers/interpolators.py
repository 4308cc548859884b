"""Interpolation imputers with a fixed method, and ``PreMLImputer``, which picks the method that
best restores a tenth of the known cells hidden from it."""

import copy
import math
import numbers
import warnings

import numpy as np
import pandas as pd
from sklearn.metrics import mean_absolute_error

from quilta_ts_libs.utils.array_shape import require_two_dimensional
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.imputers._interpolation import fill_remaining, interpolate_table
from quilta_ts_libs.vorn.imputers.base import TSImputer, _note_column_count

_HISTORY_ROWS = 5


def _coded_error(code):
    return Exception(Messages.get_message(message_id=code))


def _with_history(history, X, owner):
    """The history rows followed by the rows of the table X, as a new table (row labels 0, 1, ...);
    refused when the history was taken from a table of another column count."""
    if history.shape[1] != X.shape[1]:
        raise ValueError(
            "X has %d features, but %s is expecting %d features as input: its history rows come "
            "from a fit on %d column(s) and X has %d; pass the columns of the training table, in "
            "the same order" % (X.shape[1], owner, history.shape[1], history.shape[1], X.shape[1])
        )
    return pd.DataFrame(np.concatenate([history, X.to_numpy()]))


def _as_table(X):
    """A table of its own (row labels 0, 1, ... for arrays) that the caller's object does not share."""
    if isinstance(X, pd.DataFrame):
        return X.copy()
    if isinstance(X, pd.Series):
        return X.to_frame().copy()
    if isinstance(X, (np.ndarray, np.generic)):
        return pd.DataFrame(X).copy()
    return pd.DataFrame(np.asarray(X))


class InterpolateImputer(TSImputer):
    """Fills the gaps of each column with pandas' interpolation `method` (further keywords, such as
    `order`, go to the interpolation). ``fit`` keeps the last five rows of its data as history,
    which stands in front of inputs of at most four rows and of inputs whose interpolation fails
    once. With `enable_fillna`, what interpolation leaves is filled forward, backward, then with 0,
    and infinities become 0.

    Parameters
    ----------
    time_column : int, default -1
        Position of the time column, -1 for none.
    missing_values : number, default NaN
        Marker of a missing cell.
    enable_fillna : bool or None, default None
        Fill what interpolation leaves (see above).
    method : str, default "linear"
        pandas interpolation method ("linear", "polynomial", "spline", "cubic", "akima", ...).
    **kwargs
        Further interpolation keywords, such as `order`.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=None, method="linear", **kwargs):
        self.enable_fillna = enable_fillna
        self.method = method
        self.kwargs = kwargs
        super().__init__(time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna)

    def get_params(self, deep=True):
        # The interpolation keywords travel with the settings, so that a clone keeps them.
        params = super().get_params(deep=deep)
        for key, value in getattr(self, "kwargs", {}).items():
            params.setdefault(key, value)
        return params

    def set_params(self, **params):
        super().set_params(**params)
        for key, value in params.items():
            if key in self.kwargs:
                self.kwargs[key] = value
        return self

    def fit(self, X, y=None, **fit_params):
        """Keep the last five rows of X as history.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Series, oldest first.
        y : ignored
        **fit_params : ignored

        Returns
        -------
        InterpolateImputer
            The fitted imputer.
        """
        require_two_dimensional(X, self)
        super().fit(X, y, **fit_params)
        if len(X) >= _HISTORY_ROWS:
            values = X.values if isinstance(X, pd.DataFrame) else X
            self.X_last_ = np.array(values[-_HISTORY_ROWS:, :])
        return self

    def _history(self):
        """The history rows with their marker cells as NaN, or None before a fit of five rows."""
        history = getattr(self, "X_last_", None)
        if history is None:
            return None
        history = np.array(history, dtype=np.float64)
        if not np.isnan(self.missing_values):
            history[history == self.missing_values] = np.nan
        return history

    def transform(self, X):
        """The rows of X with their gaps interpolated.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns) or None
            Series with gaps (NaN or `missing_values`), oldest first.

        Returns
        -------
        ndarray of shape (n_rows, n_columns) or None
            The filled values (None for X None); gaps interpolation cannot reach stay NaN unless
            `enable_fillna`.
        """
        if X is None:
            return None
        X = _as_table(X)
        if not np.isnan(self.missing_values):
            X = X.mask(X == self.missing_values)
        if not X.isna().to_numpy().any():
            return X.to_numpy()
        history = self._history()
        is_appended = False
        name = type(self).__name__
        if len(X) <= 4 and history is not None:
            X = _with_history(history, X, name)
            is_appended = True
        retry_cnt = 1
        while retry_cnt >= 0:
            try:
                X = interpolate_table(X, self.method, **self.kwargs)
                retry_cnt = -1
            except ValueError as error:
                if retry_cnt == 0 or (history is None and not is_appended):
                    raise Exception("Error in " + name + " imputation. Please check data!") from error
                warnings.warn(
                    "Error in " + name + " imputation. May be, there are not enough true values "
                    "to compute imputed values. Adding history data",
                    UserWarning,
                    stacklevel=2,
                )
                if not is_appended:
                    X = _with_history(history, X, name)
                    is_appended = True
                retry_cnt = 0
        if self.enable_fillna:
            X = fill_remaining(X)
        values = X.to_numpy()
        return values[_HISTORY_ROWS:] if is_appended else values


class PolynomialImputer(InterpolateImputer):
    """Interpolating spline of degree `order` through the known values of each column."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=1):
        self.order = order
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna,
            method="polynomial", order=self.order,
        )


class SplineImputer(InterpolateImputer):
    """Smoothing spline of degree `order` (SciPy's ``UnivariateSpline``) over the known values."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=1):
        self.order = order
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna,
            method="spline", order=self.order,
        )


class CubicImputer(InterpolateImputer):
    """Interpolating cubic spline."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, method="cubic"
        )


class QuadraticImputer(InterpolateImputer):
    """Interpolating quadratic spline."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna,
            method="quadratic",
        )


class AkimaImputer(InterpolateImputer):
    """Akima's piecewise-cubic interpolation."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, method="akima"
        )


class LinearImputer(InterpolateImputer):
    """Straight lines between the nearest known values (rows equally spaced)."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, method="linear"
        )


class BaryCentricImputer(InterpolateImputer):
    """The single polynomial through all known values of a column, in barycentric form."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna,
            method="barycentric",
        )


_SCORED_SHARE = 0.1


def _adopt_state(target, source):
    """Give `target` the attributes of its fitted copy `source`, keeping `target`'s identity."""
    try:
        state = vars(source)
    except TypeError:  # no instance dictionary: the copy's state cannot be handed over
        return
    vars(target).update(state)


class PreMLImputer(TSImputer):
    """Fills gaps with whichever candidate imputer best restores known cells: every ``transform``
    hides a tenth (rounded up) of the known cells of the scoring sample (all rows, or the last
    `random_sample_size` rows: an integer count or a float share), scores each candidate of
    ``default_options`` by its mean absolute error on the hidden cells, and returns the winner's
    fill of the whole input. The draw is seeded by `random_state` at every call, on a generator
    of its own.

    Parameters
    ----------
    time_column : int, default -1
        Position of the time column, -1 for none.
    missing_values : number, default NaN
        Marker of a missing cell.
    random_state : int, default 0
        Seed of the draw of the hidden cells.
    random_sample_size : int, float or None, default None
        Rows of the scoring sample: a count of last rows, a share of the rows, or None for
        all rows (fewer rows are faster: the spline candidates dominate the time).
    """

    def __init__(self, time_column=-1, missing_values=np.nan, random_state=0, random_sample_size=None):
        self.random_state = random_state
        self.random_sample_size = random_sample_size
        super().__init__(time_column=time_column, missing_values=missing_values)

    def _prepare_options(self):
        common = {"time_column": self.time_column, "missing_values": self.missing_values}
        return [
            PolynomialImputer(order=1, **common),
            PolynomialImputer(order=2, **common),
            PolynomialImputer(order=3, **common),
            PolynomialImputer(order=5, **common),
            SplineImputer(order=3, **common),
            SplineImputer(order=4, **common),
            SplineImputer(order=5, **common),
            CubicImputer(**common),
            LinearImputer(**common),
            AkimaImputer(**common),
            QuadraticImputer(**common),
        ]

    def fit(self, X, y=None, **fit_params):
        """Prepare the candidate imputers.

        Parameters
        ----------
        X, y : ignored
        **fit_params :
            `skip_fit=True` leaves the candidates as they are.

        Returns
        -------
        PreMLImputer
            The fitted imputer.
        """
        if fit_params.get("skip_fit"):
            return self
        # The column count is noted as scikit-learn expects; transform takes any table.
        _note_column_count(self, X)
        self.default_options = self._prepare_options()
        return self

    def _score(self, imputer, X_original, X_imputed):
        """Mean absolute error of the candidate's estimates of the hidden cells (NaN in
        `X_imputed`, known in `X_original`); NaN when the candidate or the measure fails."""
        try:
            X_filled = np.asarray(imputer.fit_transform(X_imputed.copy()), dtype=np.float64)
            if X_filled.shape != X_original.shape:
                return np.nan
            hidden = np.isnan(X_imputed) & ~np.isnan(X_original)
            estimates = X_filled[hidden]
            estimates[np.isnan(estimates)] = 0.0
            return float(mean_absolute_error(X_original[hidden], estimates))
        except Exception:  # noqa: BLE001 - a failing candidate only loses its score
            return np.nan

    def get_best_imputer(self):
        if getattr(self, "selected_options", None) is None:
            raise _coded_error("QUILTATSLIBS0059E")
        best = self.selected_options[0]
        return self.default_options[best], self.options_score[best]

    def _sample_rows(self, rows):
        size = self.random_sample_size
        if size is None:
            return rows
        if isinstance(size, numbers.Real) and not isinstance(size, numbers.Integral):
            size = math.ceil(size * rows)
        return min(rows, int(size))

    def transform(self, X):
        """X with its gaps filled by the candidate that best restores hidden known cells.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows,) or (n_rows, n_columns)
            Series with gaps (NaN or `missing_values`), oldest first.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            The winner's fill, floating-point.
        """
        if isinstance(X, pd.DataFrame):
            X = X.values
        X = np.array(X, dtype=np.float64)
        if not np.isnan(self.missing_values):
            X[X == self.missing_values] = np.nan
        if X.ndim == 1:
            X = X.reshape(-1, 1)
        if not hasattr(self, "default_options"):
            self.default_options = self._prepare_options()
        rng = np.random.default_rng(self.random_state)
        sample_rows = self._sample_rows(X.shape[0])
        inputDB = X[X.shape[0] - sample_rows:].copy()
        idx = np.argwhere(~np.isnan(inputDB))
        n_hidden = math.ceil(len(idx) * _SCORED_SHARE)
        p_data = inputDB.copy()
        if n_hidden:
            drawn = idx[rng.choice(len(idx), size=n_hidden, replace=False)]
            p_data[drawn[:, 0], drawn[:, 1]] = np.nan
        candidates = self.default_options
        if len(candidates) == 0:
            raise _coded_error("QUILTATSLIBS0063E")
        # Scoring and the final fill run on private copies of the candidates, so that callers
        # sharing one imputer each get the fill their own input chose. The scores, the choice
        # and the candidates' fitted state are published from this call's own results.
        work = [copy.deepcopy(candidate) for candidate in candidates]
        options_score = [self._score(candidate, inputDB, p_data) for candidate in work]
        scores = np.asarray(options_score, dtype=np.float64)
        if np.isnan(scores).all():
            selected = [0]
        else:
            selected = np.flatnonzero(scores == np.nanmin(scores))
        self.options_score = options_score
        self.selected_options = selected
        filled = work[selected[0]].fit_transform(X)
        for candidate, fitted in zip(candidates, work):
            _adopt_state(candidate, fitted)
        return filled

    def get_performance_score(self):
        if not hasattr(self, "default_options"):
            raise _coded_error("QUILTATSLIBS0063E")
        if not hasattr(self, "options_score"):
            raise _coded_error("QUILTATSLIBS0059E")
        return list(zip(self.default_options, self.options_score))

    def _prefill(self, X):
        if getattr(self, "selected_options", None) is None:
            raise _coded_error("QUILTATSLIBS0059E")
        return self.default_options[self.selected_options[0]].fit_transform(X)
