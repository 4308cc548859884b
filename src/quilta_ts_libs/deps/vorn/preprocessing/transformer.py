"""Invertible value transformers of series arrays, and the test-driven stationarizer.

A series array has one row per time step (oldest first) and one column per variable. The
``DualTransformer`` family changes the values of selected columns (``feature_columns`` and
``target_columns``, each a list of column indices, default ``[0]``) and maps predictions of the
target columns back with ``inverse_transform``; forecasting pipelines recognise an invertible
step by that base class. ``DataStationarizer`` tests each selected column for a unit root and
for trend-stationarity and detrends or differences it; it has no inverse.

Every transform works on whole arrays at once and never modifies the array it is given: the
result is a new array, of floating-point type when the input holds integers (writing
logarithms or scaled values back into integer storage would truncate them).
"""

import copy
import operator
import warnings
from abc import abstractmethod

import numpy as np
from scipy import sparse
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.utils.validation import check_array, check_is_fitted

from quilta_ts_libs.deps.vorn.time_series.models.base import StateSpaceTransformer
from quilta_ts_libs.utils.array_shape import require_two_dimensional
from quilta_ts_libs.utils.column_checks import check_n_features, record_n_features

import logging

LOGGER = logging.getLogger(__name__)

try:
    from statsmodels.tsa.stattools import adfuller, kpss
    from statsmodels.tsa.statespace.tools import diff
    from statsmodels.stats.multitest import multipletests
except ImportError:
    LOGGER.error("ImportError in function : statsmodels is not installed ")

_OPERATION_ERROR = (
    "The `operation` value specified is incorrect. It should be 'division' or 'subtraction'.`"
)
_FISHER_BOUND = 0.99999999
_ANSCOMBE_SHIFT = 0.375
_SKIP_RECORD_ERROR = (
    "The Number of record to skip should be smaller than the length of time series data"
)


def _validate(X, owner=None):
    """Reject non-finite values, empty input and more than two dimensions; keep X as given.
    With `owner` (the estimator that reads columns of X), a one-dimensional X is refused too."""
    check_array(X, accept_sparse=True, dtype=None, ensure_2d=False)
    if owner is not None:
        require_two_dimensional(X, owner)


def _selected_columns(feature_columns, target_columns):
    """Distinct indices of the feature columns followed by the target columns."""
    return list(dict.fromkeys(list(feature_columns) + list(target_columns)))


def _float_copy(X):
    """A new dense array holding the values of X, floating-point unless X already is."""
    if sparse.issparse(X):
        raise TypeError("sparse input is not supported; pass a dense array")
    X = np.asarray(X)
    if np.issubdtype(X.dtype, np.inexact):
        return X.copy()
    return X.astype(np.float64)


def _map_columns(X, clm_index, func):
    """New array: the columns ``clm_index`` of X mapped by ``func``, the others copied."""
    out = _float_copy(X)
    if len(clm_index) == 0 or out.size == 0:
        raise ValueError("no values selected: the column selection or the input is empty")
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        out[:, clm_index] = func(out[:, clm_index])
    return out


def _get_log_transform(x):
    """Signed logarithm: ln(1 + x) for x >= 0, -ln(1 - x) otherwise (NaN stays NaN)."""
    x = np.asarray(x, dtype=np.float64)
    with np.errstate(invalid="ignore", divide="ignore"):
        out = np.where(x >= 0, np.log(1 + x), -np.log(1 - x))
    return out[()]


def _get_inv_log_transform(x):
    """Inverse of ``_get_log_transform``, with the argument limited so exp never overflows."""
    x = np.asarray(x, dtype=np.float64)
    limit = np.log(np.finfo(np.float64).max)
    low = -np.log(-np.finfo(np.float64).min)
    with np.errstate(invalid="ignore", over="ignore"):
        pos = np.exp(np.minimum(x, limit)) - 1
        neg = 1 - np.exp(-np.maximum(x, low))
    return np.where(x >= 0, pos, neg)[()]


