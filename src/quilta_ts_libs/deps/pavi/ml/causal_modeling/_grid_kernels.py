"""The boundary to the C++ event-grid and window-row kernels (``_kernels.window``).

Owns the conversions: time stamps go over as one contiguous float64 copy, bucket and event
indexes as contiguous int64; results come back as new arrays.
"""

import numpy as np

from quilta_ts_libs._kernels import window as _window


#: The most grid points one alignment may produce; a bogus time stamp far from the others
#: would otherwise ask for an arbitrarily long padded sequence.
MAX_GRID_ROWS = 100_000_000


def _f64(a):
    return np.ascontiguousarray(a, dtype=np.float64)


def _i64(a):
    return np.ascontiguousarray(a, dtype=np.int64)


def assign_buckets(timestamps, t0, resolution, points, causal):
    return _window.assign_buckets(_f64(timestamps), float(t0), float(resolution), int(points), bool(causal))


def nearest_winners(buckets, timestamps, t0, resolution, points):
    return _window.nearest_winners(_i64(buckets), _f64(timestamps), float(t0), float(resolution), int(points))


def emit_grid_rows(buckets, winners, points, drop_run):
    return _window.emit_grid_rows(_i64(buckets), _i64(winners), int(points), int(drop_run), MAX_GRID_ROWS)


def window_index_rows(samples, wlen, step, head, tail):
    return _window.window_index_rows(int(samples), int(wlen), int(step), int(head), int(tail))
