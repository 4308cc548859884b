import pickle

import numpy as np
import pytest
from sklearn.base import clone

from quilta_ts_libs.vorn.transformers.feature_engineering.base import TargetTransformer
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import (
    DifferenceFlatten,
    DifferenceNormalizedFlatten,
    LocalizedFlatten,
    NormalizedFlatten,
)

PER_VARIABLE = [LocalizedFlatten, NormalizedFlatten, DifferenceFlatten, DifferenceNormalizedFlatten]


def series(rows=30, cols=4, seed=1):
    return np.random.default_rng(seed).normal(size=(rows, cols)).cumsum(axis=0)


def reference_rows(X, F, L, P, S):
    """Input and target rows of every (window, variable) pair from numpy indices."""
    x_rows, y_rows = [], []
    for a in range(L + S, len(X) - P + 1):
        for c in F:
            x_rows.append(X[a - L : a, c])
            y_rows.append(X[a : a + P, c])
    return np.array(x_rows), np.array(y_rows)


def scaled(rows):
    mean = rows.mean(axis=1, keepdims=True)
    std = rows.std(axis=1, keepdims=True)
    std[std == 0] = 1.0
    return mean, std


LAYOUTS = [
    # (columns, lookback, horizon, skip)
    ([0], 3, 1, 0),
    ([0, 1, 2], 4, 1, 2),
    ([2], 5, 3, 0),
    ([1, 3], 3, 3, 1),
    ([2, 2], 2, 2, 0),
    ([0, 3], [2, 4], 2, 0),
    ([0, 3], [[1, 3], [2]], 1, 0),
]


@pytest.mark.parametrize("F,lookback,P,S", LAYOUTS)
def test_localized_layout(F, lookback, P, S):
    X = series()
    L = lookback if isinstance(lookback, int) else 4
    lf = LocalizedFlatten(F, F, lookback, P, S).fit(X)
    x_rows, y_rows = lf.transform(X)
    want_x, want_y = reference_rows(X, F, L, P, S)
    np.testing.assert_array_equal(x_rows, want_x)
    np.testing.assert_array_equal(y_rows, want_y)
    assert y_rows.shape == (len(want_x), P)


