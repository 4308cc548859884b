"""Step-by-step lag windows, the last-window cache, look-ahead and multi-step targets."""

import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from quilta_ts_libs.sklearn.cached_lag_builders import (
    SmallDataWindowExogenousTransformer,
    SmallDataWindowTargetTransformer,
    SmallDataWindowTransformer,
)

NAN = np.nan


def pandas_windows(Z, lookback):
    """The frame moved down by L-1, ..., 1 rows and the frame itself, joined side by side."""
    frame = pd.DataFrame(Z)
    return pd.concat([frame.shift(i) for i in range(lookback - 1, 0, -1)] + [frame], axis=1).values


def pandas_targets(X, horizon):
    frame = pd.DataFrame(X)
    return pd.concat([frame.shift(-h) for h in range(1, horizon + 1)], axis=1).values


def series(n, m=3):
    return np.arange(n * m, dtype=float).reshape(n, m)


@pytest.mark.parametrize("n,m,lookback", [(50, 3, 7), (5, 2, 9), (1, 4, 3), (30, 1, 2)])
def test_windows_match_pandas(n, m, lookback):
    X = np.random.default_rng(n).normal(size=(n, m))
    X[n // 2, 0] = NAN
    got = SmallDataWindowTransformer(lookback).transform(X)
    np.testing.assert_array_equal(got, pandas_windows(X, lookback))


@pytest.mark.parametrize("given,m,want", [(None, 5, 30), (None, 6, 20), (7, 6, 7), (40, 2, 40)])
def test_window_length_chosen_at_fit(given, m, want):
    tr = SmallDataWindowTransformer(lookback_window=given).fit(np.ones((3, m)))
    assert tr.lookback_window == want
    assert clone(tr).lookback_window == want


def test_cache_of_the_last_training_window():
    train = series(100)
    tr = SmallDataWindowTransformer(20, cache_last_window_trainset=True).fit(train)
    np.testing.assert_array_equal(tr.X_train_last_window_, train[80:])

    again = tr.transform(train)
    np.testing.assert_array_equal(again, pandas_windows(train, 20))
    assert np.isnan(again[:19, :3]).all() and not np.isnan(again[0, -3:]).any()

    new = series(10) + 1000
    got = tr.transform(new)
    np.testing.assert_array_equal(got, pandas_windows(np.vstack([train[80:], new]), 20)[20:])
    np.testing.assert_array_equal(got[0], np.concatenate([train[81:].ravel(), new[0]]))

    # New data ending like the training series is windowed as it stands.
    ending_alike = np.vstack([new, train[80:]])
    np.testing.assert_array_equal(tr.transform(ending_alike), pandas_windows(ending_alike, 20))
    # No new rows: the windows of the cached rows.
    np.testing.assert_array_equal(tr.transform(np.empty((0, 3))), pandas_windows(train[80:], 20))
    restored = pickle.loads(pickle.dumps(tr))
    np.testing.assert_array_equal(restored.transform(new), got)


def test_short_training_series_and_missing_values_in_the_cache():
    short = series(15)
    tr = SmallDataWindowTransformer(20, cache_last_window_trainset=True).fit(short)
    np.testing.assert_array_equal(tr.X_train_last_window_, short)
    np.testing.assert_array_equal(
        tr.transform(short), pandas_windows(np.vstack([short, short]), 20)[15:]
    )

    gappy = series(40)
    gappy[-1, 1] = NAN
    tr = SmallDataWindowTransformer(5, cache_last_window_trainset=True).fit(gappy)
    # The training series itself, missing value and all, gets no copy of its history on top.
    np.testing.assert_array_equal(tr.transform(gappy), pandas_windows(gappy, 5))


def test_one_step_windows_and_element_types():
    ints = np.arange(12).reshape(4, 3)
    plain = SmallDataWindowTransformer(1).transform(ints)
    assert plain.dtype == ints.dtype
    np.testing.assert_array_equal(plain, ints)
    cached = SmallDataWindowTransformer(1, cache_last_window_trainset=True).fit(ints)
    np.testing.assert_array_equal(cached.transform(ints + 100), ints + 100)
    assert SmallDataWindowTransformer(2).transform(ints).dtype == np.float64


def test_window_transformer_errors():
    with pytest.raises(ValueError, match="lookback_window is not set"):
        SmallDataWindowTransformer().transform(series(4))
    with pytest.raises(ValueError, match="no training window is cached"):
        SmallDataWindowTransformer(3, cache_last_window_trainset=True).transform(series(4))
    tr = SmallDataWindowTransformer(3, cache_last_window_trainset=True).fit(series(10))
    with pytest.raises(ValueError, match="columns"):
        tr.transform(series(5, m=2))


@pytest.mark.parametrize(
    "columns,want_cols",
    [([2], [2]), (2, [2]), ([], []), ([0, -1], [0, 2])],
)
def test_lookahead_columns_appended(columns, want_cols):
    X = np.random.default_rng(0).normal(size=(8, 3))
    tr = SmallDataWindowExogenousTransformer(lookback_window=2, lookahead_columns=columns).fit(X)
    got = tr.transform(X)
    want = np.hstack([pandas_windows(X, 2), pd.DataFrame(X[:, want_cols]).shift(-1).values])
    assert got.shape == (8, 6 + len(want_cols))
    np.testing.assert_array_equal(got, want)
    assert tr.lookahead_window == 1


def test_lookahead_parameters():
    X = np.ones((4, 6))
    assert (
        SmallDataWindowExogenousTransformer(lookahead_columns=[0])
        .fit(X)
        .window_transformer.lookback_window
        == 20
    )
    tr = SmallDataWindowExogenousTransformer(lookahead_columns=[0]).fit(X[:, :5])
    assert tr.window_transformer.lookback_window == 30 and tr.lookback_window is None
    assert tr.get_params() == dict(lookback_window=None, lookahead_columns=[0])
    tr.set_params(lookback_window=4)
    assert tr.window_transformer.lookback_window == 30
    assert clone(tr).window_transformer.lookback_window == 4
    with pytest.raises(ValueError, match="lookahead_columns is not set"):
        SmallDataWindowExogenousTransformer(2).fit(X).transform(X)


@pytest.mark.parametrize(
    "horizon,want",
    [
        (1, [[1], [2], [3], [4], [NAN]]),
        (2, [[1, 2], [2, 3], [3, 4], [4, NAN], [NAN, NAN]]),
        (
            6,
            [
                [1, 2, 3, 4] + [NAN] * 2,
                [2, 3, 4] + [NAN] * 3,
                [3, 4] + [NAN] * 4,
                [4] + [NAN] * 5,
                [NAN] * 6,
            ],
        ),
    ],
)
def test_multi_step_targets(horizon, want):
    got = (
        SmallDataWindowTargetTransformer(prediction_horizon=horizon)
        .fit(None)
        .transform(X=np.arange(5))
    )
    np.testing.assert_array_equal(got, want)


def test_multi_step_targets_match_pandas_and_refuse_no_horizon():
    X = np.random.default_rng(1).normal(size=(30, 4))
    np.testing.assert_array_equal(
        SmallDataWindowTargetTransformer(3).transform(X), pandas_targets(X, 3)
    )
    with pytest.raises(ValueError, match="prediction_horizon must be an integer of at least 1"):
        SmallDataWindowTargetTransformer(0).transform(X)
