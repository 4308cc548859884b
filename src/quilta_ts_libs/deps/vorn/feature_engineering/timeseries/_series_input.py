"""Input convention shared by every single-series feature function.

A feature function opens with: the check of its series, the optional removal of missing
entries, and the empty test (NaN for an empty series). `open_series` runs the first two steps;
callers apply the empty test themselves because its result differs for a few features.
"""

import numpy as np
import pandas as pd

from quilta_ts_libs.utils.quiet import quiet

__all__ = [
    "check_single_dimensional_array",
    "remove_nan_single_dimensional_array",
    "remove_zero_single_dimensional_array",
    "open_series",
    "quiet",
]


def check_single_dimensional_array(x):
    """
    Return `x` as a one-dimensional numpy array, or raise ValueError.
    """
    if isinstance(x, (pd.DataFrame, pd.Series)):
        x = x.to_numpy()
    dtype = getattr(x, "dtype", None)
    if dtype is not None and dtype == "object":
        x = x.astype(np.float64)
    if not isinstance(x, np.ndarray):
        raise ValueError("input is not numpy array")
    if x.ndim > 1:
        raise ValueError("input is not single dimensional array")
    return x


def remove_nan_single_dimensional_array(x):
    """
    Return a new array of the entries of `x` that are not missing.
    """
    if x.dtype == "object":
        return x[~pd.isnull(x)]
    return x[~np.isnan(x)]


def remove_zero_single_dimensional_array(x):
    """
    Return a new array of the entries of `x` that differ from zero (NaN stays).
    """
    return x[x != 0]


def open_series(x, ignore_nan):
    """Check `x` and, when `ignore_nan` is true, drop its missing entries.

    Returns a one-dimensional array: a zero-dimensional input counts as a series of one value.
    """
    x = check_single_dimensional_array(x)
    if ignore_nan:
        x = remove_nan_single_dimensional_array(x)
    return x.reshape(1) if x.ndim == 0 else x
