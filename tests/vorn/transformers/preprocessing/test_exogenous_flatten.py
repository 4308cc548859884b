import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.vorn.transformers.feature_engineering.base import TargetTransformer
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import (
    DifferenceFlatten,
    DifferenceFlattenX,
    Flatten,
    LocalizedFlatten,
    LocalizedFlattenX,
    NormalizedFlatten,
    NormalizedFlattenX,
)

FAMILY = [
    (DifferenceFlattenX, DifferenceFlatten, "tmp_difference_flatten_"),
    (LocalizedFlattenX, LocalizedFlatten, "tmp_localized_flatten_"),
    (NormalizedFlattenX, NormalizedFlatten, "tmp_localized_flatten_"),
]


def series(rows=25, cols=5, seed=2):
    return np.random.default_rng(seed).normal(size=(rows, cols)).cumsum(axis=0)


@pytest.mark.parametrize("cls,part_cls,attr", FAMILY)
def test_fitted_attributes_of_the_worked_example(cls, part_cls, attr):
    X = series()
    tr = cls([0, 1, 2], [1], lookback_win=[3, 5, 2]).fit(X)
    assert tr.flatten_features_ == [0, 2]
    assert tr.diff_lookback_win_ == [5] and tr.flatten_lookback_win_ == [3, 2]
    assert tr.skip_observation_for_tmp_difference_flatten_ == 0
    assert tr.skip_observation_for_flatten_ == 2
    part = getattr(tr, attr)
    assert type(part) is part_cls and isinstance(tr.tmp_flatten_, Flatten)
    assert (part.feature_col_index, part.lookback_win, part.skip_observation) == ([1], [5], 0)
    assert (tr.tmp_flatten_.feature_col_index, tr.tmp_flatten_.skip_observation) == ([0, 2], 2)
    x_rows, y_rows = tr.transform(X)
    assert len(x_rows) == len(y_rows) == len(X) - 5
    integer = cls([0, 1, 2], [1], lookback_win=4).fit(X)
    assert integer.diff_lookback_win_ == integer.flatten_lookback_win_ == 4
    assert integer.skip_observation_for_flatten_ == 0


@pytest.mark.parametrize("cls,part_cls,attr", FAMILY)
@pytest.mark.parametrize(
    "lookback,P,t_lookback,t_skip,e_lookback,e_skip",
    [
        (2, 1, 2, 0, 2, 0),
        (3, 2, 3, 0, 3, 0),
        ([2, 4, 3], 1, [2, 3], 1, [4], 0),
        ([4, [1, 2], 1], 2, [4, 1], 0, [[1, 2]], 1),
    ],
)
def test_rows_join_target_part_and_repeated_exogenous_rows(
    cls, part_cls, attr, lookback, P, t_lookback, t_skip, e_lookback, e_skip
):
    X = series()
    F, T = [0, 1, 2], [0, 2]
    tr = cls(F, T, lookback_win=lookback, pred_win=P).fit(X)
    x_rows, y_rows = tr.transform(X)
    part = part_cls(T, T, lookback_win=t_lookback, pred_win=P, skip_observation=t_skip)
    d_x, d_y = part.fit(X).transform(X)
    exogenous = Flatten([1], T, lookback_win=e_lookback, pred_win=P, skip_observation=e_skip)
    f_x, _ = exogenous.fit(X).transform(X)
    np.testing.assert_array_equal(y_rows, d_y)
    np.testing.assert_array_equal(x_rows, np.hstack([d_x, np.repeat(f_x, 2, axis=0)]))
    np.testing.assert_allclose(tr.inverse_transform(y_rows), part.inverse_transform(d_y))


def test_localized_example_rows():
    X = series(rows=5, cols=3)
    tr = LocalizedFlattenX([0, 1, 2], [0, 1], lookback_win=2).fit(X)
    x_rows, y_rows = tr.transform(X)
    want_x, want_y = [], []
    for a in range(2, 5):
        for c in (0, 1):
            want_x.append([X[a - 2, c], X[a - 1, c], X[a - 2, 2], X[a - 1, 2]])
            want_y.append([X[a, c]])
    np.testing.assert_array_equal(x_rows, want_x)
    np.testing.assert_array_equal(y_rows, want_y)


