"""Window transformers: lookback windows of a series turned into supervised rows.

`TimeTensorTransformer` is the base of every window transformer of this module. It holds the
window parameters, validates them against the data at `fit`, and cuts a series into the window
tensor (one block of lookback rows per window), the aligned target rows and the look-ahead rows.
Subclasses either summarise the window tensor (window feature transformers) or lay the windows
out as flat sample rows:

- `Flatten`: one sample row per window, all feature columns of the window side by side, with
  per-column window lengths or lag lists and look-ahead columns appended.
- `LocalizedFlatten`, `NormalizedFlatten`: one row per window and variable (window-major,
  variable-minor), raw or scaled by the row's own mean and deviation.
- `DifferenceFlatten`, `DifferenceNormalizedFlatten`: the same rows as first differences, with
  targets as changes from the window's last level (and scaled, for the second).
- `LocalizedFlattenX`, `NormalizedFlattenX`, `DifferenceFlattenX`: a per-variable transformer for
  the target columns joined with a `Flatten` of the other (exogenous) columns.

All windows, layouts, scalings and differences are computed by the C++ kernels of
``quilta_ts_libs._kernels.window``; this module holds the classes, their parameter handling and
their messages.

Notes for subclasses of `TimeTensorTransformer`
-----------------------------------------------
- ``transform`` returns ``n_transform(X, y)``: (window tensor, target array, look-ahead array);
  objects restored without ``skip_observation`` use ``o_transform`` and get only the first two.
- ``_window_plan(X)`` runs the same checks as ``n_transform`` and returns a `_WindowPlan`, whose
  methods cut only the parts a subclass needs (windows, targets, look-ahead rows, or the raw
  kernel matrix and window geometry for a kernel of its own).
- A subclass may set ``lookback_win_min`` / ``pred_win_min``; ``_check_window_params`` then
  refuses a largest lookback or ``pred_win`` that is not strictly above them.
"""

import numbers
import operator
from quilta_ts_libs.utils.cores import usable_cpu_count as cpu_count
from typing import List, Optional

import numpy as np
import pandas as pd
from joblib import Parallel, delayed  # noqa: F401  (the feature engine's task pool)
from scipy import sparse
from sklearn.utils import check_random_state
from sklearn.utils.validation import check_array, check_is_fitted

from quilta_ts_libs._kernels import window as _kernels
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.estimators.utils._lookback import get_max_lookback
from quilta_ts_libs.vorn.transformers.feature_engineering.base import (
    DataTransformer,
    TargetTransformer,
)
from quilta_ts_libs.vorn.transformers.feature_engineering.timeseries.feature_lookup import (  # noqa: F401
    mapper,  # the feature engine's name lookup
)
from quilta_ts_libs.vorn.transformers.preprocessing._window_feature_engine import (
    _custom_feature_row,
    _window_feature_row,
    _window_features,
)


_SHARED_HELP = """Prepare the data to be consumed by the model either for training or testing.

    X is a series array (rows are time steps in order, columns are variables) or a table of
    the same layout. Each window takes a look-back window of past rows of the feature columns
    and a look-ahead window of the next `pred_win` rows of the target columns; `transform`
    returns the lists of input windows and target windows as two arrays of rows.
"""


def _coded(message_id, *args):
    return Messages.get_message(*args, message_id=message_id)


def _column_positions(columns, n_cols):
    """Column list as int64 positions in 0 ... n_cols - 1 (negative ones count from the end)."""
    positions = np.array([operator.index(c) for c in columns], dtype=np.int64)
    positions = np.where(positions < 0, positions + n_cols, positions)
    outside = (positions < 0) | (positions >= n_cols)
    if outside.any():
        bad = [c for c, o in zip(columns, outside) if o]
        raise IndexError(f"column index {bad[0]} is out of bounds for data with {n_cols} columns")
    return positions


class _WindowPlan:
    """The windows of one validated array: geometry and the gathering of their blocks.

    The used columns are converted once into a contiguous float64 matrix ``x`` for the kernels
    (a float64 C-ordered input is used as it is); ``features``, ``target_cols`` and
    ``look_ahead_cols`` are positions in ``x``. Window k (k = 0 ... n_windows - 1) has the anchor
    row ``first_anchor + k``: it covers the ``lookback`` rows before the anchor, and its
    prediction window starts at the anchor. ``dtype`` is the element type results keep: the
    input's for numeric input, float64 for object (or other non-numeric) input.

    Integers beyond 2**53 in magnitude have no exact float64 form. For such input the kernels
    gather the positions of the values (``_positions``, exact in float64) and the values are
    then taken from the integer matrix ``_exact``, so windows and targets keep every digit.
    """

    def __init__(self, X, feature_cols, target_cols, look_ahead_cols, lookback, pred_win, skip):
        n_rows, n_cols = X.shape
        lists = [_column_positions(c, n_cols) for c in (feature_cols, target_cols, look_ahead_cols)]
        self.dtype = X.dtype if X.dtype.kind in "biuf" else np.dtype(np.float64)
        self._exact = self._positions = None
        if X.dtype == np.float64 and X.flags.c_contiguous:
            self.x = X
        else:
            used = np.unique(np.concatenate(lists))
            values = X[:, used]
            self.x = np.ascontiguousarray(values, dtype=np.float64)
            lists = [np.searchsorted(used, c).astype(np.int64) for c in lists]
            if _beyond_float64(values):
                self._exact = np.ascontiguousarray(values)
                self._positions = np.arange(values.size, dtype=np.float64).reshape(values.shape)
        self.features, self.target_cols, self.look_ahead_cols = lists
        self.n_rows = n_rows
        self.skip = operator.index(skip)
        self.flat = lookback <= -1
        if self.flat:
            return
        self.lookback = operator.index(lookback)
        self.pred_win = operator.index(pred_win)
        if self.pred_win < 0:
            raise ValueError(f"pred_win must be 0 or more, got {pred_win}")
        self.first_anchor = self.lookback + self.skip
        self.n_windows = n_rows - self.pred_win - self.lookback - self.skip + 1

    @property
    def exact(self):
        """Whether the input holds integers that float64 cannot represent exactly."""
        return self._exact is not None

    def cast(self, values):
        """`values` (float64) in the element type of the input."""
        return values if self.dtype == np.float64 else values.astype(self.dtype)

    def _layout(self, kernel, *args):
        """`kernel` (a gathering kernel) applied to the matrix, in the input's element type."""
        if self._exact is None:
            return self.cast(kernel(self.x, *args))
        positions = kernel(self._positions, *args).astype(np.intp)
        return self._exact.ravel()[positions]

    def _blocks(self, columns, first_anchor, count, offset, block_len):
        return self._layout(
            _kernels.gather_blocks, columns, first_anchor, count, offset, block_len
        )

    def windows(self):
        """Window tensor, (n_windows, lookback, len(features)), oldest row first."""
        return self._blocks(
            self.features, self.first_anchor, self.n_windows, -self.lookback, self.lookback
        )

    def targets(self):
        """Target rows: (n_windows, pred_win, |T|) when pred_win > 1, else (n_windows, |T|)
        holding row anchor + pred_win - 1 (the window's own last row when pred_win is 0)."""
        if self.pred_win > 1:
            return self._blocks(self.target_cols, self.first_anchor, self.n_windows, 0,
                                self.pred_win)
        blocks = self._blocks(
            self.target_cols, self.first_anchor, self.n_windows, self.pred_win - 1, 1
        )
        return blocks.reshape(self.n_windows, len(self.target_cols))

    def look_ahead(self):
        """Look-ahead rows, (n_windows, pred_win, |A|); an empty float64 array without columns."""
        if len(self.look_ahead_cols) == 0:
            return np.array([], dtype=np.float64)
        return self._blocks(
            self.look_ahead_cols, self.first_anchor, self.n_windows, 0, self.pred_win
        )

    def flat_features(self):
        """No-window mode: rows skip ... n-1 of the feature columns, read row by row."""
        count = max(self.n_rows - self.skip, 0)
        return self._blocks(self.features, self.skip, count, 0, 1).reshape(-1)

    def per_variable(self, columns, offset, block_len):
        """One row of `block_len` values per (window, column) pair, window-major (float64)."""
        return _kernels.per_variable_rows(
            self.x, columns, self.first_anchor, self.n_windows, offset, block_len
        )

    def per_variable_values(self, columns, offset, block_len):
        """`per_variable`, in the input's element type."""
        return self._layout(
            _kernels.per_variable_rows, columns, self.first_anchor, self.n_windows, offset,
            block_len,
        )


