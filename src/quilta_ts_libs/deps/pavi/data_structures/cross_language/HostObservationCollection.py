"""Observations over host arrays, read by the engine in place.

Contiguous int64 ticks and contiguous float64, int64 or bool values (float64 of two
dimensions for vectors) are used without a copy: changing such an array afterwards changes
the series. Other layouts are converted once: other numeric types, strided arrays and
pandas columns are copied; texts and objects become engine values. Ticks out of order are
stable-sorted into an engine-owned copy.
"""

import numpy as np
import pandas as pd

from quilta_ts_libs._kernels import engine as _engine

_INT64_MIN = -(2**63)
_INT64_MAX = 2**63 - 1


def _ticks_array(ticks):
    if isinstance(ticks, (pd.Series, pd.Index)):
        ticks = ticks.to_numpy()
    arr = np.asarray(ticks)
    if arr.ndim != 1:
        raise ValueError(f"time ticks must be one-dimensional, got {arr.ndim} dimensions")
    kind = arr.dtype.kind
    if kind == "M":
        if np.isnat(arr).any():
            raise ValueError("time ticks hold missing stamps (NaT): drop or fill them before building the series")
        raise TypeError("time ticks must be integers: convert date-times, e.g. with from_df_to_ts")
    if kind == "O":
        arr = np.asarray(arr.tolist())
        if arr.dtype.kind == "O":
            raise TypeError("time ticks must be integers")
        kind = arr.dtype.kind
    if kind == "i" or kind == "b":
        return np.ascontiguousarray(arr, dtype=np.int64)
    if kind == "u":
        if arr.size and arr.max() > _INT64_MAX:
            raise ValueError("time ticks exceed the signed 64-bit range")
        return np.ascontiguousarray(arr, dtype=np.int64)
    if kind == "f":
        if arr.size:
            if not np.isfinite(arr).all():
                raise ValueError("time ticks must be finite numbers: drop or fill missing ticks first")
            if (np.trunc(arr) != arr).any():
                raise ValueError(
                    "time ticks must be whole numbers: round them (numpy.round) or express them in a finer unit"
                )
            if arr.min() < -(2.0**63) or arr.max() >= 2.0**63:
                raise ValueError("time ticks exceed the signed 64-bit range")
        return np.ascontiguousarray(arr, dtype=np.int64)
    raise TypeError(f"time ticks must be integers, got {arr.dtype}")


def _iat(iat):
    if iat is None:
        return None
    lo, hi = iat
    if lo is None or hi is None:
        return None
    try:
        lo, hi = int(lo), int(hi)
    except (TypeError, ValueError, OverflowError):
        return None
    if lo != iat[0] or hi != iat[1] or not (_INT64_MIN <= lo <= _INT64_MAX and _INT64_MIN <= hi <= _INT64_MAX):
        return None
    return lo, hi


class HostObservationCollection:
    """``HostObservationCollection((time_ticks, values[, util]), iat=None, trs=None)``.

    ``values`` is one array (1-D, or 2-D with one row per observation), a list of values,
    a pandas column, or a dict mapping each key to such a column. ``iat`` is the pair
    (smallest, largest) gap between consecutive ticks, recomputed when the ticks come out
    of order or when it is not given.
    """

    def __init__(self, data, iat=None, trs=None):
        ticks, values = data[0], data[1]
        ticks = _ticks_array(ticks)
        if isinstance(values, dict):
            columns = [(key, _engine.host_column(col)) for key, col in values.items()]
            is_dict = True
        else:
            columns = [(None, _engine.host_column(values))]
            is_dict = False
        j_trs = None if trs is None else getattr(trs, "_j_trs", trs)
        self._trs = trs
        self._j_collection = _engine.BoundTimeSeries.from_host(ticks, columns, is_dict, _iat(iat), j_trs)

    @property
    def trs(self):
        return self._trs

    def __len__(self):
        return self._j_collection.size()

    def __repr__(self):
        return f"HostObservationCollection({self._j_collection.toString(200)})"
