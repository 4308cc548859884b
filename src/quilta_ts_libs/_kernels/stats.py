"""Boundary to the C++ `stats` kernels (``quilta_ts_libs._native.stats``).

The kernels are reached as attributes of this module under their native names; inputs are
converted with the rules of `quilta_ts_libs._kernels._arrays`, re-exported here.
"""

from quilta_ts_libs import _native
from quilta_ts_libs._kernels._arrays import float_array, float_matrix, float_vector, index_vector

__all__ = ["float_array", "float_matrix", "float_vector", "index_vector"]

_domain = _native.stats


def __getattr__(name):
    return getattr(_domain, name)


def __dir__():
    return sorted(set(globals()) | set(dir(_domain)))