def _mean_transform(x, operation, mean_clm):
    """``x`` divided by (a zero mean counting as 1) or reduced by ``mean_clm``, as a new array."""
    if operation == "division":
        mean_clm = np.asarray(mean_clm, dtype=np.float64)
        return x / np.where(mean_clm == 0, 1.0, mean_clm)
    if operation == "substraction":
        return x - mean_clm
    raise ValueError(_OPERATION_ERROR)


def _min_max_scaling(x, max_clm, scale_factor):
    """Reversed min-max scaling (max - x) / scale: the maximum maps to 0, the minimum to 1."""
    return (max_clm - x) / scale_factor


def _inv_min_max_scaling(x, max_clm, scale_factor, clm_index):
    """Undo ``_min_max_scaling`` on predictions whose columns cycle through ``clm_index``."""
    m = np.asarray(max_clm)[clm_index]
    s = np.asarray(scale_factor)[clm_index]
    x = np.asarray(x)
    if x.ndim == 1:
        x = x.reshape(1, -1)
    reps = int(x.shape[1] / len(clm_index))
    tiled_max = np.tile(m, (x.shape[0], reps))
    tiled_scale = np.tile(s, (x.shape[0], reps))
    return -(x * tiled_scale - tiled_max)


def _inv_std_scaling(x, scale, mean, clm_index):
    """Undo standard scaling of the listed columns: value * scale + mean, in a new array."""
    mu = np.asarray(mean)[clm_index]
    sd = np.asarray(scale)[clm_index]
    out = _float_copy(x)
    if out.ndim == 1:
        out = out.reshape(1, -1)
    out[:, clm_index] = out[:, clm_index] * sd + mu
    return out


def _inv_mean_transform(x, mean_clm, clm_index, operation):
    """Undo ``_mean_transform`` on predictions whose values cycle through ``clm_index``."""
    if operation == "division":
        combine = operator.mul
    elif operation == "substraction":
        combine = operator.add
    else:
        raise ValueError(_OPERATION_ERROR)
    means = np.asarray(mean_clm, dtype=np.float64)[clm_index]
    if operation == "division":
        means = np.where(means == 0, 1.0, means)
    x = np.asarray(x)
    k = len(clm_index)
    if k == 0:
        return _float_copy(x)
    if k > 1:
        shape = x.shape
        return combine(x.reshape(-1, k), means).reshape(shape)
    return combine(x, means)


class DualTransformer(BaseEstimator, TransformerMixin):
    """Base of the invertible value transformers; they keep the number of rows."""

    def fit(self, X, y=None):
        return self

    @abstractmethod
    def transform(self, X):
        pass

    @abstractmethod
    def inverse_transform(self, X):
        pass


# Element functions of the pointwise transformers (f forward, g backward), whole-array forms.
def _log_forward(v):
    return _get_log_transform(v)


def _log_backward(v):
    return _get_inv_log_transform(v)


def _sqrt_forward(v):
    return np.sqrt(v)


def _sqrt_backward(v):
    return v**2


def _reciprocal_forward(v):
    return 1 / (v + 1)


def _reciprocal_backward(v):
    return 1 / v - 1


def _anscombe_forward(v):
    return 2 * np.sqrt(v + _ANSCOMBE_SHIFT)


def _anscombe_backward(v):
    return v**2 / 4.0 - _ANSCOMBE_SHIFT


def _fisher_forward(v):
    return np.arctanh(np.clip(v, -_FISHER_BOUND, _FISHER_BOUND))


def _pointwise_transform(est, X, func):
    require_two_dimensional(X, est)
    _validate(X)
    return _map_columns(X, _selected_columns(est.feature_columns, est.target_columns), func)


def _pointwise_inverse(X, func):
    _validate(X)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        return func(_float_copy(X))


