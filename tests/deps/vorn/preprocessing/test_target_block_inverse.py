"""Multi-step forecasts through a target scaler: every prediction column is mapped back with the
statistics of its target column. The forecasting pipeline hands a scaler its predictions as
blocks of the target columns, one block per step; TSStandardScaler inverts them so whatever the
block width through the pipeline's road, while its public inverse_transform takes an array of the
width of its selected columns only."""

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.preprocessing import transformer as T
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster

N = 120
t = np.arange(N + 3, dtype=np.float64)
# Three columns of different levels and spreads; the waves follow exact linear recurrences, so a
# linear model on six lags forecasts them to rounding error.
SERIES = np.c_[
    10 + 0.5 * np.sin(2 * np.pi * t / 12),
    100 + 30 * np.cos(2 * np.pi * t / 12),
    -40 + 7 * np.sin(2 * np.pi * t / 8 + 1),
]
TRAIN, FUTURE = SERIES[:N], SERIES[N:]

# The affine scalers of the family (the mean-based ones already read their predictions as
# target blocks).
SCALERS = [T.TSStandardScaler, T.TSMinMaxScaler, T.MeanSubtraction, T.MeanDivision]

CASES = {
    # (feature columns, target columns, pred_win)
    "two features, first one the target, 2 steps": ([0, 1], [0], 2),
    "three features, one target, 2 steps": ([0, 1, 2], [0], 2),
    "three features, two targets, 3 steps": ([0, 1, 2], [0, 2], 3),
    "target not the first selected column, 3 steps": ([1, 2], [2], 3),
}


def _forecast(features, targets, pred_win, scaler=None):
    steps = [] if scaler is None else [("scale", scaler(feature_columns=features, target_columns=targets))]
    data = TRAIN[:, :max(features + targets) + 1]
    f = Forecaster(steps + [("flatten", Flatten()), ("model", LinearRegression())],
                   feature_columns=features, target_columns=targets, lookback_win=6, pred_win=pred_win,
                   store_lookback_history=True).fit(data)
    return np.ravel(f.predict(None))


@pytest.mark.parametrize("scaler", SCALERS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("case", list(CASES), ids=str)
def test_forecasts_through_a_scaler_match_the_truth_and_the_unscaled_pipeline(case, scaler):
    features, targets, pred_win = CASES[case]
    truth = FUTURE[:pred_win][:, targets].ravel()  # step-major: step k holds every target
    plain = _forecast(features, targets, pred_win)
    np.testing.assert_allclose(plain, truth, atol=1e-6)
    scaled = _forecast(features, targets, pred_win, scaler)
    # affine scalings in front of a linear model leave its forecasts as they are
    np.testing.assert_allclose(scaled, plain, rtol=1e-8, atol=1e-8)


def _reference_blocks(Z, train, targets):
    """Z's column j mapped back with the population mean and spread of target column
    targets[j mod len(targets)] of the training table (numpy's own statistics)."""
    columns = [targets[j % len(targets)] for j in range(Z.shape[1])]
    return Z * train[:, columns].std(axis=0) + train[:, columns].mean(axis=0)


def test_standard_scaler_inverse_of_prediction_blocks_uses_each_target_column():
    rng = np.random.default_rng(3)
    X = rng.normal([5.0, -20.0, 300.0], [1.0, 4.0, 50.0], size=(40, 3))
    est = T.TSStandardScaler(feature_columns=[0, 1, 2], target_columns=[2, 0]).fit(X)
    Z = rng.normal(size=(4, 6))  # three steps of the targets (2, 0)
    np.testing.assert_allclose(est._inverse_target_blocks(Z), _reference_blocks(Z, X, [2, 0]), rtol=1e-12)
    one = T.TSStandardScaler(feature_columns=[0, 1], target_columns=[1]).fit(X)
    Z1 = rng.normal(size=(3, 5))
    np.testing.assert_allclose(one._inverse_target_blocks(Z1), _reference_blocks(Z1, X, [1]), rtol=1e-12)
    # the pipeline's road reads blocks at every width, the selected columns' width included
    Z2 = rng.normal(size=(3, 2))
    np.testing.assert_allclose(one._inverse_target_blocks(Z2), _reference_blocks(Z2, X, [1]), rtol=1e-12)
    np.testing.assert_allclose(one._inverse_target_blocks(Z2[0]), _reference_blocks(Z2[:1], X, [1]),
                               rtol=1e-12)
    # the same reading as TSMinMaxScaler's inverse, for both scalers' round trips
    mm = T.TSMinMaxScaler(feature_columns=[0, 1, 2], target_columns=[2, 0]).fit(X)
    for scaler in (est, mm):
        scaled = scaler.transform(X)[:, [2, 0]]
        blocks = np.c_[scaled, scaled, scaled]
        np.testing.assert_allclose(
            (scaler._inverse_target_blocks if scaler is est else scaler.inverse_transform)(blocks),
            np.c_[X[:, [2, 0]], X[:, [2, 0]], X[:, [2, 0]]], rtol=1e-12)


def test_standard_scaler_inverse_of_its_selected_columns_is_unchanged():
    rng = np.random.default_rng(4)
    X = rng.normal([5.0, -20.0, 300.0], [1.0, 4.0, 50.0], size=(40, 3))
    est = T.TSStandardScaler(feature_columns=[0, 1], target_columns=[0]).fit(X)
    assert est.clm_index_ == [0, 1]
    out = est.transform(X)[:, est.clm_index_]
    back = est.inverse_transform(out)
    np.testing.assert_array_equal(back, StandardScaler().fit(X[:, [0, 1]]).inverse_transform(out))
    np.testing.assert_allclose(back, X[:, [0, 1]], rtol=1e-12)


def test_standard_scaler_inverse_refuses_partial_blocks_and_unknown_targets():
    X = np.random.default_rng(5).normal(size=(20, 3))
    est = T.TSStandardScaler(feature_columns=[0, 1, 2], target_columns=[0, 1]).fit(X)
    with pytest.raises(ValueError, match=r"X has 5 columns, which is not a whole number of blocks of "
                                         r"the 2 target column\(s\) \[0, 1\]"):
        est._inverse_target_blocks(np.zeros((2, 5)))
    est.set_params(target_columns=[4])
    with pytest.raises(ValueError, match=r"target_columns=\[4\]: the scaler was fitted on the columns "
                                         r"\[0, 1, 2\] and has no statistics for \[4\]"):
        est._inverse_target_blocks(np.zeros((2, 2)))
