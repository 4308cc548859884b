"""The C++ per-feature divergence kernels, with the conversions at the boundary.

Matrices go to the kernels as contiguous float64 arrays, converted once here; NaN and infinite
entries pass through and give IEEE results. Feature indices count from the end when negative,
as array indexing does.
"""

import operator

import numpy as np

from quilta_ts_libs._kernels import anomaly as _anomaly


def _matrix(a):
    a = np.ascontiguousarray(a, dtype=np.float64)
    if a.ndim != 2:
        raise ValueError(f"expected a two-dimensional matrix, got {a.ndim} dimensions")
    return a


def _index(index, size):
    i = operator.index(index)
    if not -size <= i < size:
        raise IndexError(f"index {i} is out of bounds for axis 0 with size {size}")
    return i + size if i < 0 else i


def conditional_kl_divergence(cov_a, prec_a, cov_b, prec_b, index):
    """The "kl" column divergence of one feature (the window kernel's, for one column)."""
    cov_a = _matrix(cov_a)
    i = _index(index, cov_a.shape[0])
    return _anomaly.conditional_kl_divergence(cov_a, _matrix(prec_a), _matrix(cov_b),
                                              _matrix(prec_b), i)


def stochastic_closest_point(prec_a, prec_b, sample_cov_a, sample_cov_b, index, threshold):
    """The "closest_points" column divergence of one feature."""
    prec_a = _matrix(prec_a)
    i = _index(index, prec_a.shape[0])
    return _anomaly.stochastic_closest_point(prec_a, _matrix(prec_b), _matrix(sample_cov_a),
                                             _matrix(sample_cov_b), i, float(threshold))