class Log(DualTransformer):
    """Signed logarithm sign(x) * ln(1 + |x|) of the selected columns; defined for every value.

    Parameters
    ----------
    feature_columns : list of int, default [0]
        Column positions transformed as inputs.
    target_columns : list of int, default [0]
        Column positions transformed as targets; `inverse_transform` maps predictions of
        them back.
    """

    def __init__(self, feature_columns=[0], target_columns=[0]):  # noqa: B006
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Nothing is learnt.

        Parameters
        ----------
        X : ignored
        y : ignored

        Returns
        -------
        Log
            The transformer itself.
        """
        return self

    def __sklearn_is_fitted__(self):
        # Nothing is learnt, so the transformer is ready as soon as it is built.
        return True

    def transform(self, X):
        """A new array with the selected columns transformed and the others copied.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            Floating-point values.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_transform(self, X, _log_forward)

    def inverse_transform(self, X):
        """Map transformed values back: sign(y) * (e^|y| - 1) of every element.

        Parameters
        ----------
        X : ndarray
            Transformed values, such as forecasts of the target columns.

        Returns
        -------
        ndarray
            A new floating-point array of the same shape.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_inverse(X, _log_backward)


class Sqrt(DualTransformer):
    """Square root of the selected columns (negative values give NaN); the inverse squares.

    Parameters
    ----------
    feature_columns : list of int, default [0]
        Column positions transformed as inputs.
    target_columns : list of int, default [0]
        Column positions transformed as targets; `inverse_transform` maps predictions of
        them back.
    """

    def __init__(self, feature_columns=[0], target_columns=[0]):  # noqa: B006
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Nothing is learnt.

        Parameters
        ----------
        X : ignored
        y : ignored

        Returns
        -------
        Sqrt
            The transformer itself.
        """
        return self

    def __sklearn_is_fitted__(self):
        # Nothing is learnt, so the transformer is ready as soon as it is built.
        return True

    def transform(self, X):
        """A new array with the selected columns transformed and the others copied.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            Floating-point values.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_transform(self, X, _sqrt_forward)

    def inverse_transform(self, X):
        """Map transformed values back: y^2 of every element.

        Parameters
        ----------
        X : ndarray
            Transformed values, such as forecasts of the target columns.

        Returns
        -------
        ndarray
            A new floating-point array of the same shape.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_inverse(X, _sqrt_backward)


