import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from quilta_ts_libs.vorn.transformers.feature_engineering.base import TargetTransformer
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten


def series(rows=20, cols=8, seed=0):
    return np.random.default_rng(seed).normal(size=(rows, cols))


def max_lookback(lookback):
    if not isinstance(lookback, list):
        return lookback
    return max(max(e) + 1 if isinstance(e, list) else e for e in lookback)


def reference_flatten(X, F, T, A, lookback, P, S):
    """Sample and target rows built from explicit numpy indices, one window at a time."""
    L = max_lookback(lookback)
    samples, targets = [], []
    for t in range(L + S, len(X) - P + 1):
        if isinstance(lookback, list):
            row = []
            for k, e in enumerate(lookback):
                lags = e if isinstance(e, list) else range(e, 0, -1)
                row += [X[t - lag, F[k]] for lag in lags]
        else:
            row = [X[t - L + r, F[k]] for r in range(L) for k in range(len(F))]
        row += [X[t + s, A[j]] for s in range(P) for j in range(len(A))]
        samples.append(row)
        targets.append([X[t + s, T[j]] for s in range(P) for j in range(len(T))])
    return np.array(samples), np.array(targets)


CASES = [
    # (feature columns, target columns, look-ahead columns, lookback, horizon, skip)
    ([0], [0], [], 1, 1, 0),
    ([0, 1], [1], [], 2, 1, 0),
    ([0, 1], [1], [], [2, [1, 3]], 1, 1),
    ([0, 1], [5, 6], [], [3, 3], 3, 0),
    ([0, 1], [5, 6], [], 3, 3, 0),
    ([0], [5], [4], 3, 2, 0),
    ([0], [5], [4, 7], 3, 1, 0),
    ([2, 0, 2], [3], [1], 4, 2, 2),
    ([], [0], [2], 4, 2, 0),
    ([1, 3], [0, 2], [6], [[2, 1, 5], 4], 1, 3),
    ([4, 6, 7], [7], [0, 1], [1, [1], 5], 4, 1),
]


@pytest.mark.parametrize("F,T,A,lookback,P,S", CASES)
def test_layout_matches_numpy_indices(F, T, A, lookback, P, S):
    X = series()
    fl = Flatten(F, T, A, lookback, P, S).fit(X)
    samples, targets = fl.transform(X)
    want_x, want_y = reference_flatten(X, F, T, A, lookback, P, S)
    n = len(X) - max_lookback(lookback) - P - S + 1
    assert samples.shape == (n, want_x.shape[1]) and targets.shape == want_y.shape
    np.testing.assert_array_equal(samples, want_x)
    np.testing.assert_array_equal(targets, want_y)


def test_defaults_one_lag_of_one_column():
    X = series(rows=6)
    samples, targets = Flatten([0], [0]).fit(X).transform(X)
    np.testing.assert_array_equal(samples, X[:-1, [0]])
    np.testing.assert_array_equal(targets, X[1:, [0]])


def test_per_column_and_integer_forms_hold_the_same_values_in_another_order():
    X = series()
    grouped, _ = Flatten([0, 1], [0], lookback_win=[3, 3]).fit(X).transform(X)
    interleaved, _ = Flatten([0, 1], [0], lookback_win=3).fit(X).transform(X)
    regrouped = interleaved.reshape(-1, 3, 2).transpose(0, 2, 1).reshape(-1, 6)
    np.testing.assert_array_equal(grouped, regrouped)


def test_exact_span_and_too_short_data():
    X = series(rows=3 + 2 + 1)
    fl = Flatten([0], [1], lookback_win=3, pred_win=2, skip_observation=1).fit(X)
    samples, targets = fl.transform(X)
    assert samples.shape == (1, 3) and targets.shape == (1, 2)
    for call in (fl.fit, fl.transform):
        with pytest.raises(Exception, match="QUILTATSLIBS0029E"):
            call(X[:-1])


def test_element_types():
    Xi = np.arange(40, dtype=np.int64).reshape(10, 4)
    samples, targets = Flatten([0, 1], [2], [3], lookback_win=2).fit(Xi).transform(Xi)
    assert samples.dtype == targets.dtype == np.int64
    lagged, _ = Flatten([0, 1], [2], lookback_win=[2, [1]]).fit(Xi).transform(Xi)
    assert lagged.dtype == np.float64
    np.testing.assert_array_equal(lagged[0], [0, 4, 5])


def test_y_and_tables_give_the_same_result():
    X = series()
    fl = Flatten([0, 1], [5], [4], lookback_win=[2, [1, 3]], pred_win=2).fit(X)
    want = fl.transform(X)
    for got in (fl.transform(X, X[:, 0]), fl.transform(pd.DataFrame(X))):
        np.testing.assert_array_equal(got[0], want[0])
        np.testing.assert_array_equal(got[1], want[1])


def test_no_window_mode():
    X = series(rows=5)
    samples, targets = Flatten([0, 1], [0], lookback_win=-1).fit(X).transform(X)
    np.testing.assert_array_equal(samples, X[:, [0, 1]].reshape(-1, 1))
    np.testing.assert_array_equal(targets, samples)


