import numpy as np
import pytest

from quilta_ts_libs import _native


def reference_windows(x, cols, lookback, horizon, skip):
    n = x.shape[0]
    anchors = range(lookback + skip, n - horizon + 1)
    return np.array([x[a - lookback : a][:, cols] for a in anchors])


@pytest.mark.parametrize(
    "rows,ncols,cols,lookback,horizon,skip",
    [
        (10, 3, [0, 1, 2], 3, 2, 0),
        (10, 3, [2, 0], 3, 2, 2),
        (10, 1, [0], 3, 0, 0),
        (5, 2, [1], 3, 2, 0),  # exactly one window
        (200, 7, [6, 3, 3], 17, 5, 4),  # a column may repeat
    ],
)
def test_lookback_windows_match_numpy(rows, ncols, cols, lookback, horizon, skip):
    rng = np.random.default_rng(rows + lookback)
    x = rng.normal(size=(rows, ncols))
    got = _native.window.lookback_windows(x, np.asarray(cols, dtype=np.int64), lookback, horizon, skip)
    want = reference_windows(x, cols, lookback, horizon, skip)
    assert got.shape == want.shape
    np.testing.assert_array_equal(got, want)


def test_gather_blocks_targets_match_numpy():
    x = np.arange(30, dtype=float).reshape(10, 3)
    cols = np.array([1, 2], dtype=np.int64)
    got = _native.window.gather_blocks(x, cols, 3, 6, 0, 2)
    want = np.array([x[a : a + 2][:, [1, 2]] for a in range(3, 9)])
    np.testing.assert_array_equal(got, want)


def test_errors_are_translated():
    x = np.zeros((4, 2))
    cols = np.array([0], dtype=np.int64)
    with pytest.raises(ValueError, match="too short"):
        _native.window.lookback_windows(x, cols, 3, 2, 0)
    with pytest.raises(IndexError, match="column index 5"):
        _native.window.gather_blocks(x, np.array([5], dtype=np.int64), 0, 1, 0, 1)


def test_no_silent_copies():
    cols = np.array([0], dtype=np.int64)
    with pytest.raises(TypeError):
        _native.window.lookback_windows(np.zeros((6, 2), dtype=np.float32), cols, 2, 1, 0)
    with pytest.raises(TypeError):
        _native.window.lookback_windows(np.zeros((2, 6)).T, cols, 2, 1, 0)