_FLOAT64_EXACT = 2**53


def _beyond_float64(values):
    """Whether an integer array holds a value that float64 cannot represent exactly."""
    if values.dtype.kind not in "iu" or values.size == 0:
        return False
    return bool(values.max() > _FLOAT64_EXACT or (values.dtype.kind == "i"
                                                  and values.min() < -_FLOAT64_EXACT))


def _flat_width(lookback_win, n_features):
    """Width of a flattened window row: lookback × columns, or the summed entry widths of a
    per-column list (an entry that is a list of lags contributes one value per lag)."""
    if isinstance(lookback_win, list):
        return sum(len(e) if isinstance(e, list) else e for e in lookback_win)
    return lookback_win * n_features


def _steps_width(pred_win, n_cols):
    """Values per row of a flat sequence shaped by `_rows_of_steps`."""
    if pred_win == 1:
        return max(1, n_cols)
    if n_cols == 1:
        return pred_win
    return pred_win * n_cols


def _rows_of_steps(block, pred_win, n_cols):
    """Flat-sequence shaping of target or look-ahead values: one column for a single step of at
    most one column, otherwise rows of n_cols, pred_win or pred_win × n_cols values."""
    return block.reshape(-1, _steps_width(pred_win, n_cols))


def _require_whole_target_rows(plan, pred_win, lookback_win, lookback):
    """Refuse a no-window sequence whose values do not fill whole target rows, naming the
    count, the row width and what would fit (`lookback`: the largest lookback, -1 or less)."""
    n_targets, n_features = len(plan.target_cols), len(plan.features)
    width = _steps_width(pred_win, n_targets)
    rows = plan.n_rows - plan.skip
    count = rows * n_features
    if width > 0 and count % width == 0:
        return

    def cols(n, kind):
        return f"{n} {kind} column" + ("" if n == 1 else "s")

    told = (
        f"lookback_win={lookback_win!r} (no windowing) makes the {count} values of "
        f"{cols(n_features, 'feature')} over {rows} rows (from skip_observation={plan.skip} on) "
        f"the targets, in rows of pred_win={pred_win!r} × {cols(n_targets, 'target')} = "
        f"{width} values"
    )
    if width == 0:
        raise ValueError(f"{told}: give at least one target column, or pred_win=1")
    # horizons the row count allows (the span check: lookback + pred_win + skip <= rows)
    longest = min(count // max(1, n_targets), plan.n_rows - plan.skip - lookback)
    fitting = [p for p in range(1, longest + 1) if count % _steps_width(p, n_targets) == 0]
    if fitting:
        shown = ", ".join(map(str, fitting[:8])) + (", ..." if len(fitting) > 8 else "")
        advice = f"give pred_win as one of {shown}, or "
    else:
        advice = ""
    raise ValueError(
        f"{told}, and {count} is not a multiple of {width}: {advice}give a row count (after "
        f"skip_observation) that makes the value count a multiple of {width}"
    )


def _window_rows(block, pred_win, n_cols):
    """Windowed target or look-ahead block laid out one row per window, step-major."""
    if pred_win == 1 and n_cols <= 1:
        return block.reshape(-1, 1)
    return block.reshape(block.shape[0], -1)


def _prediction_rows(y, pred_win):
    """Predictions as rows: one column when pred_win is 1, else rows of pred_win values."""
    y = np.asarray(y)
    return y.reshape(-1, 1) if pred_win == 1 else y.reshape(-1, pred_win)


def _require_matching_columns(transformer):
    """Feature and target columns of a per-variable transformer must be equal element by element."""

    def _check_col_index(feature_col_index, target_col_index):
        for i in range(len(feature_col_index)):
            if feature_col_index[i] != target_col_index[i]:
                return True
        return False

    features, targets = transformer.feature_col_index, transformer.target_col_index
    if (
        len(features) != len(targets)
        or set(features) != set(targets)
        or _check_col_index(features, targets)
    ):
        raise Exception(_coded("QUILTATSLIBS0035E"))


class TimeTensorTransformer(DataTransformer):
    """Cuts a series into lookback windows of the feature columns with aligned targets.

    Parameters
    ----------
    feature_col_index : sequence of int
        Columns cut into windows, in this order (last axis of the window tensor).
    target_col_index : sequence of int
        Columns whose values on the rows after each window are its targets.
    look_ahead_fcol_index : list of int or None
        Columns whose values on the rows after each window are delivered with it (known in
        advance). None means none (a new empty list per instance).
    lookback_win : int or list
        Rows per window; or one entry per feature column, each a window length or a list of
        lags, the window then spanning the largest of them (`get_max_lookback`). -1 or less
        delivers the feature rows flattened instead of windows; 0 is refused.
    pred_win : int
        Rows after each window that form its targets (the horizon).
    skip_observation : int
        Leading rows left out: the first window ends that many rows later.

    Attributes
    ----------
    input_data_dim, output_data_dim : tuple
        Shape descriptors (None, number of feature columns) and
        (None, (lookback_win, number of feature columns)).
    n_features : int
        Column count of the data given to `fit`; its presence marks the fitted state.
        `n_features_` reads the same value (the name the lag-window transformers use).
    n_features_in_ : int
        The same count under scikit-learn's name; `transform` refuses data of another count.
    """

    def __init__(
        self,
        feature_col_index,
        target_col_index,
        look_ahead_fcol_index=None,
        lookback_win=1,
        pred_win=1,
        skip_observation=0,
    ):
        self.feature_col_index = feature_col_index
        self.target_col_index = target_col_index
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.skip_observation = skip_observation
        self.look_ahead_fcol_index = [] if look_ahead_fcol_index is None else look_ahead_fcol_index
        self.input_data_dim = (None, len(feature_col_index))
        self.output_data_dim = (None, (lookback_win, len(feature_col_index)))

    def _check_meta_data(self, data_shape):
        """Refuse missing column lists and data with fewer rows than one window needs."""
        if self.feature_col_index is None:
            raise Exception(_coded("QUILTATSLIBS0027E"))
        if self.target_col_index is None:
            raise Exception(_coded("QUILTATSLIBS0028E"))
        if hasattr(self, "skip_observation"):
            overall_lookback = (
                get_max_lookback(self.lookback_win) + self.pred_win + self.skip_observation
            )
        else:
            overall_lookback = self.lookback_win + self.pred_win
        if overall_lookback > data_shape[0]:
            raise Exception(
                _coded(
                    "QUILTATSLIBS0029E",
                    format(self.lookback_win),
                    format(self.pred_win),
                    format(data_shape[0]),
                )
            )

    def _adjust_indices(
        self, target_columns: Optional[List[int]] = None, feature_columns: Optional[List[int]] = None
    ):
        """Re-point the transformer at new feature and target columns (None: no columns)."""
        self.feature_col_index = [] if feature_columns is None else feature_columns
        self.target_col_index = [] if target_columns is None else target_columns

    def _check_window_params(self):
        """Refuse a lookback list that does not map every feature column, lookback and horizon
        at or below the subclass minimums, a negative skip, and a horizon below one step in
        the no-window mode."""
        if isinstance(self.lookback_win, list) and len(self.lookback_win) != len(
            self.feature_col_index
        ):
            raise Exception("1 or more feature columns should have mapping lookback window")
        if (
            hasattr(self, "lookback_win_min")
            and get_max_lookback(self.lookback_win) <= self.lookback_win_min
        ):
            raise Exception(_coded("QUILTATSLIBS0030E", format(self.lookback_win_min)))
        if hasattr(self, "pred_win_min") and self.pred_win <= self.pred_win_min:
            raise Exception(_coded("QUILTATSLIBS0031E", format(self.pred_win_min)))
        if self.skip_observation < 0:
            raise Exception("skip observation should be greater than 0")
        if (
            not isinstance(self.lookback_win, list)
            and isinstance(self.lookback_win, numbers.Integral)
            and self.lookback_win <= -1
            and isinstance(self.pred_win, numbers.Real)
            and self.pred_win < 1
        ):
            # Without windowing every value is a sample row and the targets are the values
            # taken pred_win steps at a time: no rows of fewer than one step exist.
            raise ValueError(
                f"pred_win={self.pred_win!r} is not valid with lookback_win={self.lookback_win!r} "
                "(no windowing): give pred_win of 1 or more"
            )

    def _apply_custom_transformer_func(self, func_list, values, col_prefix=""):
        """One-row table of the features named in `func_list` of one window column `values`.

        Columns are named `col_prefix` + name, and `col_prefix` + name + "_" + k for the k-th
        value of a feature that returns an array; a name listed again gets ".1", ".2", ... on
        its repeats, so names are unique. (Window feature section below.)
        """
        return _custom_feature_row(func_list, values, col_prefix)

    def _apply_transformer_func(self, df, func_list=None, pd_func_list=None):
        """One-row table of the features of the window table `df`, column after column: the
        features named in `func_list`, then the pandas aggregations of `pd_func_list`, named
        "c<label>_<name>", unique: a name that comes again gets ".1", ".2", ... on its repeats.
        None when `df` has no columns or both lists are None. (Window feature section below.)
        """
        return _window_feature_row(df, func_list, pd_func_list)

    def fit(self, X, y=None):
        """Check the window parameters against X and record its column count.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Series, one row per time step, oldest first.
        y : ignored

        Returns
        -------
        TimeTensorTransformer
            The fitted transformer (`n_features`).

        Raises
        ------
        Exception
            When a column list is missing, X has fewer rows than one window and its horizon
            need, a per-column lookback list does not map every feature column, the lookback or
            horizon is at or below the subclass minimum, or `skip_observation` is negative
            (coded messages).
        ValueError
            When X is not a two-dimensional array.
        """
        self._check_meta_data(X.shape)
        if isinstance(X, pd.DataFrame):
            # As in the transforms: current scikit-learn refuses a table that mixes a timestamp
            # column with numeric ones, while its object array of values passes.
            X = X.values
        if hasattr(self, "skip_observation"):
            self._check_window_params()
            X = check_array(X, accept_sparse=True, dtype=None)
        else:
            X = check_array(X, accept_sparse=True)
        self.n_features = X.shape[1]
        self.n_features_in_ = self.n_features
        return self

    def o_transform(self, X, y=None):
        """Windowing of objects saved without `skip_observation`: integer lookback, no skip,
        no look-ahead. Returns (window tensor, target array)."""
        plan = self._window_plan(X, legacy=True)
        if plan.flat:
            windows = plan.flat_features()
            return windows, windows.copy()
        return plan.windows(), plan.targets()

    def transform(self, X, y=None):
        """The window tensor and targets of X.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Series with the fitted columns, oldest first.
        y : ignored

        Returns
        -------
        windows : ndarray of shape (n_windows, lookback_win, n_feature_columns)
            One window per row i from `lookback_win` + `skip_observation` to n_rows -
            `pred_win`, covering rows i - `lookback_win` to i - 1.
        targets : ndarray of shape (n_windows, pred_win, n_target_columns)
            The next `pred_win` rows of the target columns after each window.
        look_ahead : ndarray, only with look-ahead columns
            Their values over each window's prediction rows.

        Raises
        ------
        ValueError
            When X has another number of columns than at `fit`.
        Exception
            When the lookback window is 0 (coded message).
        """
        if hasattr(self, "skip_observation"):
            return self.n_transform(X, y)
        return self.o_transform(X, y)

    def n_transform(self, X, y=None):
        """Returns (window tensor, target array, look-ahead array) of X; y is ignored.

        Window k covers rows a - L ... a - 1 of the feature columns, a = L + skip_observation + k,
        L the largest lookback; its targets are rows a ... a + pred_win - 1 of the target columns
        (shape (W, pred_win, |T|) for pred_win > 1, else (W, |T|) holding row a + pred_win - 1)
        and its look-ahead rows the same rows of the look-ahead columns (W, pred_win, |A|), or the
        empty float64 array without look-ahead columns. With a lookback of -1 or less the window
        tensor is the feature rows from skip_observation on, flattened, and the targets a copy.
        Numeric results keep the element type of X; object input gives float64.
        """
        plan = self._window_plan(X)
        if plan.flat:
            windows = plan.flat_features()
            return windows, windows.copy(), np.array([], dtype=np.float64)
        return plan.windows(), plan.targets(), plan.look_ahead()

    def __setstate__(self, state):
        super().__setstate__(state)
        if "n_features" not in self.__dict__ and "n_features_" in self.__dict__:
            self.n_features = self.__dict__.pop("n_features_")
        if "n_features" in self.__dict__ and "n_features_in_" not in self.__dict__:
            self.n_features_in_ = self.n_features
        if not hasattr(self, "skip_observation"):
            self.skip_observation = 0
        if not hasattr(self, "look_ahead_fcol_index"):
            self.look_ahead_fcol_index = []

    @property
    def n_features_(self):
        """Column count recorded by `fit` (the name the lag-window transformers use)."""
        return self.n_features

    def __sklearn_is_fitted__(self):
        return hasattr(self, "n_features")

    def _window_plan(self, X, legacy=False):
        """Validate X as `n_transform` (or, with `legacy`, `o_transform`) does and return the
        `_WindowPlan` of its windows."""
        self._check_meta_data(X.shape)
        if isinstance(X, pd.DataFrame):
            X = X.values
        if legacy:
            X = check_array(X, accept_sparse=True)
        else:
            X = check_array(X, accept_sparse=True, dtype=None)
        check_is_fitted(self, "n_features")
        if X.shape[1] != self.n_features:
            raise ValueError(_coded("QUILTATSLIBS0032E"))
        if sparse.issparse(X):
            X = X.toarray()
        if legacy:
            lookback, skip, look_ahead = self.lookback_win, 0, []
        else:
            lookback = get_max_lookback(self.lookback_win)
            skip, look_ahead = self.skip_observation, self.look_ahead_fcol_index
        if not (lookback > 0 or lookback <= -1):
            raise Exception(_coded("QUILTATSLIBS0033E", format(self.lookback_win)))
        return _WindowPlan(
            X, self.feature_col_index, self.target_col_index, look_ahead, lookback,
            self.pred_win, skip,
        )


class Flatten(TimeTensorTransformer):
    """Prepare the data to be consumed by the model either for training or testing.

    This utility support univariate, multi-variate, single-step and multi-step functionality.

    `transform` returns one sample row per window and its target row. With an integer
    `lookback_win` L the sample row holds the window's L rows of the feature columns, oldest
    first, column by column within a row. With a per-column list, each feature column
    contributes its own part, in the order of `feature_col_index`: an integer entry e gives its
    last e values, oldest first; a list of lags (l1, ..., lm) gives the values l1, ..., lm rows
    before the first target row. The values of the look-ahead columns over the prediction
    window are appended, step by step. Target rows hold the next `pred_win` values of the target
    columns, step by step. A lookback of -1 or less makes every feature value a sample row.

    Targets are raw values: `Flatten` is not a target transformer and has no
    `inverse_transform`.

    Parameters
    ----------
    feature_col_index : sequence of int
        Columns cut into windows.
    target_col_index : sequence of int
        Columns whose next `pred_win` values are each window's targets.
    look_ahead_fcol_index : list of int or None
        Columns known in advance, whose values over the prediction rows are appended.
    lookback_win : int or list, default 1
        Rows per window, or one entry per feature column (a length or a list of lags).
    pred_win : int, default 1
        Rows after each window forming its targets.
    skip_observation : int, default 0
        Leading rows left out.
    """

    def __init__(
        self,
        feature_col_index,
        target_col_index,
        look_ahead_fcol_index=None,
        lookback_win=1,
        pred_win=1,
        skip_observation=0,
    ):
        if look_ahead_fcol_index is None:
            look_ahead_fcol_index = []
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            look_ahead_fcol_index=look_ahead_fcol_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        self._input_data_dim = (None, len(feature_col_index))
        self._output_data_dim = (None, _flat_width(lookback_win, len(feature_col_index)))

    def old_transform(self, X, y=None):
        """Flattening of objects saved without `skip_observation`: integer lookback only."""
        plan = self._window_plan(X, legacy=True)
        return self._flattened(plan, look_ahead=False)

    def transform(self, X, y=None):
        """Sample rows and target rows of X, one row per window.

        Parameters
        ----------
        X : ndarray or DataFrame of shape (n_rows, n_columns)
            Series with the fitted columns, oldest first.
        y : ignored

        Returns
        -------
        samples : ndarray of shape (n_windows, width)
            The window's feature values (see the class description for the layout), then the
            look-ahead values.
        targets : ndarray of shape (n_windows, pred_win * n_target_columns)
            The next `pred_win` values of the target columns, step by step.

        Raises
        ------
        ValueError
            When X has another number of columns than at `fit`, or, without windowing, when
            its feature values do not fill whole target rows of `pred_win` steps.
        Exception
            When the lookback window is 0 (coded message).
        """
        if hasattr(self, "skip_observation"):
            return self.new_transform(X, y)
        return self.old_transform(X, y)

    def new_transform(self, X, y=None):
        """Flattening with per-column lookbacks, skipped rows and look-ahead columns."""
        plan = self._window_plan(X)
        return self._flattened(plan, look_ahead=True)

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "look_ahead_fcol_index"):
            self.look_ahead_fcol_index = []
        if not hasattr(self, "skip_observation"):
            self.skip_observation = 0

    def _flattened(self, plan, look_ahead):
        n_targets = len(plan.target_cols)
        if plan.flat:
            _require_whole_target_rows(
                plan, self.pred_win, self.lookback_win, get_max_lookback(self.lookback_win))
            values = plan.flat_features()
            return values.reshape(-1, 1), _rows_of_steps(values.copy(), self.pred_win, n_targets)
        if isinstance(self.lookback_win, list) and look_ahead:
            samples = self._lag_rows(plan)
        else:
            samples = plan.windows().reshape(plan.n_windows, -1)
        targets = _window_rows(plan.targets(), plan.pred_win, n_targets)
        if look_ahead and len(plan.look_ahead_cols) > 0:
            ahead = _window_rows(plan.look_ahead(), plan.pred_win, len(plan.look_ahead_cols))
            samples = np.hstack((samples, ahead))
        return samples, targets

    def _lag_rows(self, plan):
        """Per-column form: the chosen lags of every feature column, column by column (float64)."""
        if len(self.lookback_win) != len(plan.features):
            raise Exception("1 or more feature columns should have mapping lookback window")
        cols, lags = [], []
        for k, entry in enumerate(self.lookback_win):
            if isinstance(entry, list):
                entry_lags = [operator.index(lag) for lag in entry]
            else:
                width = operator.index(entry)
                if width < 1:
                    raise ValueError(
                        f"lookback entry {entry} of feature column {self.feature_col_index[k]} "
                        "must be 1 or more"
                    )
                entry_lags = range(width, 0, -1)
            cols.extend([plan.features[k]] * len(entry_lags))
            lags.extend(entry_lags)
        return _kernels.lag_rows(
            plan.x,
            np.asarray(cols, dtype=np.int64),
            np.asarray(lags, dtype=np.int64),
            plan.first_anchor,
            plan.n_windows,
            plan.lookback,
        )


