"""Linear fits of a series' future rows on its flattened lookback windows, every lookback length
in one call to the C++ window kernels (`_kernels.window`).

The windows are those of `Flatten`: a window of length i ending at row t holds rows
t - i + 1 ... t of the feature columns, its outputs are rows t + 1 ... t + pred_win of the target
columns (row t itself when `pred_win` is 0), and every fit has an intercept.
"""

import numpy as np

from quilta_ts_libs._kernels import window as _window


def _series(X, feature_columns, target_columns):
    """The used columns of X as one contiguous float64 matrix, with the feature and target
    positions within it."""
    values = X.values if hasattr(X, "values") else X
    values = np.asarray(values)
    if values.ndim == 1:
        values = values.reshape(-1, 1)
    if values.ndim != 2:
        raise ValueError(f"expected a two-dimensional series, got {values.ndim} dimension(s)")
    features = [int(c) for c in feature_columns]
    targets = [int(c) for c in target_columns]
    used = sorted(set(features + targets))
    for column in used:
        if not -values.shape[1] <= column < values.shape[1]:
            raise IndexError(f"column {column} is outside a series of {values.shape[1]} columns")
    used = sorted({c % values.shape[1] for c in used})
    matrix = _window.float_matrix(values[:, used], "values")
    if not np.isfinite(matrix).all():
        raise ValueError("Input contains NaN or infinity: the lookback fits need finite values "
                         "in the feature and target columns")
    where = {column: i for i, column in enumerate(used)}
    return (matrix, _positions(where[c % values.shape[1]] for c in features),
            _positions(where[c % values.shape[1]] for c in targets))


def _positions(columns):
    return np.ascontiguousarray(np.fromiter(columns, dtype=np.int64))


def in_sample_sweep(X, feature_columns, target_columns, max_lag, pred_win):
    """In-sample fits of the lookback lengths 1 ... `max_lag`, as a dict of arrays indexed by
    length - 1: "rows" (windows), "params" (coefficients, intercept included), "rank" (of the
    design with its intercept column), "mse" (mean squared error over every output column),
    "sse_first" (residual sum of squares of the first output column) and "oldest_projection"
    (see `oldest_t_statistic`)."""
    values, features, targets = _series(X, feature_columns, target_columns)
    sweep = _window.lag_regression_sweep(values, features, targets, int(max_lag),
                                                int(pred_win))
    outputs = max(int(pred_win), 1) * len(targets)
    sweep["mse"] = sweep["sse"] / (sweep["rows"] * float(outputs))
    return sweep


def oldest_t_statistic(sweep, index):
    """t statistic of the coefficient of the oldest value of the first feature column in the
    fit of length index + 1 (first output column), or NaN when the design has no more rows than
    coefficients or is rank deficient."""
    rows, params = int(sweep["rows"][index]), int(sweep["params"][index])
    if rows <= params or int(sweep["rank"][index]) < params:
        return float("nan")
    sigma2 = float(sweep["sse_first"][index]) / float(rows - params)
    return float(sweep["oldest_projection"][index]) / np.sqrt(sigma2)


def fold_errors(X, feature_columns, target_columns, max_lag, pred_win, cv):
    """Mean absolute test error of each lookback length 1 ... `max_lag` on each fold of the
    splitter `cv` (made over that length's windows): an array (max_lag, n_folds), NaN for an
    empty fold. The splitter's own errors (too few windows) pass through."""
    values, features, targets = _series(X, feature_columns, target_columns)
    n = values.shape[0]
    bounds = []
    for lag in range(1, int(max_lag) + 1):
        windows = np.arange(max(n - int(pred_win) - lag + 1, 0))
        per_lag = []
        for train, test in cv.split(windows):
            per_lag.append(_span(train) + _span(test))
        bounds.append(per_lag)
    n_folds = len(bounds[0]) if bounds else 0
    if any(len(per_lag) != n_folds for per_lag in bounds):
        raise ValueError("the splitter gave a different number of folds for different lookbacks")
    folds = _window.index_vector(bounds)
    return _window.lag_regression_fold_mae(values, features, targets, int(max_lag),
                                                  int(pred_win), folds, n_folds)


def _span(positions):
    """[begin, end) of a run of consecutive window positions."""
    positions = np.asarray(positions, dtype=np.int64)
    if positions.size == 0:
        return [0, 0]
    begin, end = int(positions[0]), int(positions[-1]) + 1
    if end - begin != positions.size or np.any(np.diff(positions) != 1):
        raise ValueError("the lookback folds must be runs of consecutive windows")
    return [begin, end]
