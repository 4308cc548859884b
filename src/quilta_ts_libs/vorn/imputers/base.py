"""Base classes of the time-series imputers.

``TSImputer`` is the base of the interpolation imputers and of ``PreMLImputer``; it also offers the
lag-window reshaping (``get_X``, ``get_TS``, ``get_TS_old``). ``DecompositionImputer`` fills gaps by
low-rank reconstruction, ``FlattenImputer`` by a model imputer on the lag-window matrix. The two
latter keep their fitted copies of the given imputers in ``_base_imputer`` (and ``_scaler``,
``_decomposer`` or ``_model_imputer``) and the window length they used in ``order_``: an `order` of
-1 stands for a window of 5 steps.
"""

import inspect

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.decomposition import TruncatedSVD
from sklearn.exceptions import NotFittedError
from sklearn.utils import check_array

from quilta_ts_libs.utils.column_checks import check_n_features, record_n_features
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.imputers._interpolation import fill_remaining
from quilta_ts_libs.vorn.imputers._lag_windows import (
    lag_window_matrix,
    resolve_order,
    series_from_windows,
    series_from_windows_nanmean,
)
from quilta_ts_libs.vorn.imputers.utils import _fit_decomposition, _transform_decomposition


def _is_nan_marker(value):
    return bool(np.isnan(value))


def _note_column_count(imputer, X):
    """Notes the column count of X as `n_features_in_`, for the imputers whose fit otherwise
    leaves X alone: any array-like is read (a ragged sequence counts as one column), None not."""
    if X is None:
        return
    if not hasattr(X, "shape"):
        try:
            X = np.asarray(X)
        except ValueError:
            X = np.empty(len(X), dtype=object)
    record_n_features(imputer, X)


class _Imputer(TransformerMixin, BaseEstimator):
    """fit, then transform of the same input."""

    def fit_transform(self, X, y=None, **fit_params):
        self.fit(X, y, **fit_params)
        return self.transform(X)

    def __sklearn_tags__(self):
        # Missing cells are what an imputer is for: NaN is accepted at fit and transform.
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        return tags


class TSImputer(_Imputer):
    """Base of the series imputers that can reshape a series into lag windows and back."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=None):
        self.time_column = time_column
        self.missing_values = missing_values
        # Left out (None), it is not stored: a `PreMLImputer` has no `enable_fillna`.
        if enable_fillna is not None:
            self.enable_fillna = enable_fillna

    def get_params(self, deep=True):
        # `enable_fillna` is stored only when given: a parameter that was left out reports the
        # constructor's default (None), so that clone rebuilds the instance as it was.
        params = {}
        defaults = {
            name: parameter.default
            for name, parameter in inspect.signature(type(self).__init__).parameters.items()
        }
        for name in self._get_param_names():
            value = getattr(self, name, defaults.get(name))
            if deep and hasattr(value, "get_params") and not isinstance(value, type):
                params.update((name + "__" + key, val) for key, val in value.get_params().items())
            params[name] = value
        return params

    def fit(self, X, y=None, **fit_params):
        # Only the column count is noted; transform needs no fit.
        _note_column_count(self, X)
        return self

    def __sklearn_is_fitted__(self):
        # transform needs no fit: interpolation works on the input alone.
        return True

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.requires_fit = False
        return tags

    # -- lag windows ---------------------------------------------------------------------------

    def _prefill(self, X):
        """The series filled by this imputer, for ``get_X(..., is_imputed=True)``."""
        return self.fit_transform(X)

    def get_X(self, X, order, is_imputed=False):
        """Lag-window matrix (n - order + 1, order * c) of the series X (NaN marks its gaps),
        pre-filled by this imputer when `is_imputed`; records the series shape."""
        X = check_array(X, accept_sparse=True, ensure_all_finite="allow-nan")
        self.original_shape = X.shape
        if is_imputed:
            X = self._prefill(X)
        if hasattr(X, "toarray"):
            X = X.toarray()
        return lag_window_matrix(X, order)

    def _stored_columns(self):
        shape = self.original_shape
        return shape[1] if len(shape) >= 2 else 1

    def get_TS(self, X, order=None):
        """The series of the last ``get_X`` rebuilt from a lag-window matrix: each cell the mean
        of its copies. `order` is ignored; the window length is the matrix's columns // c."""
        X = np.asarray(X, dtype=np.float64)
        if X.ndim != 2:
            raise ValueError("a lag-window matrix must be two-dimensional")
        return series_from_windows(X, self.original_shape[0], self._stored_columns())

    def get_TS_old(self, X, order=None):
        """The series of all windows of a lag-window matrix, each cell the NaN-ignoring mean of
        its copies. `order` is ignored."""
        X = np.asarray(X, dtype=np.float64)
        if X.ndim != 2:
            raise ValueError("a lag-window matrix must be two-dimensional")
        return series_from_windows_nanmean(X, self._stored_columns())


