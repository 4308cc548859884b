"""Input convention shared by every single-series feature function.

A feature function opens with: the check of its series, the optional removal of missing
entries, and the empty test (NaN for an empty series). `open_series` runs the first two steps;
callers apply the empty test themselves because its result differs for a few features.
"""

import functools
import threading
import warnings

import numpy as np
import pandas as pd

__all__ = [
    "check_single_dimensional_array",
    "remove_nan_single_dimensional_array",
    "remove_zero_single_dimensional_array",
    "open_series",
    "as_float64",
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


def as_float64(x):
    """The series as a C-contiguous float64 array, the input form of the C++ kernels.

    Copies only when the element type or layout differs. Element types that hold no real
    numbers (text, complex numbers, dates) are refused with TypeError, as numpy's arithmetic
    refuses them, instead of being parsed or truncated into floats.
    """
    x = np.atleast_1d(x)
    if x.dtype.kind not in "biufO":
        raise TypeError(f"expected real numbers, got elements of type {x.dtype}")
    return np.ascontiguousarray(x, dtype=np.float64)


class _SilencedWarnings:
    """Process-wide "ignore" filter held while at least one quiet call runs, in any thread.

    The warning filters are one list for the whole process, and `warnings.catch_warnings`
    restores the list it saw on entry: two threads whose calls overlap would restore each
    other's state, and the last one out could leave its "ignore" filter installed for good.
    Here the first call in saves the filters and the last call out restores them.
    """

    def __init__(self):
        self._lock = threading.Lock()
        self._depth = 0
        self._scope = None

    def __enter__(self):
        with self._lock:
            if self._depth == 0:
                scope = warnings.catch_warnings()
                scope.__enter__()
                warnings.simplefilter("ignore")
                self._scope = scope
            self._depth += 1

    def __exit__(self, *exc_info):
        with self._lock:
            self._depth -= 1
            if self._depth == 0:
                scope, self._scope = self._scope, None
                scope.__exit__(None, None, None)
        return False


_SILENCED = _SilencedWarnings()


def quiet(func):
    """Run `func` with numpy and Python warnings silenced for the duration of the call only.

    Degenerate arithmetic in a feature (a mean of nothing, a division by zero) yields NaN or an
    infinity as its value; the warnings that numpy or scipy raise about it are noise to the
    caller. The filter is scoped to the call instead of being installed process-wide, and
    calls that overlap in several threads leave the caller's filters as they found them.
    """

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        with _SILENCED, np.errstate(all="ignore"):
            return func(*args, **kwargs)

    return wrapper
