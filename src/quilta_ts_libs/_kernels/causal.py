"""Boundary to the lagged partial-correlation kernels of ``_native.causal``.

Data cross as C-contiguous float64 arrays (NaN allowed: tests drop rows holding it) and variable
lists as int64 arrays. Kernel errors arrive as ``IndexError`` (an index outside the variables)
or ``ValueError`` (a lag below 1, too few rows, a degenerate design).
"""

import numpy as np

from quilta_ts_libs._native import causal as _causal


def lagged_correlation(data):
    """A kernel object holding its own copy of the T x N series ``data``."""
    arr = np.ascontiguousarray(data, dtype=np.float64)
    if arr.ndim != 2:
        raise ValueError("the series must be a two-dimensional array")
    return _causal.LaggedCorrelation(arr)


def _index_array(values):
    return np.ascontiguousarray(np.asarray(values, dtype=np.int64).reshape(-1))


def run_test(kernel, x, y, z, tau):
    """p-value of x at t - tau against y at t given the lags 1 ... tau of y and of each z."""
    return float(kernel.run_test(int(x), int(y), _index_array(z), int(tau)))


def partial_correlation(kernel, x, y, z, tau):
    return float(kernel.partial_correlation(int(x), int(y), _index_array(z), int(tau)))


def design(kernel, x, y, z, tau):
    return kernel.design(int(x), int(y), _index_array(z), int(tau))


def design_pvalue(design_matrix):
    """p-value of column 0 against column 1 given the other columns; NaN rows are dropped."""
    arr = np.ascontiguousarray(design_matrix, dtype=np.float64)
    if arr.ndim != 2:
        raise ValueError("the design must be a two-dimensional array")
    return float(_causal.design_pvalue(arr))