class _PerVariableWindows(TimeTensorTransformer):
    """Shared cutting of the per-variable transformers: one row per window and variable."""

    def _per_variable_plan(self, X):
        plan = self._window_plan(X, legacy=not hasattr(self, "skip_observation"))
        if plan.flat:
            # The no-window mode yields one flat sequence, which has no windows to lay out.
            raise IndexError(
                f"{type(self).__name__} needs a lookback window of at least 1 row, "
                f"got {self.lookback_win}"
            )
        return plan

    def _per_variable_rows(self, X):
        """(input rows, target rows) as float64: row i·F + j is variable j of window i."""
        plan = self._per_variable_plan(X)
        x_rows = plan.per_variable(plan.features, -plan.lookback, plan.lookback)
        y_rows = plan.per_variable(plan.target_cols, 0, plan.pred_win)
        return plan, x_rows, y_rows


_PER_VARIABLE_HELP = (
    _SHARED_HELP
    + """
    Rows are one per window and variable, window-major and variable-minor: row i·F + j holds
    the lookback window of variable j (`feature_col_index[j]`) in window i, oldest value first,
    and target row r is the future of input row r. `target_col_index` must equal
    `feature_col_index` element by element.
"""
)


class LocalizedFlatten(_PerVariableWindows, TargetTransformer):
    __doc__ = _PER_VARIABLE_HELP

    def __init__(
        self, feature_col_index, target_col_index, lookback_win=1, pred_win=1, skip_observation=0
    ):
        super().__init__(
            feature_col_index,
            target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        _require_matching_columns(self)
        self._input_data_dim = (None, len(feature_col_index))
        self._output_data_dim = (None, _flat_width(lookback_win, len(feature_col_index)))

    def transform(self, X, y=None):
        """(input rows, target rows): N·F rows of L values and N·F rows of pred_win values."""
        plan = self._per_variable_plan(X)
        x_rows = plan.per_variable_values(plan.features, -plan.lookback, plan.lookback)
        y_rows = plan.per_variable_values(plan.target_cols, 0, plan.pred_win)
        return x_rows, y_rows

    def inverse_transform(self, y):
        """Predictions reshaped to target rows (one column, or rows of pred_win values)."""
        return _prediction_rows(y, self.pred_win)


class NormalizedFlatten(_PerVariableWindows, TargetTransformer):
    __doc__ = (
        _PER_VARIABLE_HELP
        + """
    Every input row and its target row are scaled by the input row's mean and population
    standard deviation (an exact 0 becomes 1.0), kept in `_x_mean` and `_x_std` for
    `inverse_transform` of the predictions of the latest `transform`.
"""
    )

    def __init__(
        self, feature_col_index, target_col_index, lookback_win=1, pred_win=1, skip_observation=0
    ):
        super().__init__(
            feature_col_index,
            target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        _require_matching_columns(self)
        self._input_data_dim = (None, len(feature_col_index))
        self._output_data_dim = (None, _flat_width(lookback_win, len(feature_col_index)))

    def transform(self, X, y=None):
        """(scaled input rows, scaled target rows); stores the row statistics."""
        _, x_rows, y_rows = self._per_variable_rows(X)
        x_scaled, y_scaled, mean, std = _kernels.standardize_rows(x_rows, y_rows)
        self._x_mean = mean
        self._x_std = std
        return x_scaled, y_scaled

    def inverse_transform(self, y):
        """Scaled predictions for the rows of the latest `transform`, in the series' scale."""
        mean, std = self._x_mean, self._x_std
        rows = _kernels.float_array(_prediction_rows(y, self.pred_win))
        return _kernels.unstandardize_rows(
            rows, _kernels.float_vector(mean), _kernels.float_vector(std)
        )


def _difference_dtype(dtype):
    # Signed integers and floats keep their type; unsigned and boolean values would wrap or
    # cannot be subtracted, so their differences are float64.
    return dtype if dtype.kind in "if" else np.dtype(np.float64)


class DifferenceFlatten(_PerVariableWindows, TargetTransformer):
    __doc__ = (
        _PER_VARIABLE_HELP
        + """
    Input rows are the first differences inside the window (L - 1 values); target rows are the
    changes of the next `pred_win` values from the window's last value, kept per row in
    `_x_last` so that `inverse_transform` turns predicted changes back into levels.
"""
    )

    def __init__(
        self, feature_col_index, target_col_index, lookback_win=1, pred_win=1, skip_observation=0
    ):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        _require_matching_columns(self)
        self._input_data_dim = (None, len(feature_col_index))
        self._output_data_dim = (None, _flat_width(lookback_win, len(feature_col_index)))

    def transform(self, X, y=None):
        """(differences, target changes), N·V rows each; stores `_x_last`."""
        plan = self._per_variable_plan(X)
        dtype = _difference_dtype(plan.dtype)
        if plan.exact:
            # Integers beyond float64's exact range: differences of the exact values.
            rows = plan.per_variable_values(plan.features, -plan.lookback, plan.lookback)
            ahead = plan.per_variable_values(plan.target_cols, 0, plan.pred_win)
            last = rows[:, -1:]
            diffs, changes = np.diff(rows, axis=1), ahead - last
        else:
            diffs, changes, last = _kernels.difference_rows(
                plan.x,
                plan.features,
                plan.target_cols,
                plan.first_anchor,
                plan.n_windows,
                plan.lookback,
                plan.pred_win,
            )
        self._x_last = last.astype(dtype, copy=False)
        return diffs.astype(dtype, copy=False), changes.astype(dtype, copy=False)

    def inverse_transform(self, y):
        """Predicted changes for the rows of the latest `transform`, as levels."""
        last = self._x_last
        rows = _prediction_rows(y, self.pred_win)
        dtype = np.result_type(rows.dtype, last.dtype)
        if dtype.kind in "iu" and (_beyond_float64(rows) or _beyond_float64(last)):
            # Integers beyond float64's exact range are added as integers.
            if len(rows) != last.size:
                raise ValueError(
                    f"predictions have {len(rows)} rows but the last level of the latest "
                    f"transform has {last.size} rows"
                )
            return rows + last.reshape(-1, 1)
        levels = _kernels.add_row_levels(_kernels.float_array(rows), _kernels.float_vector(last))
        return levels.astype(dtype, copy=False) if dtype.kind in "iuf" else levels


class DifferenceNormalizedFlatten(DifferenceFlatten):
    __doc__ = (
        _PER_VARIABLE_HELP
        + """
    As `DifferenceFlatten`, then every row of differences and its target changes are scaled by
    the row's mean and population standard deviation of the differences (an exact 0 becomes
    1.0; rows without differences give NaN), kept in `_x_mean` and `_x_std`. Windows always
    start at the beginning of the series.
"""
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
        )

    def transform(self, X, y=None):
        """(scaled differences, scaled target changes); stores `_x_last`, `_x_mean`, `_x_std`."""
        diffs, changes = super().transform(X)
        x_scaled, y_scaled, mean, std = _kernels.standardize_rows(
            _kernels.float_array(diffs), _kernels.float_array(changes)
        )
        self._x_mean = mean
        self._x_std = std
        return x_scaled, y_scaled

    def inverse_transform(self, y):
        """Scaled predicted changes for the rows of the latest `transform`, as levels."""
        mean, std = self._x_mean, self._x_std
        rows = _kernels.float_array(_prediction_rows(y, self.pred_win))
        changes = _kernels.unstandardize_rows(
            rows, _kernels.float_vector(mean), _kernels.float_vector(std)
        )
        return super().inverse_transform(changes)


class _ExogenousWindows(TimeTensorTransformer, TargetTransformer):
    """Target columns windowed per variable, joined with a `Flatten` of the other columns.

    Subclasses name the per-variable class of the target part (`_target_class`), the attribute
    that holds it (`_target_attr`) and whether look-ahead columns are taken (`_look_ahead`).
    """

    _target_class = None
    _target_attr = None
    _look_ahead = True

    def _check_meta_data(self):
        if self.feature_col_index is None:
            raise Exception(
                "`feature_col_index` is set to `None`. Set the value for `feature_col_index`"
            )
        if self.target_col_index is None:
            raise Exception(
                "`target_col_index` is set to `None`. Set the value for `target_col_index`"
            )
        if not set(self.target_col_index).issubset(set(self.feature_col_index)):
            raise Exception("1 or more `target_col_index` are not present in `feature_col_index`")

    def _check_window_params(self):
        if isinstance(self.lookback_win, list) and len(self.lookback_win) != len(
            self.feature_col_index
        ):
            raise Exception("1 or more feature columns should have mapping lookback window")

    def _pre_fit(self, X, y=None):
        """Split the columns and lookbacks into the target and exogenous parts and build them."""
        self.diff_lookback_win_ = self.lookback_win
        self.flatten_lookback_win_ = self.lookback_win
        self.flatten_features_ = []
        look_ahead = self._look_ahead and len(self.look_ahead_fcol_index) > 0
        if not look_ahead:
            if len(self.feature_col_index) > len(self.target_col_index):
                self.flatten_features_.extend(
                    c for c in self.feature_col_index if c not in self.target_col_index
                )
            else:
                raise Exception("feature columns should be larger")
        if isinstance(self.lookback_win, list):
            self.diff_lookback_win_ = []
            self.flatten_lookback_win_ = []
            for k, column in enumerate(self.feature_col_index):
                if column in self.target_col_index:
                    self.diff_lookback_win_.append(self.lookback_win[k])
                else:
                    self.flatten_lookback_win_.append(self.lookback_win[k])
        largest = get_max_lookback(self.lookback_win)
        self.skip_observation_for_tmp_difference_flatten_ = largest - get_max_lookback(
            self.diff_lookback_win_
        )
        setattr(
            self,
            self._target_attr,
            self._target_class(
                feature_col_index=self.target_col_index,
                target_col_index=self.target_col_index,
                pred_win=self.pred_win,
                lookback_win=self.diff_lookback_win_,
                skip_observation=self.skip_observation_for_tmp_difference_flatten_,
            ),
        )
        self.skip_observation_for_flatten_ = largest - get_max_lookback(self.flatten_lookback_win_)
        flatten_args = {}
        if self._look_ahead:
            flatten_args["look_ahead_fcol_index"] = self.look_ahead_fcol_index
            if look_ahead:
                # The exogenous part then holds only look-ahead columns: it spans the target
                # part's lookback and starts where the target part starts, so both parts cut
                # windows at the same rows.
                self.flatten_lookback_win_ = get_max_lookback(self.diff_lookback_win_)
                self.skip_observation_for_flatten_ = (
                    self.skip_observation_for_tmp_difference_flatten_
                )
        self.tmp_flatten_ = Flatten(
            feature_col_index=self.flatten_features_,
            target_col_index=self.target_col_index,
            pred_win=self.pred_win,
            lookback_win=self.flatten_lookback_win_,
            skip_observation=self.skip_observation_for_flatten_,
            **flatten_args,
        )

    def fit(self, X, y=None):
        """Check the columns, build both parts and fit them on X."""
        self._check_meta_data()
        self._check_window_params()
        self._pre_fit(X, y)
        getattr(self, self._target_attr).fit(X, y)
        self.tmp_flatten_.fit(X, y)
        # both parts refuse another column count at transform
        self.n_features_in_ = self.tmp_flatten_.n_features
        return self

    def transform(self, X, y=None):
        """(input rows, target rows): row i·T + j holds target column j of window i followed by
        the exogenous values of window i."""
        check_is_fitted(self, self._target_attr)
        check_is_fitted(self, "tmp_flatten_")
        _d_x, _d_y = getattr(self, self._target_attr).transform(X, y)
        _f_x, _ = self.tmp_flatten_.transform(X, y)
        _f_x = np.repeat(_f_x, repeats=len(self.target_col_index), axis=0)
        _x = np.concatenate((_d_x, _f_x), axis=1)
        return _x, _d_y

    def inverse_transform(self, y):
        """Predictions mapped back by the target part (against its latest `transform`)."""
        check_is_fitted(self, self._target_attr)
        return getattr(self, self._target_attr).inverse_transform(y)

    def __sklearn_is_fitted__(self):
        return hasattr(self, self._target_attr) and hasattr(self, "tmp_flatten_")

    def _set_dims(self):
        self._input_data_dim = (None, len(self.feature_col_index))
        self._output_data_dim = (None, (self.lookback_win, len(self.feature_col_index)))


_EXOGENOUS_HELP = """Windowing of target columns with exogenous (and look-ahead) columns.

    The target columns are windowed per variable by the target part ({target}); the other
    feature columns{ahead} by a `Flatten`. Every exogenous row is repeated once per target
    column and appended to the matching target rows. `inverse_transform` maps predictions back
    through the target part. `skip_observation` is stored only: the parts' skip counts follow
    from the lookbacks.
"""


class DifferenceFlattenX(_ExogenousWindows):
    __doc__ = _EXOGENOUS_HELP.format(
        target="`DifferenceFlatten`", ahead=" and the look-ahead columns"
    )
    _target_class = DifferenceFlatten
    _target_attr = "tmp_difference_flatten_"

    def __init__(
        self,
        feature_col_index,
        target_col_index,
        look_ahead_fcol_index=None,
        lookback_win=1,
        pred_win=1,
        skip_observation=0,
    ):
        if look_ahead_fcol_index is None:
            look_ahead_fcol_index = []
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            look_ahead_fcol_index=look_ahead_fcol_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        self._set_dims()


class LocalizedFlattenX(_ExogenousWindows):
    __doc__ = _EXOGENOUS_HELP.format(
        target="`LocalizedFlatten`", ahead=" and the look-ahead columns"
    )
    _target_class = LocalizedFlatten
    _target_attr = "tmp_localized_flatten_"

    def __init__(
        self,
        feature_col_index,
        target_col_index,
        look_ahead_fcol_index=None,
        lookback_win=1,
        pred_win=1,
        skip_observation=0,
    ):
        # A new empty list per instance when no look-ahead columns are given.
        if look_ahead_fcol_index is None:
            look_ahead_fcol_index = []
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            look_ahead_fcol_index=look_ahead_fcol_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        self._set_dims()


class NormalizedFlattenX(_ExogenousWindows):
    __doc__ = _EXOGENOUS_HELP.format(target="`NormalizedFlatten`", ahead="")
    _target_class = NormalizedFlatten
    _target_attr = "tmp_localized_flatten_"
    _look_ahead = False

    def __init__(
        self, feature_col_index, target_col_index, lookback_win=1, pred_win=1, skip_observation=0
    ):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        self._set_dims()


# ==================================================================================================
# Window feature transformers
#
# Every window of the window tensor is summarised, window column by window column, into one row of
# named features: the feature functions of a function list, looked up by `mapper`, then the pandas
# aggregations of an aggregation list. The batched feature engine that computes these rows lives
# in the private module `_window_feature_engine`; this section holds the feature lists and the
# transformer classes.
# ==================================================================================================

PD_FUNC_LIST_SS = ["mean", "max", "min", "median", "sum", "std", "var"]
FUNC_LIST_ASS = [
    "rate_of_change",
    "sum_of_change",
    "absoluate_sum_of_change",
    "trend_slop",
    "abs_energy",
    "mean_abs_change",
    "mean_change",
    "mean_second_derivate_central",
    "count_above_mean",
    "count_below_mean",
    "last_location_of_maximum",
    "first_location_of_maximum",
    "corr_coefficient",
]
FUNC_LIST_WT = ["wavelet_feature_haar"]
FUNC_LIST_FFT = ["fft_coefficient_real"]
FUNC_LIST_HOF = ["quantile_25", "quantile_75", "quantile_range"]
PD_FUNC_LIST_HOF = ["sum", "skew", "kurt"]
FUNC_LIST_UNION = FUNC_LIST_ASS + FUNC_LIST_WT + FUNC_LIST_FFT + FUNC_LIST_HOF
PD_FUNC_LIST_UNION = PD_FUNC_LIST_SS + PD_FUNC_LIST_HOF


def _target_matrix(targets, pred_win, n_targets):
    """Targets of the windows as rows: (W, T) or (W, 1) for one step, (W, pred_win) for one
    target column, else (W, pred_win × T), the T values of each step after one another."""
    if pred_win == 1:
        if n_targets > 1:
            return targets.reshape(-1, n_targets)
        return np.array(targets.ravel()).reshape(-1, 1)
    if n_targets == 1:
        return targets.reshape(-1, pred_win)
    return targets.reshape(-1, pred_win * n_targets)


def _summarise(transformer, windows, targets, func_list, pd_func_list):
    """(feature matrix, target matrix) of a window tensor; sets `output_data_dim`."""
    if func_list is None and pd_func_list is None:
        raise ValueError(
            "no features to compute: func_list and pd_func_list are both None; give at least "
            "one of them"
        )
    features, _ = _window_features(windows, func_list, pd_func_list, transformer.n_jobs)
    transformer.output_data_dim = (
        None,
        features.shape[1] * len(transformer.feature_col_index),
    )
    return features, _target_matrix(
        targets, transformer.pred_win, len(transformer.target_col_index)
    )


def _bundle_transform(transformer, X, func_list=None, pd_func_list=None):
    transformer._check_window_params()
    windows, targets = TimeTensorTransformer.transform(transformer, X)[:2]
    return _summarise(transformer, windows, targets, func_list, pd_func_list)


def _bundle_init(transformer, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs):
    TimeTensorTransformer.__init__(
        transformer,
        feature_col_index=feature_col_index,
        target_col_index=target_col_index,
        lookback_win=lookback_win,
        pred_win=pred_win,
    )
    transformer.n_jobs = 1 if n_jobs < 1 else n_jobs
    transformer.lookback_win_min = 3
    transformer.pred_win_min = 0
    transformer.input_data_dim = (None, len(feature_col_index))


_BUNDLE_HELP = """Prepare the data to be consumed by the model either for training or testing.

    Uses the {kind} transformer: every lookback window of the feature columns becomes one row
    of features, window column after window column, paired with the next `pred_win` values of
    the target columns.

    Parameters
    ----------
    X : table or array of shape [n_samples, n_features]
    feature_col_index : sequence of int
        Feature column indices.
    target_col_index : sequence of int
        Target column indices.
    lookback_win : int or list
        Look-back window of the model (more than 3 rows).
    pred_win : int
        Look-ahead window of the model (1 or more).
    n_jobs : int
        Parallel jobs of the feature computation (values below 1 mean 1).
{extra}
    Returns
    -------
    (features, targets) : the feature matrix, one row per window, and the targets as rows.
    """


class BandStatistics(TimeTensorTransformer):
    __doc__ = _BUNDLE_HELP.format(kind="band statistics (wavelet)", extra="")

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _bundle_init(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """(features, targets): per window column, the Haar band statistics group."""
        return _bundle_transform(self, X, func_list=FUNC_LIST_WT)


class FFTFeatures(TimeTensorTransformer):
    __doc__ = _BUNDLE_HELP.format(kind="Fourier", extra="")

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _bundle_init(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """(features, targets): per window column, the real parts of the FFT coefficients."""
        return _bundle_transform(self, X, func_list=FUNC_LIST_FFT)


class SummaryStatistics(TimeTensorTransformer):
    __doc__ = _BUNDLE_HELP.format(kind="summary statistics", extra="")

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _bundle_init(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """(features, targets): per window column, the aggregations of `PD_FUNC_LIST_SS`."""
        return _bundle_transform(self, X, pd_func_list=PD_FUNC_LIST_SS)


class AdvancedSummaryStatistics(TimeTensorTransformer):
    __doc__ = _BUNDLE_HELP.format(kind="advanced summary statistics", extra="")

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _bundle_init(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """(features, targets): per window column, the features of `FUNC_LIST_ASS`."""
        return _bundle_transform(self, X, func_list=FUNC_LIST_ASS)


class HigherOrderStatistics(TimeTensorTransformer):
    __doc__ = _BUNDLE_HELP.format(kind="higher order statistics", extra="")

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _bundle_init(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """(features, targets): per window column, the quartile features of `FUNC_LIST_HOF`,
        then the aggregations of `PD_FUNC_LIST_HOF`."""
        return _bundle_transform(
            self, X, func_list=FUNC_LIST_HOF, pd_func_list=PD_FUNC_LIST_HOF
        )


class TimeSeriesFeatureUnion(TimeTensorTransformer):
    __doc__ = _BUNDLE_HELP.format(
        kind="union (summary, advanced summary, higher order, wavelet and Fourier)", extra=""
    ) + """
    Notes
    -----
    The aggregations of the summary and of the higher order statistics both hold the sum, so
    every window column carries its sum twice (the fifth and the eighth aggregation). Feature
    names are unique all the same: in the one-row table of `_apply_transformer_func` the first
    keeps the name ``c<j>_sum`` and the second is ``c<j>_sum.1``, the name pandas gives a
    repeated label when it reads a table back.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _bundle_init(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """(features, targets): per window column, the 18 feature groups of `FUNC_LIST_UNION`,
        then the 10 aggregations of `PD_FUNC_LIST_UNION`."""
        return _bundle_transform(
            self, X, func_list=FUNC_LIST_UNION, pd_func_list=PD_FUNC_LIST_UNION
        )


class customTimeSeriesFeatures(TimeTensorTransformer):
    __doc__ = _BUNDLE_HELP.format(
        kind="caller's feature lists",
        extra="""    func_list : list of str or None
        Names of features (keys of the feature name table).
    pd_func_list : list of str or None
        Names of features computed by the table library's aggregations.
""",
    )

    def __init__(self, feature_col_index, target_col_index, func_list, pd_func_list,
                 lookback_win=1, pred_win=1, n_jobs=cpu_count() - 1):
        _bundle_init(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)
        self.func_list = func_list
        self.pd_func_list = pd_func_list

    def transform(self, X, y=None):
        """(features, targets): per window column, the features of `func_list`, then the
        aggregations of `pd_func_list`."""
        return _bundle_transform(
            self, X, func_list=self.func_list, pd_func_list=self.pd_func_list
        )


def _interval_count(n_intervals, len_series):
    """Number of random windows: sqrt or log of the series length, or a share of it."""
    if isinstance(n_intervals, str) and n_intervals == "sqrt":
        count = int(np.sqrt(len_series))
    elif isinstance(n_intervals, str) and n_intervals == "log":
        count = int(np.log(len_series))
    elif np.issubdtype(type(n_intervals), np.floating) and 0 < n_intervals <= 1:
        count = int(len_series * n_intervals)
    else:
        raise ValueError(_coded("QUILTATSLIBS0034E", format(n_intervals)))
    return np.maximum(1, count)


class RandomTimeTensorTransformer(TimeTensorTransformer):
    """Prepare Randomized data to be consumed by the model either for training.

    Random Samples are ordered w.r.t. input data.

    `transform` cuts lookback windows with their targets at `n_intervals` random end positions,
    in series order; `predict_transform` returns every window (the window tensor, targets and
    look-ahead rows of `TimeTensorTransformer.transform`).

    Parameters
    ----------
    feature_col_index, target_col_index : sequence of int
        Feature and target column indices.
    lookback_win : int
        Look-back window of the model.
    pred_win : int
        Look-ahead window of the model.
    n_intervals : str, int or float
        Number of windows to draw: "sqrt" (default) or "log" of the number of samples, or a
        real between 0 and 1 inclusive, the share of the number of samples.
    random_state : None, int or numpy RandomState
        Seed of the window positions; an integer gives the same windows at every call.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_intervals="sqrt", random_state=None):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
        )
        self.n_intervals = n_intervals
        self.random_state = random_state

    def predict_transform(self, X, y=None):
        """(window tensor, target array, look-ahead array) of every window of X."""
        return TimeTensorTransformer.transform(self, X, y)

    def transform(self, X, y=None):
        """(windows, targets) at randomly drawn end positions, in series order; y is ignored."""
        self._check_meta_data(X.shape)
        if isinstance(X, pd.DataFrame):
            X = X.values
        X = check_array(X, accept_sparse=True)
        check_is_fitted(self, "n_features")
        if X.shape[1] != self.n_features:
            raise ValueError(_coded("QUILTATSLIBS0032E"))
        if sparse.issparse(X):
            X = X.toarray()
        len_series = X.shape[0]
        if not self.lookback_win > 0:
            raise Exception(_coded("QUILTATSLIBS0033E", format(self.lookback_win)))
        count = _interval_count(self.n_intervals, len_series)
        rng = check_random_state(self.random_state)
        ends = rng.randint(self.lookback_win, len_series - self.pred_win + 1, count)
        ends.sort()
        features = np.asarray(self.feature_col_index, dtype=np.intp)
        targets = np.asarray(self.target_col_index, dtype=np.intp)
        rows = ends[:, np.newaxis] + np.arange(-self.lookback_win, 0)
        windows = X[rows[:, :, np.newaxis], features]
        if self.pred_win > 1:
            ahead = ends[:, np.newaxis] + np.arange(self.pred_win)
            target_rows = X[ahead[:, :, np.newaxis], targets]
        else:
            target_rows = X[(ends + self.pred_win - 1)[:, np.newaxis], targets]
        return windows, target_rows


class RandomTimeSeriesFeatures(RandomTimeTensorTransformer):
    """Prepare the data to be consumed by the model either for training or testing.

    Uses random-interval features: `fit` draws `n_random_features` names of the feature name
    table (plus `baseline_feature`) once and keeps them; every window becomes one row of those
    features, window column after window column, paired with its targets. Training
    (`fit_transform`) summarises randomly placed windows; `transform` and `predict_transform`
    summarise every window in order, so that predictions come from the windows of the data.

    Parameters
    ----------
    feature_col_index, target_col_index : sequence of int
        Feature and target column indices.
    lookback_win : int
        Look-back window of the model (more than 3 rows).
    pred_win : int
        Look-ahead window of the model (1 or more).
    n_intervals : str, int or float
        Number of training windows to draw: "sqrt" (default) or "log" of the number of samples,
        or a real between 0 and 1 inclusive, the share of the number of samples.
    random_state : None or int
        Seed of the training window positions (not of the feature draw).
    n_random_features : int
        Number of time-series features to select.
    baseline_feature : str
        Feature always used as a baseline; default "identity" (the window's own values).
    n_jobs : int
        Parallel jobs of the feature computation (values below 1 mean 1).
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_intervals="sqrt", random_state=None, n_random_features=3,
                 baseline_feature="identity", n_jobs=cpu_count() - 1):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            n_intervals=n_intervals,
            random_state=random_state,
        )
        self.n_jobs = 1 if n_jobs < 1 else n_jobs
        self.lookback_win_min = 3
        self.pred_win_min = 0
        self.input_data_dim = (None, len(feature_col_index))
        self.n_random_features = n_random_features
        self.baseline_feature = baseline_feature
        self.func_list = None
        self.pd_func_list = None

    def _init_features_bundle(self):
        """Draw the feature bundle, unless one is held."""
        if self.func_list:
            return
        if self.pd_func_list:
            return
        from ..feature_engineering.timeseries.feature_lookup import get_random_featureset

        self.pd_func_list, self.func_list = get_random_featureset(self.n_random_features)
        if self.baseline_feature:
            if self.func_list:
                if self.baseline_feature not in self.func_list:
                    self.func_list.append(self.baseline_feature)
            else:
                self.func_list = [self.baseline_feature]

    def fit(self, X, y=None):
        """Record the column count of X and draw the feature bundle if none is held."""
        self._check_meta_data(X.shape)
        if isinstance(X, pd.DataFrame):
            X = X.values
        X = check_array(X, accept_sparse=True)
        self.n_features = X.shape[1]
        self.n_features_in_ = self.n_features
        self._init_features_bundle()
        return self

    def _transform(self, X, y=None, mode="train"):
        """(features, targets) of random training windows ("train") or of every window
        ("predict")."""
        self._check_window_params()
        if mode == "train":
            windows, targets = RandomTimeTensorTransformer.transform(self, X)
        elif mode == "predict":
            windows, targets = RandomTimeTensorTransformer.predict_transform(self, X)[:2]
        else:
            raise Exception("Not Supported...")
        return _summarise(self, windows, targets, self.func_list, self.pd_func_list)

    def fit_transform(self, X, y=None):
        """Fit, then (features, targets) of randomly drawn training windows."""
        return self.fit(X, y)._transform(X, y, mode="train")

    def transform(self, X, y=None):
        """(features, targets) of every window of X, in order."""
        return self._transform(X, y, mode="predict")

    def predict_transform(self, X, y=None):
        """(features, targets) of every window of X, in order."""
        return self._transform(X, y, mode="predict")
