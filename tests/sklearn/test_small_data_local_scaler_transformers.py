"""Lag windows of several series and the window-by-window scalers, against pandas and numpy."""

import logging
import pickle
import runpy

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer

from quilta_ts_libs.sklearn import small_data_local_scaler_transformers as mod
from quilta_ts_libs.sklearn.small_data_local_scaler_transformers import (
    LocalScaler,
    LocalScalerMTS,
    WindowLocalScalerMTS,
    WindowLocalScalerUTS,
    WindowTransformerMTS,
)
from quilta_ts_libs.utils.messages.messages import Messages

SQ32 = np.sqrt(1.5)

# Windows longer than the series leave whole lag columns empty; the imputer says so.
pytestmark = pytest.mark.filterwarnings("ignore:Skipping features without any observed values")


def message(code):
    return Messages.get_message(message_id=code)


# --- references built with pandas shift/concat and numpy statistics --------------------------


def shifted_block(frame, lookback):
    """The frame moved down by L-1, ..., 1 rows and the frame itself, side by side."""
    parts = [frame.shift(i) for i in range(lookback - 1, 0, -1)] + [frame]
    return pd.concat(parts, axis=1)


def reference_rows(X, y, lookback):
    """Column-by-column windows; with y, the time steps complete in every column."""
    c = X.shape[1]
    blocks = [shifted_block(pd.DataFrame(X[:, [i]]), lookback) for i in range(c)]
    frame = pd.concat(blocks, axis=1, ignore_index=True)
    width = frame.shape[1]
    if y is None:
        parts = []
        for i in range(c):
            block = frame.iloc[:, i * lookback : (i + 1) * lookback].to_numpy()
            parts.append(SimpleImputer().fit_transform(block) if np.isnan(block).any() else block)
        return np.concatenate(parts, axis=1), None
    targets = pd.DataFrame(y[:, :c]).shift(-1)
    joined = pd.concat([frame, targets], axis=1, ignore_index=True).dropna()
    values = joined.to_numpy(dtype=float)
    return values[:, :width], values[:, width:]


def reference_scaling(rows, targets=None):
    mean = rows.mean(axis=1, keepdims=True)
    std = rows.std(axis=1, keepdims=True)
    std[std == 0.0] = 1.0
    scaled_targets = None if targets is None else (targets - mean) / std
    return (rows - mean) / std, scaled_targets


def series_with_gaps(n, c, seed, gaps=True):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, c))
    if gaps:
        X[rng.integers(0, n, size=3), rng.integers(0, c, size=3)] = np.nan
    return X


# --- module frame ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "cls,params",
    [
        (WindowTransformerMTS, dict(lookback_window=None, prediction_horizon=1)),
        (LocalScaler, dict(add_noise=True, noise_var=1e-5, random_state=42)),
        (WindowLocalScalerUTS, dict(lookback_window=10, prediction_horizon=1, random_state=42)),
        (WindowLocalScalerMTS, dict(lookback_window=10, prediction_horizon=1, random_state=42)),
    ],
)
def test_defaults_and_parameters(cls, params):
    assert cls().get_params() == params
    assert clone(cls()).get_params() == params


def test_module_frame():
    assert mod.logger is logging.getLogger()
    with pytest.raises(ValueError) as err:
        LocalScalerMTS()
    assert str(err.value) == message("QUILTATSLIBS0008E")
    assert LocalScalerMTS(3).get_params() == dict(lookback_window=3, random_state=42)
    with pytest.raises(ValueError) as err:
        WindowTransformerMTS().transform(np.ones((4, 2)))
    assert str(err.value) == message("QUILTATSLIBS0008E")


# --- WindowTransformerMTS -------------------------------------------------------------------