class _SeriesFiller(_Imputer):
    """Shared steps of the decomposition and lag-window fillers."""

    def _prepare(self, X):
        # Always a copy: the caller's array keeps its marker cells.
        X = check_array(X, dtype=np.float64, ensure_all_finite=False, copy=True)
        if not _is_nan_marker(self.missing_values):
            X[X == self.missing_values] = np.nan
        return X

    def _require_fit(self):
        if not hasattr(self, "order_"):
            raise NotFittedError(
                f"{type(self).__name__} is not fitted yet: call fit before filling gaps"
            )

    def _windowed(self):
        return isinstance(self._base_imputer, TSImputer)

    def _windows(self, base, X, provisional):
        """(windows of the provisional series, mask of the input's gaps in the windows)."""
        if isinstance(base, TSImputer):
            mask = np.isnan(base.get_X(X, order=self.order_))
            return base.get_X(provisional, order=self.order_), mask
        return lag_window_matrix(provisional, self.order_), np.isnan(lag_window_matrix(X, self.order_))

    def _back(self, base, matrix, n, c):
        if isinstance(base, TSImputer):
            return base.get_TS(matrix, order=self.order_)
        return series_from_windows(matrix, n, c)

    def _finish(self, X, out):
        out = np.asarray(out, dtype=np.float64)
        known = ~np.isnan(X)
        out[known] = X[known]
        if self.enable_fillna and np.isnan(out).any():
            out = fill_remaining(pd.DataFrame(out)).to_numpy(dtype=np.float64)
        return out

    def _check_length(self, X, fitting):
        if X.shape[0] >= self.order_:
            return True
        if fitting:
            raise ValueError(
                f"{type(self).__name__} needs a series of at least {self.order_} rows (its window "
                f"length); got {X.shape[0]}"
            )
        if np.isnan(X).any():
            raise Exception(Messages.get_message(message_id="QUILTATSLIBS0057E"))
        return False


