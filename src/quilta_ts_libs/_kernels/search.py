"""Boundary to the C++ alert-search kernels (``quilta_ts_libs._native.search``).

Sample sets become C-contiguous two-dimensional float64 arrays and time arrays one-dimensional
float64 arrays; NaN is refused here, since neither a distance nor a nearest time means anything
with it.
"""

import numpy as np

from quilta_ts_libs import _native
from quilta_ts_libs._kernels._arrays import float_matrix, float_vector

_domain = _native.search


def _finite(array, name):
    if not np.isfinite(array).all():
        raise ValueError(f"{name} holds NaN or infinite values")
    return array


def rbf_mmd(X, Y, gammas, squared=True, n_jobs=-1):
    """(mmd, x_self): squared (or plain) biased MMD of every X set against every Y set under
    exp(-gamma |a - b|^2), shape (len(gammas), len(X), len(Y)), and the mean within-set kernel
    of every X set, shape (len(gammas), len(X))."""
    xs = [_finite(float_matrix(x, "X[%d]" % i), "X[%d]" % i) for i, x in enumerate(X)]
    ys = [_finite(float_matrix(y, "Y[%d]" % i), "Y[%d]" % i) for i, y in enumerate(Y)]
    g = float_vector(gammas)
    return _domain.rbf_mmd(xs, ys, g, bool(squared), int(n_jobs))


def nearest_positions(t, xs):
    """Position of the element of ``t`` nearest to each of ``xs``, the lowest on ties."""
    t = _finite(float_vector(t), "time array")
    xs = _finite(float_vector(xs), "lookup times")
    return _domain.nearest_positions(t, xs)


def scan_partition(t, window_len, span_start, span_end, stride, tol):
    """The partition scan of the alert searches over the time array ``t``: a dictionary with
    "starts" and "ends" (int64 rows of the windows to score, in scan order), "first_refusal" and
    "first_refusal_time" (visit counter and time of the first look-up refused by the tolerance,
    -1 when none), "stop" (0, or 1 for a look-up over fewer than two times, 2 for times out of
    order), "stop_counter", "time0" and "time1". ``tol`` None checks no length."""
    t = _finite(float_vector(t), "time array")
    return _domain.scan_partition(t, float(window_len), float(span_start), float(span_end), int(stride),
                                  None if tol is None else float(tol))


def __getattr__(name):
    return getattr(_domain, name)