class Reciprocal(DualTransformer):
    """1 / (x + 1) of the selected columns; the inverse is 1 / y - 1.

    Parameters
    ----------
    feature_columns : list of int, default [0]
        Column positions transformed as inputs.
    target_columns : list of int, default [0]
        Column positions transformed as targets; `inverse_transform` maps predictions of
        them back.
    """

    def __init__(self, feature_columns=[0], target_columns=[0]):  # noqa: B006
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Nothing is learnt.

        Parameters
        ----------
        X : ignored
        y : ignored

        Returns
        -------
        Reciprocal
            The transformer itself.
        """
        return self

    def __sklearn_is_fitted__(self):
        # Nothing is learnt, so the transformer is ready as soon as it is built.
        return True

    def transform(self, X):
        """A new array with the selected columns transformed and the others copied.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            Floating-point values.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_transform(self, X, _reciprocal_forward)

    def inverse_transform(self, X):
        """Map transformed values back: 1 / y - 1 of every element.

        Parameters
        ----------
        X : ndarray
            Transformed values, such as forecasts of the target columns.

        Returns
        -------
        ndarray
            A new floating-point array of the same shape.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_inverse(X, _reciprocal_backward)


# The mean-based transformers share these three steps; each class names its operation,
# its neutral mean and whether the signed logarithm follows the mean step.
def _mean_fit(est, X, neutral):
    _validate(X, est)
    est.clm_index_ = _selected_columns(est.feature_columns, est.target_columns)
    X = np.asarray(X)
    means = np.mean(X[:, est.clm_index_], axis=0)
    mean_clm = np.full(X.shape[1], neutral, dtype=np.float64)
    mean_clm[est.clm_index_] = means
    est.mean_clm_ = mean_clm
    record_n_features(est, X)
    return est


def _mean_forward(est, X, operation, with_log):
    check_is_fitted(est, "mean_clm_")
    _validate(X, est)
    # the means are stored by column position: another column layout would shift them
    check_n_features(est, X)
    out = _float_copy(X)
    cols = est.clm_index_
    out[:, cols] = _mean_transform(out[:, cols], operation, est.mean_clm_[cols].copy())
    if with_log:
        return _map_columns(out, cols, _get_log_transform)
    return out


def _mean_inverse(est, X, operation, with_log):
    check_is_fitted(est, "mean_clm_")
    _validate(X)
    values = _get_inv_log_transform(X) if with_log else X
    return _inv_mean_transform(values, est.mean_clm_, est.target_columns, operation)


class _MeanTransformer(DualTransformer):
    """Selected columns measured against their training means; subclasses name the operation,
    the neutral value kept for unselected columns and whether a signed logarithm follows."""

    _operation = "division"
    _neutral_mean = 1.0
    _with_log = False

    def __init__(self, feature_columns=[0], target_columns=[0]):  # noqa: B006
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        return _mean_fit(self, X, self._neutral_mean)

    def transform(self, X):
        return _mean_forward(self, X, self._operation, self._with_log)

    def inverse_transform(self, X):
        return _mean_inverse(self, X, self._operation, self._with_log)


class MeanDivision(_MeanTransformer):
    """Selected columns divided by their training means (a zero mean counts as 1)."""

    _operation = "division"
    _neutral_mean = 1.0
    _with_log = False


class MeanSubtraction(_MeanTransformer):
    """Selected columns minus their training means."""

    _operation = "substraction"
    _neutral_mean = 0.0
    _with_log = False


class MeanDivisionLog(_MeanTransformer):
    """Signed logarithm of the selected columns divided by their training means."""

    _operation = "division"
    _neutral_mean = 1.0
    _with_log = True


class MeanSubtractionLog(_MeanTransformer):
    """Signed logarithm of the selected columns minus their training means."""

    _operation = "substraction"
    _neutral_mean = 0.0
    _with_log = True


class Anscombe(DualTransformer):
    """Anscombe transform 2 * sqrt(x + 3/8) of the selected columns; inverse y^2 / 4 - 3/8.

    Parameters
    ----------
    feature_columns : list of int, default [0]
        Column positions transformed as inputs.
    target_columns : list of int, default [0]
        Column positions transformed as targets; `inverse_transform` maps predictions of
        them back.
    """

    def __init__(self, feature_columns=[0], target_columns=[0]):  # noqa: B006
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Nothing is learnt.

        Parameters
        ----------
        X : ignored
        y : ignored

        Returns
        -------
        Anscombe
            The transformer itself.
        """
        return self

    def __sklearn_is_fitted__(self):
        # Nothing is learnt, so the transformer is ready as soon as it is built.
        return True

    def transform(self, X):
        """A new array with the selected columns transformed and the others copied.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            Floating-point values.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_transform(self, X, _anscombe_forward)

    def inverse_transform(self, X):
        """Map transformed values back: y^2 / 4 - 3/8 of every element.

        Parameters
        ----------
        X : ndarray
            Transformed values, such as forecasts of the target columns.

        Returns
        -------
        ndarray
            A new floating-point array of the same shape.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_inverse(X, _anscombe_backward)


