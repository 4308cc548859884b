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


def fit_sparse_hawkes(times, type_idx, n_types, nh, *, sparse_level, power, prior, itr_max,
                      err_threshold, nu_mu, nu_beta, nu_A, epsilon, a_mu, b_mu, a_beta, b_beta,
                      eta, report_every=0, progress=None):
    """The sparse Hawkes learner on float64 timestamps and int64 type indices 0 ... K-1.

    Returns a dict of the fitted arrays. Bad settings, unsorted or non-finite timestamps and a
    history table too large to allocate arrive as ``ValueError``. With ``report_every`` > 0,
    ``progress(iteration, loglik, objective, residual)`` is called while the fit runs, after
    every ``report_every``-th iteration; an exception it raises ends the fit and propagates.
    """
    t = np.ascontiguousarray(times, dtype=np.float64).reshape(-1)
    k = np.ascontiguousarray(type_idx, dtype=np.int64).reshape(-1)
    return _causal.fit_sparse_hawkes(
        t, k, int(n_types), int(nh), float(sparse_level), bool(power), str(prior), int(itr_max),
        float(err_threshold), float(nu_mu), float(nu_beta), float(nu_A), float(epsilon),
        float(a_mu), float(b_mu), float(a_beta), float(b_beta), float(eta),
        int(report_every), progress)
