"""Pipeline-facing Flatten: parameters, windows with look-ahead columns, horizon 0 and the
per-target layout of its inverse."""

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.base import clone

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten, TargetTransformer


def series(n, n_cols=3):
    return np.arange(n * n_cols, dtype=np.float64).reshape(n, n_cols) ** 1.5


def test_parameters_and_marker():
    f = Flatten()
    assert isinstance(f, TargetTransformer)
    assert f.get_params() == {"feature_columns": None, "target_columns": None, "lookback_win": 1,
                              "pred_win": 1, "look_ahead_columns": None, "id_column": None,
                              "time_column": None, "skip_observation": 0, "mode": "forecasting"}
    assert clone(f.set_params(lookback_win=4)).lookback_win == 4


@pytest.mark.parametrize("skip", [1, 3])
def test_skipped_observations_drop_the_first_windows(skip):
    X = series(30)
    full = Flatten([0, 1], [1], 4, 2).fit_transform(X)
    skipped = Flatten([0, 1], [1], 4, 2, skip_observation=skip, id_column=0, time_column=-1,
                      mode="classification").fit_transform(X)
    for a, b in zip(skipped, full):
        np.testing.assert_array_equal(a, b[skip:])


@pytest.mark.parametrize("pred_win, look_ahead", [(0, None), (1, None), (3, [2]), (2, [2, 0])])
def test_windows_against_numpy(pred_win, look_ahead):
    X, lookback = series(30), 4
    Xt, yt = Flatten([0, 1], [1], lookback, pred_win, look_ahead).fit_transform(X)
    n = 30 - lookback - pred_win + 1
    windows = sliding_window_view(X[:, [0, 1]], lookback, axis=0)[:n].transpose(0, 2, 1)
    expected = [windows.reshape(n, -1)]
    steps = max(pred_win, 1)
    first = lookback if pred_win else lookback - 1  # horizon 0: the window's own last row
    if look_ahead:
        ahead = sliding_window_view(X[lookback:, look_ahead], pred_win, axis=0)[:n]
        expected.append(ahead.transpose(0, 2, 1).reshape(n, -1))
    np.testing.assert_array_equal(Xt, np.hstack(expected))
    truth = sliding_window_view(X[first:, [1]], steps, axis=0)[:n]
    np.testing.assert_array_equal(yt, truth.transpose(0, 2, 1).reshape(n, -1))


@pytest.mark.parametrize(
    "targets, pred_win, y, expected",
    [
        ([0, 1], 3, [[1, 2, 3, 4, 5, 6]], [[1, 3, 5], [2, 4, 6]]),
        ([0], 2, [[1, 2], [3, 4]], [[1, 2], [3, 4]]),
        ([0, 1], 1, [[1, 2], [3, 4]], [[1], [2], [3], [4]]),
        ([0, 1], 0, [[1, 2]], [[1], [2]]),
    ],
)
def test_inverse_lays_out_one_row_per_window_and_target(targets, pred_win, y, expected):
    f = Flatten([0], targets, 2, pred_win).fit(series(10))
    np.testing.assert_array_equal(f.inverse_transform(np.array(y, dtype=float)), expected)


def test_inverse_refuses_partial_rows():
    f = Flatten([0], [0, 1], 2, 3).fit(series(10))
    with pytest.raises(ValueError, match="whole rows"):
        f.inverse_transform(np.ones(5))


@pytest.mark.parametrize(
    "name, kwargs",
    [("DifferenceFlatten", dict(lookback_win=4, pred_win=2, skip_observation=1)),
     ("AdvancedSummaryStatistics", dict(lookback_win=5, pred_win=1)),
     ("FFTFeatures", dict(lookback_win=5, pred_win=2))],
)
def test_column_named_window_transformers_delegate(name, kwargs):
    from quilta_ts_libs.deps.vorn.preprocessing import window_shapers
    from quilta_ts_libs.vorn.transformers.preprocessing import window_shapers as library
    from sklearn.exceptions import NotFittedError

    X = series(20, 2)
    targets = [0, 1] if name == "DifferenceFlatten" else [1, 0]
    ours = getattr(window_shapers, name)(feature_columns=[0, 1], target_columns=targets, **kwargs)
    with pytest.raises(NotFittedError):
        ours.transform(X)
    if name != "DifferenceFlatten":
        kwargs["n_jobs"] = 1
    theirs = getattr(library, name)(feature_col_index=[0, 1], target_col_index=targets, **kwargs)
    got, want = ours.fit(X).transform(X), theirs.fit(X).transform(X)
    for a, b in zip(got, want):
        np.testing.assert_array_equal(a, b)
    assert clone(ours).get_params() == ours.get_params()
    if name == "DifferenceFlatten":
        assert isinstance(ours, TargetTransformer)
        np.testing.assert_array_equal(ours.inverse_transform(got[1]), theirs.inverse_transform(want[1]))
