"""The batched feature engine of the window feature transformers.

Every window of a window tensor is summarised, window column by window column, into one row of
named features: the feature functions of a function list, looked up by `mapper`, then the pandas
aggregations of an aggregation list. The whole tensor goes to one batched C++ call
(``_kernels.features.batch_feature_matrix``) that loops windows × columns × features over the
kernels of the C++ feature name table and computes the aggregations with pandas' formulas.
Windows with missing values stay in C++ too: a kernel runs on the values present (the feature
functions drop NaN first), and a window column without any value takes the feature's result on
such a window, computed here once per feature. Features without a C++ kernel (those computed by
SciPy, statsmodels or PyWavelets), the few kernels defined for finite values only when the
tensor holds an infinity, and aggregations without a C++ formula are computed here, per window
column, by the Python function or by pandas, and handed to the same call. With several jobs the tensor is split per window
column and, within a column, into blocks of consecutive windows: one joblib task per piece,
each calling the batched kernel; the pieces are put back in window and column order.

Private to ``window_shapers``, whose transformers are the public face of this engine.
"""

import numpy as np
import pandas as pd
from joblib import Parallel, delayed

from quilta_ts_libs._kernels import features as _features
from quilta_ts_libs.vorn.transformers.feature_engineering.timeseries import (
    feature_lookup as _feature_lookup,
)
from quilta_ts_libs.vorn.transformers.feature_engineering.timeseries.feature_lookup import mapper


def _table_kernel_name(name, function):
    """The name of the C++ kernel that computes `function` (the value `mapper` gave for
    `name`), or None. A kernel stands for a function of the name table: it is used only when
    `function` is the table's own entry under the kernel's name (for an alias such as
    "wavelet_feature_haar", the entry it stands for)."""
    table = _feature_lookup.MAPPING
    candidates = [name] + [key for key, value in table.items() if value is function]
    for key in candidates:
        if table.get(key) is function and _features.batch_has_kernel(key):
            return key
    return None