@pytest.mark.parametrize("cls", [DifferenceFlattenX, LocalizedFlattenX])
def test_look_ahead_columns(cls):
    X = series()
    tr = cls([0, 1], [0, 1], [2], lookback_win=4, pred_win=2).fit(X)
    assert tr.flatten_features_ == [] and tr.tmp_flatten_.look_ahead_fcol_index == [2]
    assert tr.tmp_flatten_.lookback_win == 4 and tr.skip_observation_for_flatten_ == 0
    x_rows, _ = tr.transform(X)
    anchors = np.repeat(np.arange(4, len(X) - 1), 2)
    want = np.column_stack([X[anchors, 2], X[anchors + 1, 2]])
    np.testing.assert_array_equal(x_rows[:, -2:], want)


def test_look_ahead_with_longest_lookback_on_an_exogenous_column():
    # The exogenous part starts where the target part starts, so both cut the same windows.
    X = series()
    tr = LocalizedFlattenX([0, 1, 2], [0, 1], [3], lookback_win=[2, 3, 5]).fit(X)
    x_rows, y_rows = tr.transform(X)
    assert len(x_rows) == len(y_rows) == (len(X) - 5) * 2
    anchors = np.repeat(np.arange(5, len(X)), 2)
    np.testing.assert_array_equal(x_rows[:, -1], X[anchors, 3])
    np.testing.assert_array_equal(y_rows[:, 0], X[anchors, [0, 1] * (len(X) - 5)])


@pytest.mark.parametrize("cls", [DifferenceFlattenX, LocalizedFlattenX, NormalizedFlattenX])
@pytest.mark.parametrize(
    "F,T,A,lookback,match",
    [
        ([0, 1], [0, 1], None, 1, "feature columns should be larger"),
        ([0, 1], [0, 2], None, 1, r"1 or more `target_col_index` are not present"),
        ([0, 1, 2], [1], None, [3, 5], "1 or more feature columns should have mapping"),
        (None, [1], None, 1, r"`feature_col_index` is set to `None`"),
        ([0, 1], None, None, 1, r"`target_col_index` is set to `None`"),
    ],
)
def test_fit_errors(cls, F, T, A, lookback, match):
    tr = cls([0], [0], lookback_win=lookback)
    tr.feature_col_index, tr.target_col_index = F, T
    with pytest.raises(Exception, match=match):
        tr.fit(series())


def test_duplicate_feature_columns_pass_the_length_test():
    tr = LocalizedFlattenX([0, 0, 1], [0, 1], lookback_win=2).fit(series())
    assert tr.flatten_features_ == []


@pytest.mark.parametrize("cls,part_cls,attr", FAMILY)
def test_lifecycle(cls, part_cls, attr):
    X = series()
    tr = cls([0, 1, 2], [0, 1], lookback_win=3, pred_win=2)
    assert isinstance(tr, TargetTransformer) and tr.look_ahead_fcol_index == []
    for call in (tr.transform, tr.inverse_transform):
        with pytest.raises(NotFittedError):
            call(X)
    assert clone(tr).get_params() == tr.get_params()
    x_rows, y_rows = tr.fit_transform(X)
    first_parts = (getattr(tr, attr), tr.tmp_flatten_)
    tr.fit(X)
    assert getattr(tr, attr) is not first_parts[0] and tr.tmp_flatten_ is not first_parts[1]
    tr.skip_observation = 3
    np.testing.assert_array_equal(tr.fit(X).transform(X)[0], x_rows)
    back = pickle.loads(pickle.dumps(tr))
    np.testing.assert_array_equal(back.transform(X)[0], x_rows)
    np.testing.assert_array_equal(back.inverse_transform(y_rows), tr.inverse_transform(y_rows))
    with pytest.raises(Exception, match="QUILTATSLIBS0029E"):
        cls([0, 1, 2], [0, 1], lookback_win=3, pred_win=2).fit(X[:4])


def test_difference_x_inverse_gives_future_levels():
    X = series()
    tr = DifferenceFlattenX([0, 1, 2], [0, 2], lookback_win=3, pred_win=2).fit(X)
    _, y_rows = tr.transform(X)
    levels = tr.inverse_transform(y_rows)
    anchors = np.repeat(np.arange(3, len(X) - 1), 2)
    cols = np.tile([0, 2], len(X) - 4)
    np.testing.assert_allclose(levels, np.column_stack([X[anchors, cols], X[anchors + 1, cols]]))


def test_look_ahead_default_is_not_shared():
    a, b = LocalizedFlattenX([0, 1], [0]), LocalizedFlattenX([0, 1], [0])
    a.look_ahead_fcol_index.append(3)
    assert b.look_ahead_fcol_index == []
    assert LocalizedFlattenX([0, 1], [0]).look_ahead_fcol_index == []
    with pytest.raises(TypeError):
        NormalizedFlattenX([0, 1], [0], look_ahead_fcol_index=[2])