class Fisher(DualTransformer):
    """Fisher z transform artanh of the selected columns, clipped to +-0.99999999; inverse tanh.

    The inverse applies tanh to every element of its input, whatever the column lists hold.

    Parameters
    ----------
    feature_columns : list of int, default [0]
        Column positions transformed as inputs.
    target_columns : list of int, default [0]
        Column positions transformed as targets; `inverse_transform` maps predictions of
        them back.
    """

    def __init__(self, feature_columns=[0], target_columns=[0]):  # noqa: B006
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Nothing is learnt.

        Parameters
        ----------
        X : ignored
        y : ignored

        Returns
        -------
        Fisher
            The transformer itself.
        """
        return self

    def __sklearn_is_fitted__(self):
        # Nothing is learnt, so the transformer is ready as soon as it is built.
        return True

    def transform(self, X):
        """A new array with the selected columns transformed and the others copied.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            Floating-point values.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_transform(self, X, _fisher_forward)

    def inverse_transform(self, X):
        """Map transformed values back: tanh(y) of every element.

        Parameters
        ----------
        X : ndarray
            Transformed values, such as forecasts of the target columns.

        Returns
        -------
        ndarray
            A new floating-point array of the same shape.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        return _pointwise_inverse(X, np.tanh)


class TSMinMaxScaler(DualTransformer):
    """Reversed min-max scaling of the selected columns onto [0, 1].

    A value v of column c becomes (max_c - v) / (max_c - min_c): the training maximum maps to
    0 and the training minimum to 1. The reversed orientation is deliberate and is what the
    inverse expects; a column constant in training has scale 1 and becomes max_c - v.
    ``inverse_transform`` takes predictions of the target columns only, as consecutive blocks
    of ``len(target_columns)`` columns (one block per predicted step).

    Parameters
    ----------
    feature_columns : list of int, default [0]
        Column positions scaled as inputs.
    target_columns : list of int, default [0]
        Column positions scaled as targets.
    """

    def __init__(self, feature_columns=[0], target_columns=[0]):  # noqa: B006
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learn the minimum and maximum of each selected column.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series array.
        y : ignored

        Returns
        -------
        TSMinMaxScaler
            The fitted scaler (`min_clm_`, `max_clm_`, `scale_factor_`, `clm_index_`).

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        """
        _validate(X, self)
        self.clm_index_ = _selected_columns(self.feature_columns, self.target_columns)
        X = np.asarray(X)
        n = X.shape[1]
        min_clm = np.ones(n, dtype=np.float64)
        max_clm = np.ones(n, dtype=np.float64)
        min_clm[self.clm_index_] = np.min(X[:, self.clm_index_], axis=0)
        max_clm[self.clm_index_] = np.max(X[:, self.clm_index_], axis=0)
        self.min_clm_ = min_clm
        self.max_clm_ = max_clm
        scale = max_clm - min_clm
        scale[scale == 0] = 1.0
        self.scale_factor_ = scale
        record_n_features(self, X)
        return self

    def transform(self, X):
        """A new array with the selected columns scaled to (max_c - v) / (max_c - min_c).

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array with the training columns; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            Floating-point values; training values land in [0, 1].

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        """
        check_is_fitted(self, "scale_factor_")
        check_is_fitted(self, "max_clm_")
        _validate(X, self)
        check_n_features(self, X)
        out = _float_copy(X)
        cols = self.clm_index_
        out[:, cols] = _min_max_scaling(out[:, cols], self.max_clm_[cols], self.scale_factor_[cols])
        return out

    def inverse_transform(self, X):
        """Map scaled predictions of the target columns back to the series' units.

        Parameters
        ----------
        X : ndarray of shape (n_rows, k * len(target_columns))
            Consecutive blocks of the target columns, one block per predicted step.

        Returns
        -------
        ndarray
            max_c - y (max_c - min_c) for every entry of target column c.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        """
        check_is_fitted(self, "scale_factor_")
        check_is_fitted(self, "max_clm_")
        _validate(X)
        return _inv_min_max_scaling(X, self.max_clm_, self.scale_factor_, self.target_columns)


