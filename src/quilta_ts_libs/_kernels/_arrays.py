"""Conversion rules at the boundary to the C++ kernels.

The kernels take C-contiguous float64 arrays and never copy; these helpers copy only when the
element type or layout differs. Element types that hold no real numbers (text, complex numbers,
dates and durations, raw bytes) are refused with TypeError instead of being parsed or truncated
into floats; Python objects are converted one by one as numpy converts them. NaN passes
through: each kernel documents what it does with it.
"""

import sys

import numpy as np

__all__ = ["float_array", "float_vector", "float_matrix", "index_vector"]

# Element kinds that convert to float64 without changing what the values mean: booleans,
# signed and unsigned integers, floats, and Python objects (converted with float()).
_REAL_KINDS = "biufO"


def _values(values):
    # pandas is not imported here (loading it would slow down every import of the package):
    # when it is not loaded yet, no value can be one of its objects.
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(values, (pd.DataFrame, pd.Series)):
        return values.to_numpy()
    return values


def float_array(values):
    """`values` as a C-contiguous float64 array of its own shape (a number gives shape ())."""
    array = np.asarray(_values(values))
    if array.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"expected real numbers, got elements of type {array.dtype}")
    return np.ascontiguousarray(array, dtype=np.float64)


def float_vector(values):
    """`values` flattened to a C-contiguous one-dimensional float64 array."""
    return float_array(values).reshape(-1)


def float_matrix(values, name="X", *, column=False):
    """`values` as a C-contiguous two-dimensional float64 array.

    With `column` true a one-dimensional input becomes one column; any other number of
    dimensions is refused with a ValueError naming the argument.
    """
    array = float_array(values)
    if column and array.ndim == 1:
        array = array.reshape(-1, 1)
    if array.ndim != 2:
        allowed = "one- or two-dimensional" if column else "two-dimensional"
        raise ValueError(f"{name} must be a {allowed} array, got {array.ndim} dimension(s)")
    return array


def index_vector(values):
    """`values` as a C-contiguous one-dimensional int64 array (positions, lags, counts)."""
    return np.ascontiguousarray(np.asarray(values, dtype=np.int64).reshape(-1))
