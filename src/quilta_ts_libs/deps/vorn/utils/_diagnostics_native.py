"""The C++ kernels of the sequence diagnostics, with the conversions at the boundary.

Every array goes to the kernels as contiguous float64 (row numbers as int64), converted once
here; NaN is allowed and propagates.
"""

import numpy as np

from quilta_ts_libs._kernels import stats as _stats
from quilta_ts_libs._kernels import window as _window


def _series(x):
    return np.ascontiguousarray(np.ravel(np.asarray(x, dtype=np.float64)))


def autocorrelation_at(x, k):
    """Autocorrelation of `x` at lag `k` (statsmodels' acf with adjusted=False): 0.0 past the
    end, NaN for a constant series. An empty series divides by zero; a negative lag has no pair
    of values and raises IndexError."""
    x = _series(x)
    if x.size == 0:
        raise ZeroDivisionError("division by zero")
    return _stats.autocorrelation_at(x, int(k))


def seasonality_terms(x, period):
    """(r(1)^2 + ... + r(period-1)^2, r(period)), the autocorrelation r of `x` computed once."""
    x = _series(x)
    if x.size == 0:
        raise ZeroDivisionError("division by zero")
    return _stats.seasonality_terms(x, int(period))


def lag_table_rows(x, lags, step):
    """Ascending rows t whose values x[t - lags + 1 .. t] and x[t + step] all exist and are not
    NaN (`x` already float64 and contiguous)."""
    return _window.complete_lag_rows(x, int(lags), int(step))


def lag_table(x, rows, lags, step):
    """(features, target) of `rows`: features[r] = x[t], x[t-1], ..., x[t-lags+1] and
    target[r] = x[t+step] for t = rows[r]."""
    rows = np.ascontiguousarray(rows, dtype=np.int64)
    return _window.lag_table(x, rows, int(lags), int(step))
