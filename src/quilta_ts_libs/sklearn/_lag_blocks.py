"""Array glue between the small-data window estimators and the C++ lag-block kernels.

The kernels of ``quilta_ts_libs._kernels.window`` take C-contiguous float64 matrices and int64
column lists without copying; the helpers here convert the estimators' inputs once, check the
window lengths, and hand back the kernels' arrays.
"""

import operator

import numpy as np

from quilta_ts_libs._kernels import window as _kernels


def window_length(lookback_window):
    """Number of steps in one lag window: the integer given, with 1 for anything below 1."""
    return max(operator.index(lookback_window), 1)


def positive(value, name):
    """`value` as an integer of at least 1, or a ValueError naming the parameter."""
    number = operator.index(value)
    if number < 1:
        raise ValueError(f"{name} must be an integer of at least 1, got {value!r}")
    return number


def step_lag_block(X, lookback_window, history=None):
    """Step-by-step lag windows of every row of X (oldest step first, NaN before the start).

    With a window of one step the block is X itself, in its own element type. `history` holds
    the rows just before X's first row, which the first windows reach back into.
    """
    length = window_length(lookback_window)
    if length == 1 and history is None:
        frame_values = np.asarray(X)
        return np.array(frame_values.reshape(-1, 1) if frame_values.ndim == 1 else frame_values)
    x = _kernels.float_matrix(X, column=True)
    if history is None:
        past = np.empty((0, x.shape[1]))
    else:
        past = _kernels.float_matrix(history, "history", column=True)
    return _kernels.step_lag_windows(past, x, length)


def lead_block(X, horizon, columns=None):
    """Values 1 ... horizon steps ahead of every row of X (nearest first, NaN past the end)."""
    x = _kernels.float_matrix(X, column=True)
    if columns is None:
        positions = np.arange(x.shape[1], dtype=np.int64)
    else:
        positions = column_positions(columns, x.shape[1])
    return _kernels.lead_rows(x, positions, horizon)


def column_positions(columns, n_cols):
    """Column indices as int64 positions in 0 ... n_cols - 1; negative ones count from the end."""
    positions = np.array([operator.index(c) for c in columns], dtype=np.int64).reshape(-1)
    positions = np.where(positions < 0, positions + n_cols, positions)
    outside = (positions < 0) | (positions >= n_cols)
    if outside.any():
        bad = [c for c, o in zip(columns, outside) if o]
        raise IndexError(f"column index {bad[0]} is out of bounds for data with {n_cols} columns")
    return positions


def column_lag_windows(x, lookback_window):
    """Column-by-column lag windows of every row of the float64 matrix x, NaN before the start."""
    return _kernels.column_lag_windows(x, window_length(lookback_window))


def column_lag_rows(x, y, lookback_window):
    """Column-by-column windows with next-step targets; incomplete time steps dropped jointly."""
    return _kernels.column_lag_rows_with_targets(x, y, window_length(lookback_window))


def step_lag_rows(x, y, lookback_window):
    """Step-by-step windows with the next row of y as targets; incomplete time steps dropped."""
    return _kernels.step_lag_rows_with_targets(x, y, window_length(lookback_window))


def block_row_stats(x, width, n_blocks):
    """(mean, std with exact zeros replaced by 1, zero flags), each (rows, n_blocks)."""
    return _kernels.block_row_stats(x, width, n_blocks)


def scale_blocks(x, width, n_blocks, mean, std):
    """(x - mean) / std block by block; statistics of one row serve every row."""
    return _kernels.scale_blocks(
        x,
        width,
        n_blocks,
        np.ascontiguousarray(mean, np.float64),
        np.ascontiguousarray(std, np.float64),
    )


def unscale_blocks(x, width, n_blocks, mean, std):
    """x * std + mean block by block, the inverse of scale_blocks."""
    return _kernels.unscale_blocks(
        x,
        width,
        n_blocks,
        np.ascontiguousarray(mean, np.float64),
        np.ascontiguousarray(std, np.float64),
    )


def scale_with(scalers, x, width, targets):
    """Block i of x and column i of targets scaled by scaler i, as its fit_transform would.

    The statistics of all blocks come from one kernel call; each scaler keeps those of its own
    block and draws the noise of its zero-deviation rows from its own generator.
    """
    n_blocks = len(scalers)
    mean, std, zero = block_row_stats(x, width, n_blocks)
    scaled = scale_blocks(x, width, n_blocks, mean, std)
    for i, scaler in enumerate(scalers):
        scaler._adopt(
            np.ascontiguousarray(mean[:, i : i + 1]),
            np.ascontiguousarray(std[:, i : i + 1]),
            zero[:, i],
        )
        noise = scaler._noise(width)
        if noise is not None:
            scaled[scaler.zero_std_idx, i * width : (i + 1) * width] = noise
    scaled_targets = None
    if targets is not None:
        scaled_targets = scale_blocks(targets, 1, n_blocks, mean, std)
    return scaled, scaled_targets


def inverse_by_column(scalers, y):
    """Column i of y (a one-dimensional y is one column) brought back by scaler i."""
    values = np.asarray(y)
    if values.ndim == 1:
        values = values.reshape(-1, 1)
    if values.ndim != 2:
        raise ValueError(f"y must be a one- or two-dimensional array, got {values.ndim} dimensions")
    if values.shape[1] > len(scalers):
        raise IndexError(
            f"y has {values.shape[1]} columns but the scaler holds {len(scalers)} series"
        )
    columns = [scalers[i].inverse_transform(values[:, i]) for i in range(values.shape[1])]
    if not columns:
        return np.empty((values.shape[0], 0))
    return np.concatenate(columns, axis=1)


def check_one_step(prediction_horizon):
    """Targets are one step ahead: any other horizon is refused with targets given."""
    if positive(prediction_horizon, "prediction_horizon") != 1:
        raise ValueError(
            "targets can be built for a prediction_horizon of 1 only, got "
            f"{prediction_horizon!r}"
        )


def same_window(tail, cached):
    """Whether the last rows of a series equal the cached window; missing values match."""
    cached = np.asarray(cached)
    if tail.shape != cached.shape:
        return False
    try:
        cached = np.asarray(cached, dtype=np.float64)
    except (TypeError, ValueError):
        return False
    return np.array_equal(tail, cached, equal_nan=True)
