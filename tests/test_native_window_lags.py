"""Bindings of the lag-block kernels: no silent copies, C++ errors as Python exceptions."""

import numpy as np
import pytest

from quilta_ts_libs import _native

w = _native.window
F32 = np.zeros((6, 2), dtype=np.float32)
STRIDED = np.zeros((2, 6)).T
OK = np.zeros((6, 2))
NONE = np.empty((0, 2))


@pytest.mark.parametrize(
    "call",
    [
        lambda a: w.step_lag_windows(NONE, a, 2),
        lambda a: w.column_lag_windows(a, 2),
        lambda a: w.column_lag_rows_with_targets(a, OK, 2),
        lambda a: w.lead_rows(a, np.array([0], dtype=np.int64), 1),
        lambda a: w.block_row_stats(a, 2, 1),
    ],
)
def test_no_silent_copies(call):
    call(OK)
    for bad in (F32, STRIDED):
        with pytest.raises(TypeError):
            call(bad)


def test_errors_are_translated():
    with pytest.raises(ValueError, match="at least 1"):
        w.column_lag_windows(OK, 0)
    with pytest.raises(ValueError, match="rows"):
        w.step_lag_rows_with_targets(OK, np.zeros((5, 1)), 2)
    with pytest.raises(IndexError, match="column index 3"):
        w.lead_rows(OK, np.array([3], dtype=np.int64), 1)
    with pytest.raises(ValueError, match="more columns"):
        w.block_row_stats(OK, 2, 2)
    mean, std, _ = w.block_row_stats(OK, 2, 1)
    with pytest.raises(ValueError, match="cannot serve"):
        w.scale_blocks(np.zeros((4, 2)), 2, 1, mean, std)
