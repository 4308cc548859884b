"""The one door of the outlier detectors to the C++ anomaly kernels.

Every detector of this package that needs a C++ anomaly kernel (``quilta_ts_libs._kernels.anomaly``) calls
it through the functions here, which own the rules at the boundary: arrays cross as
C-contiguous float64 (int64 for node indices), finite values only (checked before the call).
"""

import numpy as np

from quilta_ts_libs._kernels import anomaly as _anomaly_kernels

__all__ = [
    "as_rows",
    "histogram_fit",
    "histogram_score",
    "forest_fit",
    "forest_score",
    "robust_pca",
    "svdd_dual",
    "page_reconstruct",
    "page_matrix",
    "cusum",
]

_k = _anomaly_kernels


def as_rows(X):
    """X as a C-contiguous float64 matrix; ValueError when it holds NaN or infinity."""
    X = np.ascontiguousarray(X, dtype=np.float64)
    if X.ndim != 2:
        raise ValueError(f"expected a two-dimensional array, got {X.ndim} dimension(s)")
    if not np.all(np.isfinite(X)):
        raise ValueError("X holds NaN or infinity")
    return X


def _vec(v):
    return np.ascontiguousarray(v, dtype=np.float64).ravel()


def histogram_fit(X, n_bins):
    """(edges (d, n_bins + 1), counts (d, n_bins)) of equal-width column histograms of X."""
    return _k.histogram_fit(as_rows(X), int(n_bins))


def histogram_score(X, edges, table, outside, tol):
    """Per row, the sum over columns j of table[j, bin of x_j] (``outside[j]`` beyond the edges
    by more than ``tol`` bin widths)."""
    return _k.histogram_score(
        as_rows(X), as_rows(edges), as_rows(table), _vec(outside), float(tol)
    )


def forest_fit(X, n_trees, sample_size, max_depth, seed, extension_level=None):
    """Grows a forest: an extended isolation forest at ``extension_level`` (0 gives the
    axis-parallel isolation forest), or a random cut forest when it is None. Returns the
    node arrays and the subsample size."""
    depth = -1 if max_depth is None else int(max_depth)
    if extension_level is None:
        return _k.rcf_fit(as_rows(X), int(n_trees), int(sample_size), depth, int(seed))
    return _k.eif_fit(as_rows(X), int(n_trees), int(sample_size), int(extension_level), depth, int(seed))


def forest_score(forest, X, path_lengths=False):
    """Isolation scores (or mean path lengths) of the rows of X under ``forest``, the tuple of
    node arrays and subsample size that `forest_fit` returns."""
    normals, offsets, left, right, sizes, roots, psi = forest
    return _k.eif_score(
        as_rows(normals), _vec(offsets),
        *(np.ascontiguousarray(a, dtype=np.int64) for a in (left, right, sizes, roots)),
        int(psi), as_rows(X), bool(path_lengths),
    )


def robust_pca(M, lam, tol, max_iter):
    """(L, S, iterations, converged) of principal component pursuit on M."""
    return _k.robust_pca(as_rows(M), float(lam), float(tol), int(max_iter))


def svdd_dual(K, cap, tol, max_iter):
    """(weights, iterations, converged) of the SVDD dual over the kernel matrix K."""
    return _k.svdd_dual(as_rows(K), float(cap), float(tol), int(max_iter))


def page_reconstruct(X, basis, k):
    """X rebuilt from its page matrix projected onto the first k basis vectors."""
    return _k.page_reconstruct(as_rows(X), as_rows(basis), int(k))


def page_matrix(X, rows):
    """The page matrix of the columns of X with ``rows`` rows."""
    return _k.page_matrix(as_rows(X), int(rows))


def cusum(X, center, scale, drift):
    """Two-sided CUSUM statistic max(S+, S-) per row and column."""
    return _k.cusum(as_rows(X), _vec(center), _vec(scale), float(drift))