class TSStandardScaler(DualTransformer):
    """Standardises the selected columns with scikit-learn's ``StandardScaler``.

    ``inverse_transform`` takes one column per entry of ``clm_index_``, in that order (the
    distinct feature columns followed by the remaining target columns): there is no column
    selection and no repetition over predicted steps, unlike ``TSMinMaxScaler``, and an array
    of another width is refused. The forecasting pipeline maps its predictions back through a
    road of its own, which reads them as consecutive blocks of ``len(target_columns)`` columns
    (one block per predicted step) and each column with its target column's mean and spread.

    Parameters
    ----------
    feature_columns : list of int, default [0]
        Column positions standardised as inputs.
    target_columns : list of int, default [0]
        Column positions standardised as targets.
    """

    def __init__(self, feature_columns=[0], target_columns=[0]):  # noqa: B006
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learn the mean and standard deviation of each selected column.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series array.
        y : ignored

        Returns
        -------
        TSStandardScaler
            The fitted scaler (`scaler_`, `clm_index_`).

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        """
        _validate(X, self)
        self.clm_index_ = _selected_columns(self.feature_columns, self.target_columns)
        self.scaler_ = StandardScaler().fit(np.asarray(X)[:, self.clm_index_])
        record_n_features(self, X)
        return self

    def transform(self, X):
        """A new array with the selected columns standardised, (v - mean) / std.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array with the training columns; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            Floating-point values, the selected columns in standard deviations from the mean.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        """
        check_is_fitted(self, "scaler_")
        _validate(X, self)
        check_n_features(self, X)
        out = _float_copy(X)
        cols = self.clm_index_
        out[:, cols] = self.scaler_.transform(X=out[:, cols])
        return out

    def inverse_transform(self, X):
        """Map standardised values back to the series' units.

        Parameters
        ----------
        X : ndarray of shape (n_rows, len(clm_index_))
            One column per entry of `clm_index_`, in that order.

        Returns
        -------
        ndarray
            v std + mean per column.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        ValueError
            When X holds NaN or infinity, or has another number of columns than `clm_index_`
            has entries.
        """
        check_is_fitted(self, "scaler_")
        _validate(X)
        shape = getattr(X, "shape", None)
        if shape is None:
            shape = np.shape(X)
        if len(shape) == 2 and shape[1] != len(self.clm_index_):
            raise ValueError(
                "X has %d columns, but TSStandardScaler.inverse_transform takes one column per entry of "
                "clm_index_=%r (%d), in that order: pass the scaled columns %r of the transformed table, "
                "e.g. inverse_transform(transform(X)[:, scaler.clm_index_])"
                % (shape[1], list(self.clm_index_), len(self.clm_index_), list(self.clm_index_))
            )
        return self.scaler_.inverse_transform(X)

    def _inverse_target_blocks(self, X):
        """Scaled predictions of the target columns back to the series' units: X holds
        consecutive blocks of ``len(target_columns)`` columns, one block per predicted step,
        block k holding every target column, in the order of `target_columns`, for step k (a
        one-dimensional X is one row). Every entry is mapped back with the mean and spread of
        its target column. The forecasting pipeline inverts its predictions through this, at
        every width."""
        check_is_fitted(self, "scaler_")
        _validate(X)
        targets = list(self.target_columns)
        missing = [c for c in targets if c not in self.clm_index_]
        if not targets or missing:
            raise ValueError(
                "target_columns=%r: the scaler was fitted on the columns %r and has no statistics "
                "for %r; fit it again with the target columns it is to map back"
                % (self.target_columns, list(self.clm_index_), missing)
            )
        out = _float_copy(X)
        if out.ndim == 1:
            out = out.reshape(1, -1)
        k = len(targets)
        if out.shape[1] % k:
            raise ValueError(
                "X has %d columns, which is not a whole number of blocks of the %d target column(s) "
                "%r: pass predictions of the target columns, one block of %d column(s) per "
                "predicted step" % (out.shape[1], k, targets, k)
            )
        positions = [self.clm_index_.index(c) for c in targets]
        mean = np.tile(np.asarray(self.scaler_.mean_)[positions], out.shape[1] // k)
        scale = np.tile(np.asarray(self.scaler_.scale_)[positions], out.shape[1] // k)
        return out * scale + mean


class XYScaler(DualTransformer):
    """Base scaler to scale both X and Y."""

    def __init__(self, base_scaler):
        self.base_scaler = base_scaler

    def fit(self, X, y):
        _validate(X)
        self.X_scaler_ = copy.deepcopy(self.base_scaler)
        self.y_scaler_ = copy.deepcopy(self.base_scaler)
        self.X_scaler_.fit(X)
        self.y_scaler_.fit(y)
        return self

    def transform(self, X, y=None):
        _validate(X)
        scaled_X = self.X_scaler_.transform(X)
        if y is None:
            return scaled_X, None
        return scaled_X, self.y_scaler_.transform(y)

    def fit_transform(self, X, y, **fit_params):
        return self.fit(X, y, **fit_params).transform(X, y)

    def inverse_transform(self, X):
        _validate(X)
        return self.y_scaler_.inverse_transform(X)


class MinMaxXYScaler(XYScaler):
    """XY Scaler to scale both X and Y using sklearn MinMaxScaler"""

    def __init__(self):
        super().__init__(base_scaler=MinMaxScaler())


class StandardXYScaler(XYScaler):
    """XY Scaler to scale both X and Y using sklearn StandardScaler"""

    def __init__(self):
        super().__init__(base_scaler=StandardScaler())


class DataStationarizer(StateSpaceTransformer):
    """Makes the selected columns stationary by detrending, differencing or both.

    ``fit`` tests each selected column with the augmented Dickey-Fuller test and the KPSS test
    (both with constant and linear trend), corrects all p-values together with the
    Benjamini-Yekutieli procedure at false discovery rate ``alpha``, and stores per column
    ["Differentiate"], ["Detrend"] or ["Detrend", "Differentiate"]. ``transform`` applies the
    decisions to the training history followed by the new rows, so the line of a detrended
    column is fitted over both and the first difference of the first new row uses the last
    training row; it returns as many rows as it was given. There is no inverse.

    Parameters
    ----------
    feature_columns : list of int, default [0]
        Column positions tested and transformed.
    target_columns : list of int, default [0]
        Further column positions tested and transformed.
    skip_record : int, default 0
        Trailing records (rows) left out of the least-squares line fit; the line is still
        subtracted from every record.
    alpha : float, default 0.05
        False discovery rate of the joint correction of the test p-values, between 0 and 1.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], skip_record=0, alpha=0.05):  # noqa: B006
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.skip_record = skip_record
        self.alpha = alpha

    def _conclude_adf_and_kpss_results(self, adf_reject, kpss_reject):
        if adf_reject and kpss_reject:
            return ["Differentiate"]
        if adf_reject and not kpss_reject:
            return ["Detrend"]
        if not adf_reject and kpss_reject:
            return ["Differentiate"]
        return ["Detrend", "Differentiate"]

    def fit(self, X, y=None):
        """Test each selected column and store its decision.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series array, oldest first; kept as `trainX_`.
        y : ignored

        Returns
        -------
        DataStationarizer
            The fitted transformer (`clm_index_`, `clm_decisions_`, `trainX_`).

        Raises
        ------
        ValueError
            When the selected columns hold NaN or infinity or are empty, or a column is too short
            for the tests.
        """
        cols = _selected_columns(self.feature_columns, self.target_columns)
        X = np.asarray(require_two_dimensional(X, self))
        check_array(X[:, cols], accept_sparse=True, dtype=None, ensure_2d=False)
        self.trainX_ = X.copy()
        adf_results, kpss_results, tested = [], [], []
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for c in cols:
                series = np.array(X[:, c])
                adf_res = adfuller(series, regression="ct")
                try:
                    kpss_res = kpss(series, regression="ct")
                except ValueError:
                    kpss_res = (0, 1, 0, {})
                adf_results.append(adf_res)
                kpss_results.append(kpss_res)
                tested.append(c)
        pvals = [r[1] for r in adf_results] + [r[1] for r in kpss_results]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            reject = multipletests(pvals=pvals, alpha=self.alpha, method="fdr_by", is_sorted=False)[0]
        m = len(tested)
        adf_reject, kpss_reject = reject[:m], reject[m:]
        self.clm_decisions_ = []
        self.clm_index_ = []
        for i, c in enumerate(tested):
            self.clm_decisions_.append(
                self._conclude_adf_and_kpss_results(adf_reject=adf_reject[i], kpss_reject=kpss_reject[i])
            )
            self.clm_index_.append(c)
        # recorded for scikit-learn's tools; a table of another width is refused at transform
        # when it is joined to the training rows
        record_n_features(self, X)
        return self

    def _transform(self, X, y=None):
        out = _float_copy(X)
        kept = []
        for c, decision in zip(self.clm_index_, self.clm_decisions_):
            col = out[:, c].copy()
            n = col.shape[0]
            if "Detrend" in decision:
                if self.skip_record >= n:
                    raise Exception(_SKIP_RECORD_ERROR)
                m = n - self.skip_record
                design = np.vander(np.arange(m, dtype=np.float64), 2)
                coef = np.linalg.pinv(design) @ col[:m]
                if self.skip_record > 0:
                    design = np.vander(np.arange(n, dtype=np.float64), 2)
                col = col - design @ coef
            if "Differentiate" in decision:
                col = diff(col, k_diff=1)
            kept.append((c, col))
        if not kept:
            return out
        min_len = min(col.shape[0] for _, col in kept)
        out = out[out.shape[0] - min_len:]
        for c, col in kept:
            out[:, c] = col[col.shape[0] - min_len:]
        return out

    def fit_transform(self, X, y, **fit_params):
        """`fit` on X, then the decisions applied to X itself.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series array.
        y : ignored
        **fit_params : ignored

        Returns
        -------
        ndarray
            Floating-point rows; a differenced column drops the first row, so the result has one
            row fewer than X when any column is differenced.

        Raises
        ------
        ValueError
            As `fit`.
        Exception
            When `skip_record` is not smaller than the number of rows.
        """
        self.fit(X, y)
        return self._transform(X)

    def transform(self, X, is_lookback_appended=False, lookback_win=0):
        """Apply the stored decisions to the training history followed by the new rows.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            New rows, oldest first.
        is_lookback_appended : bool, default False
            Whether the first `lookback_win` rows of X are training rows put in front (they are
            left out, since the history already holds them).
        lookback_win : int, default 0
            Number of such rows; positive when `is_lookback_appended`.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            The transformed new rows, floating-point.

        Raises
        ------
        ValueError
            When the selected columns hold NaN or infinity, or `is_lookback_appended` comes with
            a `lookback_win` that is not positive.
        Exception
            When `skip_record` is not smaller than the number of rows.
        """
        cols = _selected_columns(self.feature_columns, self.target_columns)
        X = np.asarray(require_two_dimensional(X, self))
        check_array(X[:, cols], accept_sparse=True, dtype=None, ensure_2d=False)
        if is_lookback_appended:
            if not lookback_win > 0:
                raise ValueError("value of lookback_win > 0")
            history = np.concatenate([self.trainX_, X[lookback_win:]])
        else:
            history = np.concatenate([self.trainX_, X])
        result = self._transform(history)
        r = X.shape[0]
        return result[max(result.shape[0] - r, 0):]


