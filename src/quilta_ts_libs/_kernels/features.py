"""Boundary to the C++ feature kernels (``quilta_ts_libs._native.features``).

The single-series and batched feature kernels are reached as attributes of this module under
their native names; the paired light-curve kernels (``_native.paired``) as `paired`. Inputs are
converted with the rules of `quilta_ts_libs._kernels._arrays`, re-exported here.
"""

import numpy as np

from quilta_ts_libs import _native
from quilta_ts_libs._kernels._arrays import float_array, float_matrix, float_vector, index_vector

__all__ = [
    "float_array", "float_matrix", "float_vector", "index_vector", "paired", "statistics_of_bands",
]

_domain = _native.features
paired = _native.paired


def statistics_of_bands(bands):
    """Twelve statistics per band, band after band, as one list (crossing counts as ints): the
    bands go to the kernel packed end to end with their offsets, in one call."""
    arrays = [float_vector(band) for band in bands]
    offsets = np.zeros(len(arrays) + 1, dtype=np.int64)
    np.cumsum([a.size for a in arrays], out=offsets[1:])
    packed = np.concatenate(arrays) if arrays else np.zeros(0)
    values = _domain.dyn_band_statistics(packed, offsets).tolist()
    for start in range(0, len(values), 12):
        values[start + 1] = int(values[start + 1])
        values[start + 2] = int(values[start + 2])
    return values


def __getattr__(name):
    return getattr(_domain, name)


def __dir__():
    return sorted(set(globals()) | set(dir(_domain)))
