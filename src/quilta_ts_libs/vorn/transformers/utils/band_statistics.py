"""Haar wavelet band statistics of one series.

A series is decomposed into Haar wavelet bands (approximation of the deepest level, then the
details from the deepest to the finest level) and every band is summarised by the same twelve
statistics: value entropy, zero crossings, mean crossings, the 5th, 25th, 75th and 95th
percentiles, median, mean, standard deviation, variance and mean absolute value. The statistics
are computed by the same C++ kernel as the ``band_statistics`` feature function.
"""

import numpy as np
import scipy.stats  # noqa: F401  (the statistics package is part of what this module needs)
from pywt import wavedec

from quilta_ts_libs._kernels import features as _features

__all__ = ["calculate_band_statistics_for_band", "get_Haar_Wavelet"]


def calculate_band_statistics_for_band(list_values):
    """The twelve statistics of one band, a one-dimensional numeric array.

    [entropy, zero crossings, mean crossings, 5th, 25th, 75th and 95th percentile, median,
    mean, std, var, mean absolute value]; the crossing counts are integers. Percentiles and
    moments leave NaN entries out; the entropy and the crossing counts see every entry.
    """
    if not hasattr(list_values, "__array__"):
        raise TypeError(
            f"unsupported operand type(s) for ** or pow(): '{type(list_values).__name__}' and 'int'"
        )
    return _features.statistics_of_bands([np.asarray(list_values)])


def get_Haar_Wavelet(x):
    """The twelve statistics of every band of the multilevel Haar decomposition of `x`, band
    after band, as one list; an empty list for an empty series."""
    x = np.asarray(x)
    if x.size == 0:
        return []
    return _features.statistics_of_bands(wavedec(x, "haar"))