class TargetColumnsSelector(BaseEstimator):
    """Cuts a two-dimensional array down to its ``target_columns``, in list order.

    Parameters
    ----------
    target_columns : list of int, default [0]
        Column positions kept.
    """

    def __init__(self, target_columns=[0]):  # noqa: B006
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Nothing is learnt.

        Parameters
        ----------
        X : ignored
        y : ignored

        Returns
        -------
        TargetColumnsSelector
            The selector itself.
        """
        return self

    def __sklearn_is_fitted__(self):
        # Nothing is learnt, so the transformer is ready as soon as it is built.
        return True

    def transform(self, X):
        """The target columns of X.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array.

        Returns
        -------
        ndarray of shape (n_rows, len(target_columns))
            The columns in the order of `target_columns`.

        Raises
        ------
        IndexError
            When a target column is out of range, or X is not two-dimensional.
        """
        require_two_dimensional(X, self)
        return X[:, self.target_columns]


class SoftPlus(DualTransformer):
    """Inverse soft-plus ln(e^x - 1) of every column; the inverse is soft-plus ln(e^x + 1).

    Computed literally: 0 gives -inf, negative values NaN, and values above ln of the largest
    double overflow to +inf.
    """

    def fit(self, X, y=None):
        """Nothing is learnt.

        Parameters
        ----------
        X : ignored
        y : ignored

        Returns
        -------
        SoftPlus
            The transformer itself.
        """
        return self

    def __sklearn_is_fitted__(self):
        # Nothing is learnt, so the transformer is ready as soon as it is built.
        return True

    def transform(self, X):
        """A new array with every column transformed and the others copied.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            Floating-point values.

        Raises
        ------
        ValueError
            When X holds NaN or infinity, is empty or has more than two dimensions.
        TypeError
            When X is sparse.
        """
        _validate(X, self)
        n_cols = np.shape(X)[1]
        return _map_columns(X, list(range(n_cols)), lambda v: np.log(np.exp(v) - 1))

    def inverse_transform(self, X):
        """Map transformed values back: ln(e^y + 1) of every element.

        Parameters
        ----------
        X : ndarray
            Transformed values, such as forecasts of the target columns.

        Returns
        -------
        ndarray
            A new floating-point array of the same shape.

        Raises
        ------
        TypeError
            When X is sparse.
        """
        n_cols = np.shape(require_two_dimensional(X, self))[1]
        return _map_columns(X, list(range(n_cols)), lambda v: np.log(np.exp(v) + 1))