@pytest.mark.parametrize("lookback, pred_win", [(-1, 0), (-3, 0), (-1, -2)])
def test_no_window_mode_refuses_a_horizon_below_one_step_at_fit(lookback, pred_win):
    X = series(rows=4)
    flat = Flatten([0, 1, 2], [3], lookback_win=lookback, pred_win=pred_win)
    with pytest.raises(ValueError, match=rf"pred_win={pred_win}.*lookback_win={lookback}"):
        flat.fit(X)
    # With windows a horizon of 0 keeps its meaning: the window's own last row.
    samples, targets = Flatten([0, 1, 2], [3], lookback_win=2, pred_win=0).fit(X).transform(X)
    np.testing.assert_array_equal(targets[:, 0], X[1:, 3])


@pytest.mark.parametrize("F, T, pred_win, skip, count, width, fitting", [
    # 12 values (4 rows × 3 feature columns) in rows of 5 target steps; 6 and 12 would fill
    # whole rows too but are longer than 4 rows allow
    ([0, 1, 2], [3], 5, 0, 12, 5, "one of 1, 2, 3, 4,"),
    # 9 values (3 rows after one skipped × 3 columns) in rows of 2 steps × 2 target columns:
    # no horizon fits, only another row count
    ([0, 1, 2], [3, 4], 2, 1, 9, 4, None),
    # 4 values of one feature column in rows of one step of 3 target columns
    ([0], [1, 2, 3], 1, 0, 4, 3, None),
    # no target columns: rows of no values
    ([0, 1, 2], [], 2, 0, 12, 0, None),
])
def test_no_window_mode_refuses_values_that_do_not_fill_whole_target_rows(
        F, T, pred_win, skip, count, width, fitting):
    X = series(rows=4)
    flat = Flatten(F, T, lookback_win=-1, pred_win=pred_win, skip_observation=skip).fit(X)
    with pytest.raises(ValueError) as refused:
        flat.transform(X)
    text = str(refused.value)
    assert "cannot reshape" not in text
    assert f"the {count} values of" in text and f"pred_win={pred_win}" in text
    assert f"= {width} values" in text
    if width == 0:
        assert "give at least one target column" in text
    else:
        assert f"{count} is not a multiple of {width}" in text
        assert ("give pred_win as " + fitting) in text if fitting else "give pred_win" not in text
    # every horizon offered fills whole rows, and the values come out in order
    for offered in [1, 2, 3, 4] if fitting else []:
        flat.set_params(pred_win=offered)
        samples, targets = flat.transform(X)
        np.testing.assert_array_equal(targets.reshape(-1), samples.reshape(-1))
        assert targets.shape == (count // offered, offered)


def test_errors():
    X = series()
    fl = Flatten([0], [1], lookback_win=0).fit(X)
    with pytest.raises(Exception, match="QUILTATSLIBS0033E"):
        fl.transform(X)
    bad_lag = Flatten([0, 1], [2], lookback_win=[2, [0, 1]]).fit(X)
    with pytest.raises(IndexError):
        bad_lag.transform(X)
    with pytest.raises(TypeError):
        Flatten(None, [0])
    assert not isinstance(Flatten([0], [0]), TargetTransformer)
    assert not hasattr(Flatten, "inverse_transform")


def test_descriptors_and_parameters():
    fl = Flatten([0, 1, 2], [0], lookback_win=4)
    assert fl._input_data_dim == (None, 3) and fl._output_data_dim == (None, 12)
    assert fl.output_data_dim == (None, (4, 3))
    params = fl.get_params()
    assert params == dict(feature_col_index=[0, 1, 2], target_col_index=[0],
                          look_ahead_fcol_index=[], lookback_win=4, pred_win=1,
                          skip_observation=0)
    assert Flatten([0], [0]).look_ahead_fcol_index is not Flatten([0], [0]).look_ahead_fcol_index
    assert Flatten([0, 1], [0], lookback_win=[2, [1, 3]])._output_data_dim == (None, 4)


def test_pickle_clone_and_restoring_old_objects():
    X = series()
    fl = Flatten([0, 1], [5], [4], lookback_win=3, pred_win=2, skip_observation=1).fit(X)
    back = pickle.loads(pickle.dumps(fl))
    np.testing.assert_array_equal(back.transform(X)[0], fl.transform(X)[0])
    assert not hasattr(clone(fl), "n_features")
    assert clone(fl).get_params() == fl.get_params()

    old = Flatten([0, 1], [5], [4], lookback_win=3).fit(X)
    del old.skip_observation
    # Without skip_observation the compatibility path ignores look-ahead columns.
    samples, _ = old.transform(X)
    assert samples.shape[1] == 6
    del old.look_ahead_fcol_index
    restored = pickle.loads(pickle.dumps(old))
    assert restored.skip_observation == 0 and restored.look_ahead_fcol_index == []
    np.testing.assert_array_equal(restored.transform(X)[0], samples)
