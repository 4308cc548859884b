import pickle
import typing
from typing import List, Optional

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import TimeTensorTransformer


def series(rows=10, cols=4, dtype=np.float64):
    # value = 10 * row + column, so every entry names its own position
    return (10 * np.arange(rows)[:, None] + np.arange(cols)[None, :]).astype(dtype)


def reference(X, F, T, A, L, P, S):
    anchors = range(L + S, len(X) - P + 1)
    windows = np.array([X[a - L : a][:, F] for a in anchors])
    if P > 1:
        targets = np.array([X[a : a + P][:, T] for a in anchors])
    else:
        targets = np.array([X[a + P - 1, T] for a in anchors])
    ahead = np.array([X[a : a + P][:, A] for a in anchors]) if A else np.array([])
    return windows, targets, ahead


def fitted(X, **kwargs):
    kwargs.setdefault("feature_col_index", [0, 1])
    kwargs.setdefault("target_col_index", [2])
    return TimeTensorTransformer(**kwargs).fit(X)


class WithMinimums(TimeTensorTransformer):
    lookback_win_min = 3
    pred_win_min = 0


def test_construction_defaults():
    a = TimeTensorTransformer([0, 1, 2], [0])
    b = TimeTensorTransformer([0, 1, 2], [0])
    assert (a.lookback_win, a.pred_win, a.skip_observation) == (1, 1, 0)
    assert a.look_ahead_fcol_index == [] and a.look_ahead_fcol_index is not b.look_ahead_fcol_index
    assert a.input_data_dim == (None, 3)
    assert a.output_data_dim == (None, (1, 3))
    assert not hasattr(a, "n_features")


@pytest.mark.parametrize(
    "F,T,A,L,P,S",
    [
        ([0, 1], [2], [], 3, 2, 0),
        ([0, 1], [2], [], 3, 2, 1),
        ([0, 1], [2], [3], 3, 2, 2),
        ([3, 0, 3], [1, 2], [0, 2], 3, 1, 0),
        ([1], [1], [2], 3, 0, 0),
        ([2, 1], [0], [], 10 - 3, 3, 0),  # L + P = rows: exactly one window
    ],
)
def test_n_transform_matches_numpy_indexing(F, T, A, L, P, S):
    X = series()
    tt = fitted(X, feature_col_index=F, target_col_index=T, look_ahead_fcol_index=A,
                lookback_win=L, pred_win=P, skip_observation=S)
    got = tt.transform(X)
    want = reference(X, F, T, A, L, P, S)
    for g, w in zip(got, want):
        assert g.shape == w.shape
        np.testing.assert_array_equal(g, w)


def test_worked_example_window_counts():
    X = series()
    for s, count in [(0, 6), (1, 5), (2, 4)]:
        w, t, _ = fitted(X, lookback_win=3, pred_win=2, skip_observation=s).transform(X)
        assert w.shape == (count, 3, 2) and t.shape == (count, 2, 1)
        assert w[0, 0, 0] == 10 * s  # first window starts at row s
        np.testing.assert_array_equal(w[-1][:, 0], [50, 60, 70])
        np.testing.assert_array_equal(t[-1][:, 0], [82, 92])
    w, t, _ = fitted(X, lookback_win=3, pred_win=1).transform(X)
    assert t.shape == (7, 1) and t[-1, 0] == 92
    w, t, a = fitted(X, lookback_win=3, pred_win=0, look_ahead_fcol_index=[3]).transform(X)
    assert w.shape == (8, 3, 2) and t[-1, 0] == 92 and a.shape == (8, 0, 1)


def test_per_column_lookback_spans_the_largest_entry():
    X = series()
    for lookback in ([2, 5], [[1, 4], 2]):
        w, _, _ = fitted(X, lookback_win=lookback).transform(X)
        assert w.shape == (5, 5, 2)


def test_no_window_mode():
    X = series()
    for lookback in (-1, -3):
        w, t, a = fitted(X, lookback_win=lookback, skip_observation=2).transform(X)
        np.testing.assert_array_equal(w, X[2:, [0, 1]].ravel())
        assert w.shape == (16,) and w[0] == 20 and w[1] == 21
        np.testing.assert_array_equal(t, w)
        assert not np.shares_memory(t, w)
        assert a.shape == (0,) and a.dtype == np.float64