def _feature_values(result, name):
    """A feature function's result for one window column as (float64 values, is_array).

    Lists, tuples, one-dimensional arrays and Series give all their values (their columns carry
    the suffixes _0, _1, ...); a number gives one value.
    """
    is_array = isinstance(result, (list, tuple, np.ndarray, pd.Series))
    try:
        values = np.asarray(result, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(
            f"feature '{name}' returned a {type(result).__name__} that is not numeric; window "
            "features must give a number or a one-dimensional array of numbers"
        ) from None
    if values.ndim > 1:
        raise ValueError(
            f"feature '{name}' returned an array of shape {values.shape}; window features must "
            "give a number or a one-dimensional array of numbers"
        )
    return values.reshape(-1), is_array and values.ndim == 1


def _ragged(name, window, column, got, first):
    return ValueError(
        f"feature '{name}' gives {got} values on window {window}, column {column}, and {first} "
        "on the first window; the rows of a feature matrix need the same number of values for "
        "every window"
    )


class _FeaturePlan:
    """Feature and aggregation names resolved once per transformation.

    `functions` holds, per name of the function list, the function `mapper` returns and the
    C++ kernel that computes it (None without one); `native_aggregations` holds, per
    aggregation name, whether C++ computes it. An empty aggregation list is refused (pandas
    cannot aggregate by no function); None means no aggregations.
    """

    def __init__(self, func_list, pd_func_list):
        self.function_names = [] if func_list is None else list(func_list)
        self.aggregation_names = None if pd_func_list is None else list(pd_func_list)
        if self.aggregation_names == []:
            raise ValueError("pd_func_list is empty: give aggregation names, or None for none")
        self.aggregation_names = self.aggregation_names or []
        self.functions = []
        for name in self.function_names:
            function = mapper(name)
            if not callable(function):
                raise TypeError(
                    f"'{name}' names a pandas aggregation, not a feature function: list it in "
                    "pd_func_list"
                )
            self.functions.append((function, _table_kernel_name(name, function)))
        # Per function: (whether its kernel runs on the values present of a window with NaN,
        # whether its kernel takes infinities); unused for functions without a kernel.
        self.kernel_rules = [
            (True, True)
            if kernel is None
            else (_features.batch_kernel_drops_missing(kernel),
                  _features.batch_kernel_takes_infinity(kernel))
            for _, kernel in self.functions
        ]
        self.native_aggregations = [
            isinstance(a, str) and _features.batch_has_aggregation(a)
            for a in self.aggregation_names
        ]

    @property
    def all_in_kernels(self):
        """Whether C++ computes everything (then threads run the pieces in parallel)."""
        return all(kernel is not None for _, kernel in self.functions) and all(
            self.native_aggregations
        )

    def compute(self, tensor):
        """(matrix, widths) of a (windows, length, columns) float64 tensor: the batched kernel
        with the values of Python-computed features and aggregations handed in."""
        length = tensor.shape[1]
        all_finite = bool(np.isfinite(tensor).all())
        has_infinity = not all_finite and bool(np.isinf(tensor).any())
        # A window column without any value: the kernels that drop NaN take the feature's
        # result on such a column, the same for every one of them.
        has_empty_column = (
            not all_finite and tensor.shape[0] > 0 and bool(np.isnan(tensor).all(axis=1).any())
        )
        names, given, empty = [], [], []
        for name, (function, kernel), rules in zip(
            self.function_names, self.functions, self.kernel_rules
        ):
            drops_missing, takes_infinity = rules
            if kernel is not None and length > 0 and (takes_infinity or not has_infinity):
                names.append(kernel)
                given.append(None)
                empty.append(
                    self._empty_window_values(function, name, length)
                    if has_empty_column and drops_missing
                    else None
                )
            else:
                names.append(name)
                given.append(self._python_group(function, name, tensor))
                empty.append(None)
        given_aggregations = [
            None if native else self._pandas_aggregation(name, tensor)
            for name, native in zip(self.aggregation_names, self.native_aggregations)
        ]
        return _features.batch_feature_matrix(
            tensor, names, given, [str(a) for a in self.aggregation_names], given_aggregations,
            empty,
        )

    @staticmethod
    def _empty_window_values(function, name, length):
        """The feature's values on a window column of `length` missing values."""
        values = _feature_values(function(np.full(length, np.nan)), name)[0]
        return _features.float_array(values)

    @staticmethod
    def _python_group(function, name, tensor):
        n_windows, _, n_columns = tensor.shape
        widths = [0] * n_columns
        rows = []
        for w in range(n_windows):
            parts = [
                _feature_values(function(tensor[w, :, c].copy()), name)[0]
                for c in range(n_columns)
            ]
            if w == 0:
                widths = [len(p) for p in parts]
            else:
                for c, part in enumerate(parts):
                    if len(part) != widths[c]:
                        raise _ragged(name, w, c, len(part), widths[c])
            rows.append(np.concatenate(parts) if parts else np.empty(0))
        values = np.array(rows, dtype=np.float64).reshape(n_windows, sum(widths))
        return values, widths

    @staticmethod
    def _pandas_aggregation(name, tensor):
        n_windows, _, n_columns = tensor.shape
        values = np.empty((n_windows, n_columns))
        for w in range(n_windows):
            for c in range(n_columns):
                result = pd.Series(tensor[w, :, c]).agg(name)
                if not np.ndim(result) == 0:
                    raise ValueError(
                        f"aggregation '{name}' gives {type(result).__name__}, not one number"
                    )
                values[w, c] = result
        return values

    def column_names(self, tensor, widths, prefixes):
        """Names of the matrix columns: per window column, prefix + feature name (with "_k"
        for the k-th value of an array-valued feature), then prefix + aggregation name; a name
        that repeats is made unique by `_unique_names`.

        Whether a feature is array-valued is what its function returns for window 0."""
        columns = []
        for c, prefix in enumerate(prefixes):
            for f, (name, (function, _)) in enumerate(zip(self.function_names, self.functions)):
                width = int(widths[f, c])
                is_array = False
                if tensor.shape[0] > 0:
                    is_array = _feature_values(function(tensor[0, :, c].copy()), name)[1]
                if is_array:
                    columns.extend(f"{prefix}{name}_{k}" for k in range(width))
                elif width == 1:
                    columns.append(prefix + name)
                elif width:
                    raise RuntimeError(
                        f"the kernel of feature '{name}' gives {width} values where its "
                        "function gives one"
                    )
            columns.extend(prefix + a for a in self.aggregation_names)
        return _unique_names(columns)


def _unique_names(names):
    """The names with repeats made unique as pandas names repeated labels when it reads a
    table: the first occurrence keeps its name, the k-th repeat gets the suffix ".k" (the next
    free one when that name is taken). The union of the bundles lists "sum" twice, so its
    second sum of window column j is "c<j>_sum.1"; a function or aggregation listed twice is
    named the same way."""
    taken = set(names)
    repeats = {}
    unique = []
    for name in names:
        if name not in repeats:
            repeats[name] = 0
            unique.append(name)
            continue
        k = repeats[name] + 1
        while f"{name}.{k}" in taken:
            k += 1
        repeats[name] = k
        taken.add(f"{name}.{k}")
        unique.append(f"{name}.{k}")
    return unique


def _compute_piece(plan, tensor, start, stop, column):
    return plan.compute(np.ascontiguousarray(tensor[start:stop, :, column : column + 1]))


def _window_features(tensor, func_list, pd_func_list, n_jobs=1, prefixes=None):
    """Feature matrix of a (windows, length, columns) tensor and its column names.

    Column j of the windows is prefixed "c<j>_" unless `prefixes` says otherwise. With more
    than one job the tensor is cut per window column and into blocks of consecutive windows,
    one joblib task each; the result does not depend on the number of jobs.
    """
    plan = _FeaturePlan(func_list, pd_func_list)
    tensor = _features.float_array(tensor)
    n_windows, _, n_columns = tensor.shape
    if prefixes is None:
        prefixes = [f"c{c}_" for c in range(n_columns)]
    n_jobs = max(1, int(n_jobs))
    if n_jobs == 1 or n_windows * n_columns < 2:
        matrix, widths = plan.compute(tensor)
        return matrix, plan.column_names(tensor, widths, prefixes)

    n_blocks = min(n_windows, -(-n_jobs // n_columns))
    bounds = np.linspace(0, n_windows, n_blocks + 1).astype(int)
    pieces = [
        (c, bounds[b], bounds[b + 1]) for c in range(n_columns) for b in range(n_blocks)
    ]
    if plan.all_in_kernels:
        # The kernels release the GIL: threads share the tensor and cut their own pieces.
        results = Parallel(n_jobs=n_jobs, prefer="threads")(
            delayed(_compute_piece)(plan, tensor, start, stop, c) for c, start, stop in pieces
        )
    else:
        # Python-computed features hold the GIL: worker processes, each sent its own piece.
        results = Parallel(n_jobs=n_jobs)(
            delayed(plan.compute)(np.ascontiguousarray(tensor[start:stop, :, c : c + 1]))
            for c, start, stop in pieces
        )
    widths = np.empty((len(plan.function_names), n_columns), dtype=np.int64)
    columns = []
    for c in range(n_columns):
        blocks = [results[c * n_blocks + b] for b in range(n_blocks)]
        first = blocks[0][1][:, 0]
        for b, (_, block_widths) in enumerate(blocks[1:], start=1):
            changed = np.flatnonzero(block_widths[:, 0] != first)
            if changed.size:
                f = changed[0]
                raise _ragged(
                    plan.function_names[f], bounds[b], c, block_widths[f, 0], first[f]
                )
        widths[:, c] = first
        columns.append(np.concatenate([m for m, _ in blocks], axis=0))
    matrix = np.concatenate(columns, axis=1)
    return matrix, plan.column_names(tensor, widths, prefixes)


def _custom_feature_row(func_list, values, col_prefix=""):
    column = np.asarray(values, dtype=np.float64).reshape(1, -1, 1)
    matrix, names = _window_features(column, func_list, None, prefixes=[col_prefix])
    return pd.DataFrame(matrix, columns=names)


def _window_feature_row(df, func_list=None, pd_func_list=None):
    labels = list(df.columns)
    if not labels or (func_list is None and pd_func_list is None):
        return None
    tensor = df.to_numpy(dtype=np.float64)[np.newaxis]
    matrix, names = _window_features(
        tensor, func_list, pd_func_list, prefixes=[f"c{label}_" for label in labels]
    )
    return pd.DataFrame(matrix, columns=names)