def test_worked_example_with_and_without_targets():
    a, b = np.arange(5.0) ** 2, np.arange(5.0) + 10
    X = np.column_stack([a, b])
    y = np.column_stack([-a, -b])
    feats, targets = WindowTransformerMTS(lookback_window=3).transform(X, y)
    np.testing.assert_array_equal(feats, [[*a[0:3], *b[0:3]], [*a[1:4], *b[1:4]]])
    np.testing.assert_array_equal(targets, [[-a[3], -b[3]], [-a[4], -b[4]]])

    feats, targets = WindowTransformerMTS(lookback_window=3).fit_transform(X)
    assert targets is None
    m2a, m1a, m2b, m1b = a[0:3].mean(), a[0:4].mean(), b[0:3].mean(), b[0:4].mean()
    np.testing.assert_allclose(feats[0], [m2a, m1a, a[0], m2b, m1b, b[0]])
    np.testing.assert_allclose(feats[1], [m2a, a[0], a[1], m2b, b[0], b[1]])
    np.testing.assert_array_equal(
        feats[2:], [[*a[t - 2 : t + 1], *b[t - 2 : t + 1]] for t in (2, 3, 4)]
    )


@pytest.mark.parametrize("with_y", [True, False])
@pytest.mark.parametrize(
    "n,c,lookback,seed", [(40, 3, 4, 0), (25, 1, 1, 1), (30, 2, 6, 2), (4, 2, 6, 3)]
)
def test_windows_match_pandas_on_gappy_series(n, c, lookback, seed, with_y):
    X = series_with_gaps(n, c, seed)
    y = np.column_stack([series_with_gaps(n, c, seed + 10), np.zeros(n)]) if with_y else None
    got = WindowTransformerMTS(lookback_window=lookback).transform(X, y)
    want = reference_rows(X, y, lookback)
    np.testing.assert_allclose(got[0], want[0], rtol=1e-12)
    if with_y:
        np.testing.assert_array_equal(got[1], want[1])
        assert got[0].shape[1] == c * lookback


@pytest.mark.parametrize("lookback", [1, 0, -2])
def test_short_lookbacks_give_the_columns_themselves(lookback):
    X = np.arange(12).reshape(6, 2)
    feats, targets = WindowTransformerMTS(lookback).transform(X, X + 1)
    np.testing.assert_array_equal(feats, X[:-1])
    np.testing.assert_array_equal(targets, X[1:] + 1)
    feats, _ = WindowTransformerMTS(lookback).transform(X)
    assert feats.dtype == np.float64
    np.testing.assert_array_equal(feats, X)


def test_builder_edge_shapes_and_errors():
    assert WindowTransformerMTS().transform(np.empty((5, 0))) == (None, None)
    feats, targets = WindowTransformerMTS(4).transform(np.ones((4, 2)), np.ones((4, 2)))
    assert feats.shape == (0, 8) and targets.shape == (0, 2)
    with pytest.raises(ValueError, match="prediction_horizon of 1"):
        WindowTransformerMTS(3, prediction_horizon=2).transform(np.ones((6, 2)), np.ones((6, 2)))
    with pytest.raises(ValueError, match="fewer than"):
        WindowTransformerMTS(3).transform(np.ones((6, 2)), np.ones((6, 1)))
    with pytest.raises(ValueError, match="rows"):
        WindowTransformerMTS(3).transform(np.ones((6, 2)), np.ones((5, 2)))
    with pytest.raises(ValueError, match="two-dimensional"):
        WindowTransformerMTS(3).transform(np.ones(6))


def test_gaps_drop_whole_time_steps():
    # Columns with gaps at different steps keep only the steps complete in both.
    X = np.arange(20.0).reshape(10, 2)
    X[2, 0] = np.nan
    X[6, 1] = np.nan
    feats, targets = WindowTransformerMTS(2).transform(X, X)
    steps = [t for t in range(1, 9) if not {t - 1, t, t + 1} & {2, 6}]
    np.testing.assert_array_equal(feats[:, 1], X[steps, 0])
    np.testing.assert_array_equal(feats[:, 3], X[steps, 1])
    np.testing.assert_array_equal(targets, X[[t + 1 for t in steps]])


# --- LocalScaler ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "row,target,add_noise,want_row,want_target",
    [
        ([1.0, 2.0, 3.0], 4.0, True, [-SQ32, 0.0, SQ32], np.sqrt(6.0)),
        ([3.0, 3.0, 3.0], 5.0, False, [0.0, 0.0, 0.0], 2.0),
    ],
)
def test_row_scaler_worked_rows(row, target, add_noise, want_row, want_target):
    scaler = LocalScaler(add_noise=add_noise)
    scaled, scaled_target = scaler.fit_transform(np.array([row]), np.array([[target]]))
    np.testing.assert_allclose(scaled, [want_row], atol=1e-15)
    np.testing.assert_allclose(scaled_target, [[want_target]])
    np.testing.assert_allclose(scaler.inverse_transform(np.array([want_target])), [[target]])


