"""Boundary to the C++ time-series engine (``quilta_ts_libs._native.engine``).

The engine's classes and functions are reached as attributes of this module under their native
names; its reducers (``_native.engine_reduce``) as `reduce` and its forecasting models and
detectors (``_native.engine_forecast``) as `forecast`. Inputs are converted with the rules of
`quilta_ts_libs._kernels._arrays`, re-exported here.
"""

import sys

import numpy as np

from quilta_ts_libs import _native
from quilta_ts_libs._kernels._arrays import float_array, float_matrix, float_vector, index_vector

__all__ = [
    "float_array", "float_matrix", "float_vector", "index_vector", "host_column", "reduce",
    "forecast",
]

_domain = _native.engine
reduce = _native.engine_reduce
forecast = _native.engine_forecast

_INT64_MAX = 2**63 - 1


def host_column(values):
    """One column of host values in the form the engine's collections take: a C-contiguous
    float64, int64 or bool array for numbers (unsigned integers beyond the int64 range as
    floats, a two-dimensional numeric array as float64 rows), else a list of the values (text,
    objects, dates, nested lists). A single value is refused with ValueError."""
    pd = sys.modules.get("pandas")  # not loaded: no value is a pandas object
    if pd is not None and isinstance(values, (pd.Series, pd.Index)):
        values = values.to_numpy()
    if isinstance(values, list):
        nested = bool(values) and isinstance(values[0], (list, dict, tuple))
        arr = np.asarray(values, dtype=object) if nested else None
        if arr is None:
            try:
                arr = np.asarray(values)
            except ValueError:
                return list(values)
        if arr.dtype.kind in "OUSMmc":
            return list(values)
        values = arr
    if not isinstance(values, np.ndarray):
        values = np.asarray(values)
    if values.ndim == 0:
        raise ValueError("values must have one entry per time tick, got a single value")
    kind = values.dtype.kind
    if values.ndim == 1:
        if kind == "f":
            return np.ascontiguousarray(values, dtype=np.float64)
        if kind == "i":
            return np.ascontiguousarray(values, dtype=np.int64)
        if kind == "u":
            if values.size and values.max() > _INT64_MAX:
                return np.ascontiguousarray(values, dtype=np.float64)
            return np.ascontiguousarray(values, dtype=np.int64)
        if kind == "b":
            return np.ascontiguousarray(values, dtype=np.bool_)
        return values.tolist() if kind in "USO" else list(values)
    if values.ndim == 2 and kind in "fiub":
        return np.ascontiguousarray(values, dtype=np.float64)
    return [values[i] if values.ndim > 2 else values[i].tolist() for i in range(len(values))]


def __getattr__(name):
    return getattr(_domain, name)


def __dir__():
    return sorted(set(globals()) | set(dir(_domain)))
