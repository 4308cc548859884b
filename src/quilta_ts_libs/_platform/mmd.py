"""Our layer of the outside maximum-mean-discrepancy package ``mmd``: its function `rbf_mmd`,
computed by the C++ core."""

from quilta_ts_libs._kernels import search as _search

__all__ = ["rbf_mmd"]


def rbf_mmd(X, Y, gammas, squared=True, n_jobs=1, ret_X_diag=False):
    """Squared maximum mean discrepancy between every sample set of ``X`` and every one of ``Y``
    under the kernel k(a, b) = exp(-gamma * |a - b|^2), one matrix per value of ``gammas``.

    The estimator is the biased V-statistic (mean within-X kernel + mean within-Y kernel - twice
    the mean cross kernel): never negative, defined for sets of a single row. ``X`` and ``Y`` are
    lists of two-dimensional arrays (rows are samples) sharing one number of columns. Returns an
    array of shape (len(gammas), len(X), len(Y)); with ``squared`` false its square root. With
    ``ret_X_diag`` true also the mean within-set kernel of each X set, shape (len(gammas), len(X)).
    ``n_jobs`` threads at most run, and never more than the machine's cores (<= 0: all cores).
    """
    mmd, x_self = _search.rbf_mmd(list(X), list(Y), gammas, squared=squared, n_jobs=n_jobs)
    if ret_X_diag:
        return mmd, x_self
    return mmd