def test_element_types():
    big = series(dtype=np.int64) + 2**60  # beyond float64's exact integers
    for lookback in (2, -1):
        got = fitted(big, look_ahead_fcol_index=[3], lookback_win=lookback, pred_win=2).transform(big)
        if lookback == 2:
            want = reference(big, [0, 1], [2], [3], 2, 2, 0)
        else:
            want = (big[:, [0, 1]].ravel(), big[:, [0, 1]].ravel(), np.array([]))
        for g, w in zip(got, want):
            assert g.dtype == w.dtype
            np.testing.assert_array_equal(g, w)
    Xi = series(dtype=np.int64)
    w, t, a = fitted(Xi, look_ahead_fcol_index=[3], lookback_win=2).transform(Xi)
    assert w.dtype == t.dtype == a.dtype == np.int64
    _, _, empty = fitted(Xi).transform(Xi)
    assert empty.shape == (0,) and empty.dtype == np.float64
    Xf = series(dtype=np.float32) + np.float32(0.25)
    w, t, _ = fitted(Xf, lookback_win=2).transform(Xf)
    assert w.dtype == np.float32
    np.testing.assert_array_equal(w, reference(Xf, [0, 1], [2], [], 2, 1, 0)[0])
    # A table with a timestamp column gives an object array; numeric windows come back float64.
    frame = pd.DataFrame(series(), columns=list("abcd"))
    frame["when"] = pd.date_range("2024-01-01", periods=10, freq="D")
    w, t, _ = fitted(frame, lookback_win=2).transform(frame)
    assert w.dtype == t.dtype == np.float64
    np.testing.assert_array_equal(w, reference(series(), [0, 1], [2], [], 2, 1, 0)[0])


def test_y_and_tables_do_not_change_the_result():
    X = series()
    tt = fitted(X, lookback_win=3, pred_win=2, look_ahead_fcol_index=[3])
    base = tt.transform(X)
    for other in (tt.transform(X, np.zeros(10)), tt.transform(pd.DataFrame(X))):
        for g, w in zip(other, base):
            np.testing.assert_array_equal(g, w)


def test_o_transform_matches_n_transform_without_skip():
    X = series()
    tt = fitted(X, lookback_win=3, pred_win=2)
    w, t = tt.o_transform(X)
    nw, nt, _ = tt.n_transform(X)
    np.testing.assert_array_equal(w, nw)
    np.testing.assert_array_equal(t, nt)


def test_fit_records_columns_and_returns_self():
    X = series(cols=6)
    tt = TimeTensorTransformer([0], [1])
    assert tt.fit(X) is tt
    assert tt.n_features == 6 and tt.n_features_ == 6


@pytest.mark.parametrize(
    "kwargs,rows,match",
    [
        (dict(lookback_win=5, pred_win=2, skip_observation=1), 7,
         "QUILTATSLIBS0029E.*window 5.*window 2.*the 7 rows"),
        (dict(lookback_win=[3, 6]), 6, "QUILTATSLIBS0029E"),
        (dict(feature_col_index=[0, 1, 2], lookback_win=[3, 6]), 10,
         "1 or more feature columns should have mapping lookback window"),
        (dict(skip_observation=-1), 10, "skip observation should be greater than 0"),
        (dict(feature_col_index=None, target_col_index=None), 10, "QUILTATSLIBS0027E"),
        (dict(target_col_index=None), 10, "QUILTATSLIBS0028E"),
    ],
)
def test_fit_validation(kwargs, rows, match):
    X = series(rows=rows)
    tt = TimeTensorTransformer([0, 1], [2])
    for name, value in kwargs.items():
        setattr(tt, name, value)
    with pytest.raises(Exception, match=match):
        tt.fit(X)


