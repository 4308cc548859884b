"""Lag-window matrix of a series and the ways back to the series, over the C++ window kernels."""

import numbers

import numpy as np

from quilta_ts_libs._kernels import window as _window

# Window length taken when a filler's `order` is -1 ("not given").
DEFAULT_ORDER = 5


def resolve_order(order):
    """The window length that an `order` setting stands for: -1 gives DEFAULT_ORDER."""
    if isinstance(order, (bool, np.bool_)) or not isinstance(order, numbers.Integral):
        raise ValueError(f"order must be an integer of at least 1, or -1 for {DEFAULT_ORDER}; got {order!r}")
    order = int(order)
    if order == -1:
        return DEFAULT_ORDER
    if order < 1:
        raise ValueError(f"order must be an integer of at least 1, or -1 for {DEFAULT_ORDER}; got {order}")
    return order


def lag_window_matrix(X, order):
    """(n - w + 1, w * c) matrix of the windows of w = `order` steps, oldest first; an empty
    one-dimensional array when the series has fewer than w rows."""
    if isinstance(order, (bool, np.bool_)) or not isinstance(order, numbers.Integral) or order < 1:
        raise ValueError(f"the window length must be an integer of at least 1; got {order!r}")
    return _window.lag_window_matrix(_window.float_matrix(X), int(order))


def series_from_windows(M, rows, cols):
    """The (rows, cols) series whose cells are the means of their copies in the matrix M."""
    return _window.lag_windows_mean(_window.float_matrix(M), int(rows), int(cols))


def series_from_windows_nanmean(M, cols):
    """The series of all windows of M, each cell the NaN-ignoring mean of its copies."""
    return _window.lag_windows_nanmean(_window.float_matrix(M), int(cols))