@pytest.mark.parametrize("F,lookback,P,S", LAYOUTS)
def test_normalized_layout_and_statistics(F, lookback, P, S):
    X = series()
    L = lookback if isinstance(lookback, int) else 4
    nf = NormalizedFlatten(F, F, lookback, P, S).fit(X)
    x_rows, y_rows = nf.transform(X)
    want_x, want_y = reference_rows(X, F, L, P, S)
    mean, std = scaled(want_x)
    # Row statistics follow numpy's summation order, so they agree bit for bit.
    np.testing.assert_array_equal(nf._x_mean, mean)
    np.testing.assert_array_equal(nf._x_std, std)
    np.testing.assert_array_equal(x_rows, (want_x - mean) / std)
    np.testing.assert_array_equal(y_rows, (want_y - mean) / std)
    np.testing.assert_allclose(nf.inverse_transform(y_rows), want_y, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("F,lookback,P,S", [c for c in LAYOUTS if isinstance(c[1], int)])
def test_difference_layout(F, lookback, P, S):
    X = series()
    df = DifferenceFlatten(F, F, lookback, P, S).fit(X)
    diffs, changes = df.transform(X)
    want_x, want_y = reference_rows(X, F, lookback, P, S)
    last = want_x[:, -1:]
    np.testing.assert_array_equal(df._x_last, last)
    np.testing.assert_array_equal(diffs, np.diff(want_x, axis=1))
    np.testing.assert_array_equal(changes, want_y - last)
    np.testing.assert_allclose(df.inverse_transform(changes), want_y, rtol=1e-12)

    dn = DifferenceNormalizedFlatten(F, F, lookback, P).fit(X)
    x_scaled, y_scaled = dn.transform(X)
    want_x, want_y = reference_rows(X, F, lookback, P, 0)
    d = np.diff(want_x, axis=1)
    mean, std = scaled(d)
    np.testing.assert_array_equal(x_scaled, (d - mean) / std)
    np.testing.assert_array_equal(y_scaled, (want_y - want_x[:, -1:] - mean) / std)
    np.testing.assert_allclose(dn.inverse_transform(y_scaled), want_y, rtol=1e-12)


def test_large_windows_use_numpy_summation():
    # Widths above 8 and 128 take the other branches of the pairwise sum.
    X = series(rows=400, cols=1) * 1e3 + 0.1
    for lookback in (9, 150, 300):
        nf = NormalizedFlatten([0], [0], lookback_win=lookback).fit(X)
        nf.transform(X)
        rows, _ = reference_rows(X, [0], lookback, 1, 0)
        np.testing.assert_array_equal(nf._x_mean[:, 0], rows.mean(axis=1))
        np.testing.assert_array_equal(nf._x_std[:, 0], rows.std(axis=1))


def test_localized_example_rows():
    a, b = np.arange(6.0), 10 + np.arange(6.0)
    X = np.column_stack([a, b])
    x_rows, y_rows = LocalizedFlatten([0, 1], [0, 1], lookback_win=3).fit(X).transform(X)
    np.testing.assert_array_equal(x_rows[:3], [[0, 1, 2], [10, 11, 12], [1, 2, 3]])
    np.testing.assert_array_equal(y_rows[:3, 0], [3, 13, 4])


def test_localized_inverse_only_reshapes():
    lf = LocalizedFlatten([0], [0])
    assert lf.inverse_transform(np.arange(6)).shape == (6, 1)
    lf.pred_win = 3
    assert lf.inverse_transform(np.arange(6)).shape == (2, 3)
    with pytest.raises(ValueError):
        lf.inverse_transform(np.arange(5))


def test_normalized_worked_example_and_constant_windows():
    X = np.array([[1.0], [2.0], [3.0], [5.0]])
    nf = NormalizedFlatten([0], [0], lookback_win=3).fit(X)
    x_rows, y_rows = nf.transform(X)
    r = np.sqrt(1.5)
    np.testing.assert_allclose(x_rows, [[-r, 0, r]])
    np.testing.assert_allclose(y_rows, [[3 * r]])
    np.testing.assert_allclose(nf.inverse_transform(3 * r), [[5.0]])
    const = np.array([[4.0], [4.0], [4.0], [7.0]])
    x_rows, y_rows = nf.transform(const)
    assert nf._x_std[0, 0] == 1.0
    np.testing.assert_array_equal(x_rows, [[0, 0, 0]])
    np.testing.assert_array_equal(y_rows, [[3.0]])
    # lookback 1: every scaled input is 0 and every target the change from the last value
    one = NormalizedFlatten([0], [0]).fit(X)
    x_rows, y_rows = one.transform(X)
    np.testing.assert_array_equal(x_rows, np.zeros((3, 1)))
    np.testing.assert_array_equal(y_rows, np.diff(X, axis=0))


@pytest.mark.parametrize(
    "data,lookback,P,want_last,want_x,want_y,want_inverse",
    [
        ([[1], [3], [6], [10], [15]], 3, 1, [[6], [10]], [[2, 3], [3, 4]], [[4], [5]],
         [[10], [15]]),
        ([[1], [3], [6], [10], [15], [21]], 3, 2, [[6], [10]], [[2, 3], [3, 4]],
         [[4, 9], [5, 11]], [[10, 15], [15, 21]]),
        ([[1, 10], [2, 20], [4, 30], [7, 40]], 2, 1, [[2], [20], [4], [30]],
         [[1], [10], [2], [10]], [[2], [10], [3], [10]], [[4], [30], [7], [40]]),
    ],
)
def test_difference_worked_examples(data, lookback, P, want_last, want_x, want_y, want_inverse):
    X = np.array(data, dtype=np.int64)
    cols = list(range(X.shape[1]))
    df = DifferenceFlatten(cols, cols, lookback_win=lookback, pred_win=P).fit(X)
    diffs, changes = df.transform(X)
    assert diffs.dtype == changes.dtype == np.int64  # the input's numeric type
    np.testing.assert_array_equal(df._x_last, want_last)
    np.testing.assert_array_equal(diffs, want_x)
    np.testing.assert_array_equal(changes, want_y)
    np.testing.assert_array_equal(df.inverse_transform(changes), want_inverse)
    np.testing.assert_array_equal(df.inverse_transform(np.ravel(changes)), want_inverse)


def test_difference_normalized_worked_examples():
    X = np.array([[1.0], [3.0], [6.0], [10.0], [15.0]])
    dn = DifferenceNormalizedFlatten([0], [0], lookback_win=3).fit(X)
    x_rows, y_rows = dn.transform(X)
    np.testing.assert_array_equal(dn._x_mean, [[2.5], [3.5]])
    np.testing.assert_array_equal(dn._x_std, [[0.5], [0.5]])
    np.testing.assert_array_equal(x_rows, [[-1, 1], [-1, 1]])
    np.testing.assert_array_equal(y_rows, [[3], [3]])
    np.testing.assert_array_equal(dn.inverse_transform([[3], [3]]), [[10], [15]])

    short = X[:4]
    dn = DifferenceNormalizedFlatten([0], [0], lookback_win=2).fit(short)
    x_rows, y_rows = dn.transform(short)
    np.testing.assert_array_equal(dn._x_std, [[1.0], [1.0]])
    np.testing.assert_array_equal(x_rows, [[0], [0]])
    np.testing.assert_array_equal(y_rows, [[1], [1]])
    np.testing.assert_array_equal(dn.inverse_transform([[1], [1]]), [[6], [10]])


def test_lookback_one_differencing():
    X = series(rows=6, cols=2)
    df = DifferenceFlatten([0, 1], [0, 1]).fit(X)
    diffs, changes = df.transform(X)
    assert diffs.shape == (10, 0) and changes.shape == (10, 1)
    dn = DifferenceNormalizedFlatten([0], [0]).fit(X)
    x_rows, y_rows = dn.transform(X)
    assert x_rows.shape == (5, 0)
    assert np.isnan(dn._x_mean).all() and np.isnan(dn._x_std).all() and np.isnan(y_rows).all()
    assert np.isnan(dn.inverse_transform(np.zeros(5))).all()


def test_skip_observation_drops_leading_windows():
    X = series(rows=12, cols=2)
    rows0, _ = DifferenceFlatten([0, 1], [0, 1], lookback_win=3).fit(X).transform(X)
    df = DifferenceFlatten([0, 1], [0, 1], lookback_win=3, skip_observation=2).fit(X)
    rows2, _ = df.transform(X)
    assert len(rows2) == (12 - 3 - 2 - 1 + 1) * 2
    np.testing.assert_array_equal(rows2, rows0[4:])


@pytest.mark.parametrize("cls", PER_VARIABLE)
@pytest.mark.parametrize("F,T", [([0, 1], [1, 0]), ([0, 1], [0]), ([0, 1], [0, 2])])
def test_columns_must_match_element_by_element(cls, F, T):
    with pytest.raises(Exception, match="QUILTATSLIBS0035E"):
        cls(F, T)


@pytest.mark.parametrize("cls", PER_VARIABLE)
def test_common_behaviour(cls):
    X = series()
    tr = cls([2], [2], lookback_win=3)
    assert isinstance(tr, TargetTransformer)
    assert (tr.lookback_win, tr.pred_win, tr.skip_observation) == (3, 1, 0)
    assert tr.look_ahead_fcol_index == []
    assert tr._input_data_dim == (None, 1) and tr._output_data_dim == (None, 3)
    assert clone(tr).get_params() == tr.get_params()
    tr.fit(X)
    x_rows, y_rows = tr.transform(X)
    np.testing.assert_array_equal(tr.transform(X, X[:, 0])[0], x_rows)
    back = pickle.loads(pickle.dumps(tr))
    np.testing.assert_array_equal(back.inverse_transform(y_rows), tr.inverse_transform(y_rows))
    with pytest.raises(Exception, match="QUILTATSLIBS0029E"):
        tr.transform(X[:3])
    with pytest.raises(ValueError, match="QUILTATSLIBS0032E"):
        tr.transform(X[:, :2])
    tr.lookback_win = -1  # the no-window mode has no windows to lay out
    with pytest.raises(IndexError, match="lookback window of at least 1 row"):
        tr.transform(X)


def test_difference_normalized_has_no_skip_parameter():
    with pytest.raises(TypeError):
        DifferenceNormalizedFlatten([0], [0], 1, 1, 2)
    assert "skip_observation" not in DifferenceNormalizedFlatten([0], [0]).get_params()


@pytest.mark.parametrize("cls", [NormalizedFlatten, DifferenceFlatten, DifferenceNormalizedFlatten])
def test_inverse_needs_the_rows_of_the_latest_transform(cls):
    X = series()
    tr = cls([0, 1], [0, 1], lookback_win=3).fit(X)
    with pytest.raises(AttributeError):
        tr.inverse_transform(np.zeros(4))
    _, y_rows = tr.transform(X)
    # Another row count, including a single row that would broadcast, is refused.
    for bad in (y_rows[:-1], y_rows[:1], np.vstack([y_rows, y_rows])):
        with pytest.raises(ValueError, match="rows but the .* latest transform has"):
            tr.inverse_transform(bad)
    # A second transform replaces the state that inverse_transform uses.
    _, y_short = tr.transform(X[:10])
    assert tr.inverse_transform(y_short).shape == (len(y_short), 1)


@pytest.mark.parametrize("dtype", [np.int64, np.uint64])
def test_integers_beyond_float64_keep_every_digit(dtype):
    base = np.array(2**60, dtype=dtype)
    X = base + np.arange(24, dtype=dtype).reshape(12, 2) * dtype(3)
    want_x, want_y = reference_rows(X, [0, 1], 3, 2, 1)
    x_rows, y_rows = LocalizedFlatten([0, 1], [0, 1], 3, 2, 1).fit(X).transform(X)
    assert x_rows.dtype == dtype
    np.testing.assert_array_equal(x_rows, want_x)
    np.testing.assert_array_equal(y_rows, want_y)
    if dtype == np.int64:  # unsigned differences are float64
        df = DifferenceFlatten([0, 1], [0, 1], 3, 2, 1).fit(X)
        diffs, changes = df.transform(X)
        assert diffs.dtype == changes.dtype == np.int64
        np.testing.assert_array_equal(diffs, np.diff(want_x, axis=1))
        np.testing.assert_array_equal(changes, want_y - want_x[:, -1:])
        np.testing.assert_array_equal(df.inverse_transform(changes), want_y)