def test_fit_accepts_exact_span():
    # the shortest tables the checks let through: one window, and two for the longest entry
    X = series(rows=8)
    w, t, _ = fitted(X, lookback_win=5, pred_win=2, skip_observation=1).transform(X)
    want_w, want_t, _ = reference(X, [0, 1], [2], [], 5, 2, 1)
    assert w.shape == (1, 5, 2) and t.shape == (1, 2, 1)
    np.testing.assert_array_equal(w, want_w)
    np.testing.assert_array_equal(t, want_t)
    w, t, _ = fitted(X, lookback_win=[3, 6]).transform(X)
    assert w.shape == (2, 6, 2)
    np.testing.assert_array_equal(t, [[62], [72]])  # targets of rows 6 and 7


def test_subclass_minimums():
    X = series()
    with pytest.raises(Exception, match="QUILTATSLIBS0030E.*greater than 3"):
        WithMinimums([0], [1], lookback_win=3).fit(X)
    WithMinimums([0], [1], lookback_win=4).fit(X)
    with pytest.raises(Exception, match="QUILTATSLIBS0031E.*greater than 0"):
        WithMinimums([0], [1], lookback_win=4, pred_win=0).fit(X)


def test_transform_errors():
    X = series()
    with pytest.raises(NotFittedError):
        TimeTensorTransformer([0], [1]).transform(X)
    tt = fitted(X)
    with pytest.raises(ValueError, match="QUILTATSLIBS0032E"):
        tt.transform(series(cols=5))
    with pytest.raises(Exception, match="QUILTATSLIBS0029E"):
        tt.transform(series(rows=1))
    with pytest.raises(ValueError):
        tt.transform(np.where(X == 11, np.nan, X))
    with pytest.raises(AttributeError):
        tt.transform(X.tolist())
    zero = fitted(X, lookback_win=0)  # fit accepts 0; cutting refuses it
    with pytest.raises(Exception, match="QUILTATSLIBS0033E: The lookback window 0 "):
        zero.transform(X)
    zero.lookback_win = [0, 0]
    with pytest.raises(Exception, match=r"QUILTATSLIBS0033E: The lookback window \[0, 0\] "):
        zero.transform(X)


def test_adjust_indices():
    hints = typing.get_type_hints(TimeTensorTransformer._adjust_indices)
    assert hints == {"target_columns": Optional[List[int]], "feature_columns": Optional[List[int]]}
    tt = TimeTensorTransformer([0, 1, 2], [0], lookback_win=4)
    tt._adjust_indices()
    assert tt.feature_col_index == [] and tt.target_col_index == []
    assert tt.input_data_dim == (None, 3) and tt.output_data_dim == (None, (4, 3))
    tt._adjust_indices(target_columns=[1], feature_columns=[2, 3])
    assert tt.feature_col_index == [2, 3] and tt.target_col_index == [1]


def test_objects_without_skip_take_the_legacy_path():
    X = series()
    tt = WithMinimums([0, 1], [2], look_ahead_fcol_index=[3], lookback_win=2)
    del tt.skip_observation
    tt.fit(X)  # no window-parameter checks, so the minimum of 3 is not applied
    w, t = tt.transform(X)
    np.testing.assert_array_equal(w, reference(X, [0, 1], [2], [], 2, 1, 0)[0])
    restored = pickle.loads(pickle.dumps(tt))
    del restored.look_ahead_fcol_index
    restored.__setstate__(dict(restored.__dict__))
    assert restored.skip_observation == 0 and restored.look_ahead_fcol_index == []
    assert len(restored.transform(X)) == 3


def test_pickle_and_clone():
    X = series()
    tt = fitted(X, lookback_win=[2, [0, 3]], pred_win=2, look_ahead_fcol_index=[3])
    back = pickle.loads(pickle.dumps(tt))
    for g, w in zip(back.transform(X), tt.transform(X)):
        np.testing.assert_array_equal(g, w)
    fresh = clone(TimeTensorTransformer([0, 1], [2], lookback_win=3))
    assert fresh.get_params()["lookback_win"] == 3 and not hasattr(fresh, "n_features")


def test_restoring_a_state_saved_with_the_suffixed_column_count():
    tt = TimeTensorTransformer([0], [1])
    state = dict(tt.__dict__, n_features_=4)
    restored = TimeTensorTransformer.__new__(TimeTensorTransformer)
    restored.__setstate__(state)
    assert restored.n_features == 4