def test_constant_rows_get_seeded_noise_and_targets_are_only_centred():
    X = np.array([[1.0, 2.0, 4.0], [3.0, 3.0, 3.0], [7.0, 7.0, 7.0]])
    first, second = LocalScaler(random_state=7), LocalScaler(random_state=7)
    a, ya = first.fit_transform(X, np.full((3, 1), 5.0))
    b, _ = second.fit_transform(X)
    np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(first.zero_std_idx, [1, 2])
    expected_noise = np.random.default_rng(7).normal(0.0, 1e-5, size=(2, 3))
    np.testing.assert_array_equal(a[1:], expected_noise)
    np.testing.assert_allclose(ya[1:, 0], [2.0, -2.0])
    again, _ = first.transform(X)
    assert not np.array_equal(again[1:], a[1:])
    np.testing.assert_array_equal(again[0], a[0])


@pytest.mark.parametrize("shape,seed", [((50, 7), 0), ((300, 200), 1), ((5, 1), 2)])
def test_row_statistics_match_numpy(shape, seed):
    rng = np.random.default_rng(seed)
    X = rng.normal(loc=3.0, scale=rng.uniform(0.1, 100.0), size=shape)
    y = rng.normal(size=(shape[0], 2))
    scaler = LocalScaler(add_noise=False).fit(X)
    np.testing.assert_allclose(scaler.X_mu, X.mean(axis=1, keepdims=True), rtol=1e-10)
    want_std = X.std(axis=1, keepdims=True)
    want_std[want_std == 0.0] = 1.0
    np.testing.assert_allclose(scaler.X_std, want_std, rtol=1e-10)
    got = scaler.transform(X, y)
    want = reference_scaling(X, y)
    np.testing.assert_allclose(got[0], want[0], rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(got[1], want[1], rtol=1e-10)
    back = scaler.inverse_transform(got[1][:, 0])
    np.testing.assert_allclose(back[:, 0], y[:, 0], rtol=1e-10, atol=1e-12)


def test_row_scaler_nan_rows_single_row_inverse_and_errors():
    scaler = LocalScaler()
    scaled, target = scaler.fit_transform(
        np.array([[1.0, np.nan, 2.0], [2.0, 4.0, 6.0]]), np.ones((2, 1))
    )
    assert np.isnan(scaled[0]).all() and np.isnan(target[0, 0]) and len(scaler.zero_std_idx) == 0
    assert scaler.transform(np.ones((2, 3)))[1] is None

    one = LocalScaler().fit(np.array([[1.0, 2.0, 3.0]]))
    preds = np.arange(5.0)
    np.testing.assert_allclose(one.inverse_transform(preds)[:, 0], preds * np.sqrt(2 / 3) + 2)

    with pytest.raises(AttributeError):
        LocalScaler().transform(np.ones((2, 2)))
    fitted = LocalScaler().fit(np.ones((3, 2)))
    with pytest.raises(ValueError):
        fitted.transform(np.ones((2, 2)))
    with pytest.raises(ValueError):
        fitted.inverse_transform(np.ones(2))
    with pytest.raises(ValueError):
        LocalScaler().fit(np.ones(3))


def test_pickled_scaler_keeps_its_generator_state():
    X = np.array([[2.0, 2.0], [1.0, 3.0]])
    scaler = LocalScaler(random_state=3)
    scaler.fit_transform(X)
    restored = pickle.loads(pickle.dumps(scaler))
    np.testing.assert_array_equal(restored.transform(X)[0], scaler.transform(X)[0])


# --- LocalScalerMTS -------------------------------------------------------------------------


def test_block_scaler_worked_row():
    scaler = LocalScalerMTS(lookback_window=3)
    feats, targets = scaler.fit_transform(
        np.array([[1.0, 2, 3, 10, 10, 10]]), np.array([[4.0, 12.0]])
    )
    np.testing.assert_allclose(feats[0, :3], [-SQ32, 0.0, SQ32], atol=1e-15)
    assert np.all(np.abs(feats[0, 3:]) < 1e-3) and np.all(feats[0, 3:] != 0.0)
    np.testing.assert_allclose(targets, [[np.sqrt(6.0), 2.0]])
    np.testing.assert_allclose(scaler.inverse_transform(targets), [[4.0, 12.0]])


def test_block_scaler_equals_one_row_scaler_per_block():
    rng = np.random.default_rng(5)
    X = rng.normal(size=(30, 7))
    X[4, 3:6] = 2.5  # a constant window of the second series
    y = rng.normal(size=(30, 3))
    block = LocalScalerMTS(lookback_window=3, random_state=11)
    feats, targets = block.fit_transform(X, y)
    seeds = np.random.default_rng(11).integers(1_000_000, size=2)
    assert [s.random_state for s in block.transformers] == list(seeds)
    for i, seed in enumerate(seeds):
        f, t = LocalScaler(random_state=int(seed)).fit_transform(X[:, 3 * i : 3 * i + 3], y[:, [i]])
        np.testing.assert_array_equal(feats[:, 3 * i : 3 * i + 3], f)
        np.testing.assert_array_equal(targets[:, [i]], t)
    assert feats.shape == (30, 6) and targets.shape == (30, 2)
    np.testing.assert_allclose(block.inverse_transform(targets), y[:, :2], rtol=1e-10)
    np.testing.assert_allclose(block.inverse_transform(targets[:, 0]), y[:, :1], rtol=1e-10)

    twin = LocalScalerMTS(lookback_window=3, random_state=11)
    np.testing.assert_array_equal(twin.fit_transform(X, y)[0], feats)
    block.fit(X)
    assert len(block.transformers) == 2


def test_block_scaler_edges_and_errors():
    scaler = LocalScalerMTS(lookback_window=4)
    assert scaler.fit_transform(np.ones((3, 3)), np.ones((3, 3))) == (None, None)
    assert scaler.transformers == []

    one_row = LocalScalerMTS(lookback_window=3)
    one_row.fit_transform(np.array([[1.0, 2.0, 3.0]]))
    np.testing.assert_allclose(
        one_row.inverse_transform(np.array([[0.0], [1.0]])), [[2.0], [2.0 + np.sqrt(2 / 3)]]
    )

    fitted = LocalScalerMTS(lookback_window=2).fit(np.ones((3, 4)))
    with pytest.raises(ValueError) as err:
        fitted.inverse_transform(None)
    assert str(err.value) == message("QUILTATSLIBS0010E")
    fitted.transformers = None
    with pytest.raises(ValueError) as err:
        fitted.inverse_transform(np.ones(3))
    assert str(err.value) == message("QUILTATSLIBS0009E")
    with pytest.raises(ValueError, match="lookback_window must be an integer of at least 1"):
        LocalScalerMTS(lookback_window=0).fit(np.ones((3, 4)))
    with pytest.raises(IndexError):
        LocalScalerMTS(lookback_window=2).fit(np.ones((3, 2))).transform(np.ones((3, 4)))


# --- WindowLocalScalerUTS / WindowLocalScalerMTS ----------------------------------------------


def test_univariate_windows_match_pandas_and_numpy():
    x = np.array([1.0, 4.0, 2.0, 8.0, 5.0, 7.0])
    y = x * 10
    scaler = WindowLocalScalerUTS(lookback_window=3)
    feats, targets = scaler.fit_transform(x, y)
    raw = shifted_block(pd.DataFrame(x), 3).to_numpy()[2:5]
    want = reference_scaling(raw, y[3:6, None])
    np.testing.assert_allclose(feats, want[0], rtol=1e-12)
    np.testing.assert_allclose(targets, want[1], rtol=1e-12)
    np.testing.assert_allclose(scaler.inverse_transform(targets[:, 0]), y[3:6, None], rtol=1e-12)

    feats, targets = scaler.transform(x)
    filled = SimpleImputer().fit_transform(shifted_block(pd.DataFrame(x), 3).to_numpy())
    assert targets is None
    np.testing.assert_allclose(feats, reference_scaling(filled)[0], rtol=1e-12)


def test_univariate_edges():
    scaler = WindowLocalScalerUTS(lookback_window=3)
    feats, targets = scaler.transform(np.arange(3.0), np.arange(3.0))
    assert feats.shape == (0, 3) and targets.shape == (0, 1)
    assert scaler.transform(np.arange(2.0))[0].shape == (2, 2)  # wholly empty lag column left out
    with pytest.raises(ValueError, match="prediction_horizon of 1"):
        WindowLocalScalerUTS(3, prediction_horizon=2).transform(np.arange(9.0), np.arange(9.0))
    with pytest.raises(ValueError, match="one target series"):
        WindowLocalScalerUTS(3).transform(np.arange(9.0), np.ones((9, 2)))
    np.testing.assert_array_equal(
        WindowLocalScalerUTS(2, prediction_horizon=3).transform_target_(np.arange(4.0)),
        [[1, 2, 3], [2, 3, np.nan], [3, np.nan, np.nan], [np.nan] * 3],
    )


def test_multivariate_example_and_inverse():
    a, b = np.array([1.0, 3, 2, 6, 4, 9]), np.array([2.0, 2, 5, 1, 7, 3])
    X = np.column_stack([a, b])
    scaler = WindowLocalScalerMTS(lookback_window=3)
    feats, targets = scaler.fit_transform(X, X)
    assert feats.shape == (3, 6) and targets.shape == (3, 2)
    for i, col in enumerate((a, b)):
        raw = shifted_block(pd.DataFrame(col), 3).to_numpy()[2:5]
        want = reference_scaling(raw, col[3:6, None])
        np.testing.assert_allclose(feats[:, 3 * i : 3 * i + 3], want[0], rtol=1e-12)
        np.testing.assert_allclose(targets[:, [i]], want[1], rtol=1e-12)
    np.testing.assert_allclose(scaler.inverse_transform(targets), X[3:6], rtol=1e-12)
    np.testing.assert_allclose(scaler.inverse_transform(targets[:, 0]), X[3:6, :1], rtol=1e-12)
    feats, none = scaler.transform(X)
    assert feats.shape == (6, 6) and none is None
    assert scaler.transform(a)[0].shape == (6, 3)


def test_multivariate_gaps_keep_series_aligned():
    X = np.arange(24.0).reshape(12, 2) ** 1.3
    X[3, 0] = np.nan
    X[8, 1] = np.nan
    feats, targets = WindowLocalScalerMTS(lookback_window=2).fit_transform(X, X)
    raw, raw_targets = reference_rows(X, X, 2)
    want = [reference_scaling(raw[:, 2 * i : 2 * i + 2], raw_targets[:, [i]]) for i in range(2)]
    np.testing.assert_allclose(feats, np.hstack([w[0] for w in want]), rtol=1e-12)
    np.testing.assert_allclose(targets, np.hstack([w[1] for w in want]), rtol=1e-12)


def test_multivariate_seeds_errors_and_pickling():
    X = np.random.default_rng(0).normal(size=(20, 3))
    scaler = WindowLocalScalerMTS(lookback_window=4, random_state=9).fit(X)
    draws = np.random.default_rng(9).integers(1_000_000, size=6)
    assert [m.random_state for m in scaler.row_transformers] == list(draws[:3])
    scaler.fit(X)
    assert [m.random_state for m in scaler.row_transformers] == list(draws[3:])
    restored = pickle.loads(pickle.dumps(scaler))
    np.testing.assert_array_equal(restored.transform(X, X)[0], scaler.transform(X, X)[0])

    with pytest.raises(NotFittedError):
        WindowLocalScalerMTS().transform(X)
    with pytest.raises(NotFittedError):
        WindowLocalScalerMTS().inverse_transform(X)
    with pytest.raises(ValueError) as err:
        scaler.inverse_transform(None)
    assert str(err.value) == message("QUILTATSLIBS0010E")
    with pytest.raises(IndexError):
        scaler.transform(np.ones((20, 4)))


@pytest.mark.filterwarnings("ignore:.*found in sys.modules:RuntimeWarning")
def test_running_the_module_as_a_program_does_nothing(capsys):
    runpy.run_module(mod.__name__, run_name="__main__")
    assert capsys.readouterr() == ("", "")