class DecompositionImputer(_SeriesFiller):
    """Fills gaps by a matrix decomposition: provisional values from a copy of `base_imputer`,
    lag windows of `order` steps when that is a ``TSImputer`` (the series itself otherwise),
    scaling by a copy of `scaler`, then repeated fits of a copy of `decomposer` whose
    reconstruction replaces the gaps until the change score settles (`max_iter`, `tol`)."""

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1, base_imputer=None,
        scaler=None, decomposer=None, max_iter=10, tol=0.001,
    ):
        self.time_column = time_column
        self.missing_values = missing_values
        self.enable_fillna = enable_fillna
        self.order = order
        self.base_imputer = base_imputer
        self.scaler = scaler
        self.decomposer = decomposer
        self.max_iter = max_iter
        self.tol = tol

    def _matrix(self, X, fitting):
        base = self._base_imputer
        if self._windowed():
            matrix, mask = self._windows(base, X, base.fit_transform(X))
        else:
            provisional = base.fit_transform(X) if fitting else base.transform(X)
            matrix, mask = provisional, np.isnan(X)
        return np.array(matrix, dtype=np.float64), mask

    def fit(self, X, y=None, **fit_params):
        if fit_params.get("skip_fit"):
            return self
        X = self._prepare(X)
        record_n_features(self, X)
        self._base_imputer = clone(self.base_imputer)
        self.order_ = resolve_order(self.order) if self._windowed() else None
        if self.order_ is not None:
            self._check_length(X, fitting=True)
        imputed, mask = self._matrix(X, fitting=True)
        self._scaler = clone(self.scaler).fit(imputed) if self.scaler else None
        if self._scaler is not None:
            imputed = np.asarray(self._scaler.transform(imputed), dtype=np.float64)
        if self.max_iter < 1:
            # No iteration: the provisional values stand.
            self._decomposer = None
            return self
        decomposer = self._current_decomposer()
        if isinstance(decomposer, TruncatedSVD) and decomposer.n_components is None:
            # TruncatedSVD has no rank of its own to fall back on.
            raise ValueError(
                f"{type(self).__name__} needs n_components, the number of components to keep: "
                f"an integer from 1 to {imputed.shape[1] - 1} (below the {imputed.shape[1]} "
                f"columns of the matrix it decomposes); got None"
            )
        self._decomposer = _fit_decomposition(
            decomposer, imputed, imputed.copy(), mask, self.max_iter, self.tol
        )
        return self

    def _current_decomposer(self):
        """The decomposer to fit: the one built at construction, or, when a decomposer setting
        of the subclass (its `n_components`, for one) was changed since, as through
        ``set_params`` in a grid search, a copy of it with the current settings. The object
        built at construction is never changed."""
        if self.decomposer is None:
            return None
        own = set(inspect.signature(DecompositionImputer.__init__).parameters)
        held = self.decomposer.get_params(deep=False)
        changed = {
            name: getattr(self, name)
            for name in self._get_param_names()
            if name not in own and name in held and hasattr(self, name)
            and getattr(self, name) is not held[name]
        }
        if not changed:
            return self.decomposer
        return clone(self.decomposer).set_params(**changed)

    def transform(self, X):
        X = self._prepare(X)
        # The scaler, the decomposer or the model imputer hold one state per column (of the
        # series or of its lag windows): another column count is refused, gaps or not.
        check_n_features(self, X)
        if not np.isnan(X).any():
            return X
        self._require_fit()
        if self.order_ is not None and not self._check_length(X, fitting=False):
            return X
        matrix, mask = self._matrix(X, fitting=False)
        if self._decomposer is not None:
            if self._scaler is not None:
                matrix = np.array(self._scaler.transform(matrix), dtype=np.float64)
            matrix = _transform_decomposition(self._decomposer, self._scaler, matrix, mask)
        if self.order_ is not None:
            matrix = self._back(self._base_imputer, matrix, *X.shape)
        return self._finish(X, matrix)


class FlattenImputer(_SeriesFiller):
    """Fills gaps on the lag-window matrix: a copy of `base_imputer` gives provisional values and
    the windows of `order` steps, a copy of `model_imputer` fills the windows' cells that were
    missing in the input, and the copies of each cell are averaged back into the series."""

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1, base_imputer=None,
        model_imputer=None,
    ):
        self.time_column = time_column
        self.missing_values = missing_values
        self.enable_fillna = enable_fillna
        self.order = order
        self.base_imputer = base_imputer
        self.model_imputer = model_imputer

    def _masked_windows(self, X, fitting):
        base = self._base_imputer
        if isinstance(base, TSImputer) or fitting:
            provisional = base.fit_transform(X)
        else:
            provisional = base.transform(X)
        matrix, mask = self._windows(base, X, provisional)
        holed = np.array(matrix, dtype=np.float64)
        holed[mask] = np.nan
        return np.asarray(matrix, dtype=np.float64), holed

    def fit(self, X, y=None, **fit_params):
        if fit_params.get("skip_fit"):
            return self
        X = self._prepare(X)
        record_n_features(self, X)
        self.order_ = resolve_order(self.order)
        self._check_length(X, fitting=True)
        self._base_imputer = clone(self.base_imputer)
        _, holed = self._masked_windows(X, fitting=True)
        self._model_imputer = clone(self.model_imputer).fit(holed)
        return self

    def transform(self, X):
        X = self._prepare(X)
        # The scaler, the decomposer or the model imputer hold one state per column (of the
        # series or of its lag windows): another column count is refused, gaps or not.
        check_n_features(self, X)
        if not np.isnan(X).any():
            return X
        self._require_fit()
        if not self._check_length(X, fitting=False):
            return X
        matrix, holed = self._masked_windows(X, fitting=False)
        filled = np.array(self._model_imputer.transform(holed), dtype=np.float64)
        if filled.shape != holed.shape:
            raise ValueError(
                f"the model imputer returned a matrix of shape {filled.shape} for lag windows of shape "
                f"{holed.shape}; it must keep every column"
            )
        left = np.isnan(filled)
        filled[left] = matrix[left]
        return self._finish(X, self._back(self._base_imputer, filled, *X.shape))
