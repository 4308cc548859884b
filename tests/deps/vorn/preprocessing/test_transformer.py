"""Invertible value transformers and the stationarizer, against numpy, scikit-learn and statsmodels."""

import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from statsmodels.stats.multitest import multipletests
from statsmodels.tsa.stattools import adfuller, kpss

from quilta_ts_libs.deps.vorn.preprocessing import transformer as T

RNG = np.random.default_rng(42)
POSITIVE = RNG.uniform(0.5, 3.0, size=(20, 3))
LMAX = np.log(np.finfo(np.float64).max)


# ---------------------------------------------------------------- element functions


@pytest.mark.parametrize(
    "x, expected",
    [(0.0, 0.0), (-3.0, -np.log(4.0)), (2.0, np.log(3.0)), (np.nan, np.nan)],
)
def test_signed_log(x, expected):
    assert T._get_log_transform(x) == pytest.approx(expected, nan_ok=True)


def test_signed_log_round_trip_and_limits():
    values = np.array([-1e300, -1e5, -2.5, -1e-9, 0.0, 1e-9, 0.7, 123.0, 1e300])
    back = T._get_inv_log_transform(T._get_log_transform(values))
    np.testing.assert_allclose(back, values, rtol=1e-12, atol=1e-15)
    big = np.expm1(LMAX)
    assert T._get_inv_log_transform(1000.0) == pytest.approx(big)
    assert T._get_inv_log_transform(-1000.0) == pytest.approx(-big)
    assert np.isnan(T._get_inv_log_transform(np.nan))


def test_mean_functions():
    x = np.array([[2.0, 3.0], [4.0, 5.0]])
    means = np.array([2.0, 0.0])
    np.testing.assert_array_equal(T._mean_transform(x, "division", means), [[1.0, 3.0], [2.0, 5.0]])
    np.testing.assert_array_equal(T._mean_transform(x, "substraction", means), [[0.0, 3.0], [2.0, 5.0]])
    back = T._inv_mean_transform(T._mean_transform(x, "division", means), means, [0, 1], "division")
    np.testing.assert_array_equal(back, x)
    # one listed column: its mean applies to every value whatever the shape
    np.testing.assert_array_equal(T._inv_mean_transform(x, [10.0, 20.0], [1], "substraction"), x + 20.0)
    # k listed columns on a 2k-column array: values cycle through the listed columns
    y = np.arange(8.0).reshape(2, 4)
    expected = y + np.array([10.0, 30.0, 10.0, 30.0])
    np.testing.assert_array_equal(T._inv_mean_transform(y, [10.0, 20.0, 30.0], [0, 2], "substraction"), expected)
    for fn, args in ((T._mean_transform, (x, "subtraction", means)), (T._inv_mean_transform, (x, means, [0], "subtraction"))):
        with pytest.raises(ValueError, match="should be 'division' or 'subtraction'"):
            fn(*args)


def test_min_max_functions():
    x = np.array([[2.0, 10.0], [4.0, 30.0], [6.0, 20.0]])
    mx, scale = x.max(axis=0), x.max(axis=0) - x.min(axis=0)
    scaled = T._min_max_scaling(x, mx, scale)
    np.testing.assert_allclose(scaled, (mx - x) / scale)
    np.testing.assert_allclose(T._inv_min_max_scaling(scaled, mx, scale, [0, 1]), x)
    # six prediction columns cycle through two listed columns
    pred = RNG.uniform(size=(4, 6))
    tiled_max, tiled_scale = np.tile(mx, 3), np.tile(scale, 3)
    np.testing.assert_allclose(T._inv_min_max_scaling(pred, mx, scale, [0, 1]), tiled_max - pred * tiled_scale)
    assert T._inv_min_max_scaling(np.zeros(5), mx, scale, [1]).shape == (1, 5)
    with pytest.raises(ZeroDivisionError):
        T._inv_min_max_scaling(pred, mx, scale, [])


def test_inverse_standard_scaling_against_sklearn_leaves_input():
    X = RNG.normal(3.0, 2.0, size=(15, 3))
    sc = StandardScaler().fit(X)
    Z = sc.transform(X)
    before = Z.copy()
    out = T._inv_std_scaling(Z, sc.scale_, sc.mean_, [0, 2])
    np.testing.assert_allclose(out[:, [0, 2]], X[:, [0, 2]])
    np.testing.assert_array_equal(out[:, 1], Z[:, 1])
    np.testing.assert_array_equal(Z, before)
    assert T._inv_std_scaling(Z[0], sc.scale_, sc.mean_, [0]).shape == (1, 3)


# ---------------------------------------------------------------- pointwise transformers

POINTWISE = [
    (T.Log, lambda v: np.sign(v) * np.log1p(np.abs(v)), lambda v: np.sign(v) * np.expm1(np.abs(v))),
    (T.Sqrt, np.sqrt, np.square),
    (T.Reciprocal, lambda v: 1.0 / (v + 1.0), lambda v: 1.0 / v - 1.0),
    (T.Anscombe, lambda v: 2.0 * np.sqrt(v + 0.375), lambda v: v * v / 4.0 - 0.375),
    (T.Fisher, lambda v: np.arctanh(np.clip(v, -0.99999999, 0.99999999)), np.tanh),
]


@pytest.mark.parametrize("cls, forward, backward", POINTWISE)
def test_pointwise_transformers(cls, forward, backward):
    X = POSITIVE / 4.0 if cls is T.Fisher else POSITIVE
    before = X.copy()
    est = cls(feature_columns=[1], target_columns=[1, 2])
    assert est.fit(X) is est
    out = est.transform(X)
    np.testing.assert_array_equal(X, before)
    np.testing.assert_array_equal(out[:, 0], X[:, 0])
    np.testing.assert_allclose(out[:, 1:], forward(X[:, 1:]), rtol=1e-12)
    # the inverse maps every column of its input, whatever the column lists say
    np.testing.assert_allclose(est.inverse_transform(out), np.column_stack([backward(X[:, 0]), X[:, 1:]]), rtol=1e-9)
    # default: column 0 only; integer input gives a floating-point result
    ints = np.array([[0, 1], [1, 0]])
    got = cls().transform(ints)
    assert got.dtype == np.float64 and got[1, 0] == pytest.approx(forward(np.array([1.0]))[0])
    np.testing.assert_array_equal(got[:, 1], [1, 0])
    assert cls().get_params() == {"feature_columns": [0], "target_columns": [0]}


@pytest.mark.parametrize("cls", [c for c, _, _ in POINTWISE] + [T.SoftPlus])
def test_pointwise_errors(cls):
    X = POSITIVE / 4.0
    bad = X.copy()
    bad[0, 2] = np.nan  # a NaN in a column that is not transformed is still rejected
    with pytest.raises(ValueError):
        cls().transform(bad)
    with pytest.raises(IndexError):
        cls().transform(X[:, 0])
    if cls is not T.SoftPlus:
        with pytest.raises(ValueError):
            cls([], []).transform(X)
        with pytest.raises(IndexError):
            cls([5]).transform(X)
        with pytest.raises(ValueError):
            cls().inverse_transform(bad)
        assert cls().inverse_transform(X[0]).shape == X[0].shape


@pytest.mark.parametrize(
    "est, x, expected",
    [
        (T.Sqrt(), [[4.0, 9.0]], [[2.0, 9.0]]),
        (T.Reciprocal(), [[0.0], [1.0], [-1.0]], [[1.0], [0.5], [np.inf]]),
        (T.Anscombe(), [[0.0], [-1.0]], [[2 * np.sqrt(0.375)], [np.nan]]),
        (T.Fisher(), [[0.5, 0.5]], [[np.arctanh(0.5), 0.5]]),
        (T.Fisher(), [[1.0], [-2.0]], [[np.arctanh(0.99999999)], [-np.arctanh(0.99999999)]]),
        (T.SoftPlus(), [[1.0, 2.0]], [[np.log(np.e - 1), np.log(np.e**2 - 1)]]),
        (T.SoftPlus(), [[0.0, -1.0]], [[-np.inf, np.nan]]),
    ],
)
def test_worked_values(est, x, expected):
    np.testing.assert_allclose(est.transform(np.array(x)), expected, rtol=1e-12)


@pytest.mark.parametrize(
    "est, x, expected",
    [
        (T.Sqrt(), [[2.0, 3.0]], [[4.0, 9.0]]),
        (T.Reciprocal(), [[0.5]], [[1.0]]),
        (T.SoftPlus(), [[np.nan, np.inf, -np.inf]], [[np.nan, np.inf, 0.0]]),
    ],
)
def test_worked_inverse_values(est, x, expected):
    np.testing.assert_allclose(est.inverse_transform(np.array(x)), expected)


def test_softplus_round_trip_and_integers():
    X = RNG.uniform(0.1, 50.0, size=(10, 4))
    np.testing.assert_allclose(T.SoftPlus().inverse_transform(T.SoftPlus().transform(X)), X, rtol=1e-10)
    got = T.SoftPlus().transform(np.array([[3]]))
    assert got.dtype == np.float64 and got[0, 0] == pytest.approx(np.log(np.exp(3) - 1))
    assert T.SoftPlus().get_params() == {}


# ---------------------------------------------------------------- mean-based transformers

MEAN_CLASSES = [
    (T.MeanSubtraction, [2.0, 0.0], [[-1.0, 10.0], [1.0, 30.0]]),
    (T.MeanDivision, [2.0, 1.0], [[0.5, 10.0], [1.5, 30.0]]),
    (T.MeanSubtractionLog, [2.0, 0.0], [[-np.log(2.0), 10.0], [np.log(2.0), 30.0]]),
    (T.MeanDivisionLog, [2.0, 1.0], [[np.log(1.5), 10.0], [np.log(2.5), 30.0]]),
]


@pytest.mark.parametrize("cls, mean_clm, expected", MEAN_CLASSES)
def test_mean_transformers(cls, mean_clm, expected):
    X = np.array([[1.0, 10.0], [3.0, 30.0]])
    est = cls()
    assert est.fit(X) is est and est.clm_index_ == [0]
    np.testing.assert_array_equal(est.mean_clm_, mean_clm)
    out = est.transform(X)
    np.testing.assert_allclose(out, expected)
    np.testing.assert_array_equal(X, [[1.0, 10.0], [3.0, 30.0]])  # the caller's array is kept
    np.testing.assert_allclose(est.inverse_transform(out[:, [0]]), X[:, [0]])


@pytest.mark.parametrize("cls", [c for c, _, _ in MEAN_CLASSES])
def test_mean_transformers_columns_and_round_trip(cls):
    X = RNG.normal(5.0, 2.0, size=(30, 3))
    est = cls(feature_columns=[1], target_columns=[1, 2]).fit(X)
    assert est.clm_index_ == [1, 2]
    np.testing.assert_allclose(est.mean_clm_[[1, 2]], X[:, [1, 2]].mean(axis=0))
    out = est.fit_transform(X)
    np.testing.assert_array_equal(out[:, 0], X[:, 0])
    np.testing.assert_allclose(est.inverse_transform(out[:, [1, 2]]), X[:, [1, 2]], rtol=1e-10)
    # predictions of two steps side by side cycle through the two target columns
    two_steps = np.hstack([out[:, [1, 2]], out[:, [1, 2]]])
    np.testing.assert_allclose(est.inverse_transform(two_steps), np.hstack([X[:, [1, 2]]] * 2), rtol=1e-10)
    # the inverse reads the current target columns; transform keeps the fitted ones
    est.set_params(target_columns=[1])
    np.testing.assert_allclose(est.inverse_transform(out[:, 1]), X[:, 1], rtol=1e-10)
    np.testing.assert_allclose(est.transform(X), out)
    ints = np.array([[1, 2], [2, 5]])
    assert cls().fit(ints).transform(ints).dtype == np.float64


def test_mean_division_zero_mean_and_not_fitted():
    X = np.array([[-1.0, 1.0], [1.0, 2.0]])
    est = T.MeanDivision().fit(X)
    assert est.mean_clm_[0] == 0.0
    np.testing.assert_array_equal(est.transform(X), X)
    np.testing.assert_array_equal(est.inverse_transform(X[:, 0]), X[:, 0])
    for cls, _, _ in MEAN_CLASSES:
        with pytest.raises(NotFittedError):
            cls().transform(np.array([[np.nan]]))
        with pytest.raises(NotFittedError):
            cls().inverse_transform(X)


# ---------------------------------------------------------------- target-column scalers


def test_ts_min_max_scaler_against_sklearn():
    X = RNG.normal(size=(25, 4))
    before = X.copy()
    est = T.TSMinMaxScaler(feature_columns=[2, 0], target_columns=[0]).fit(X)
    assert sorted(est.clm_index_) == [0, 2]
    np.testing.assert_array_equal(est.min_clm_[[1, 3]], [1.0, 1.0])
    out = est.transform(X)
    # the range is reversed on purpose: maximum at 0, minimum at 1
    np.testing.assert_allclose(out[:, [0, 2]], 1.0 - MinMaxScaler().fit_transform(X[:, [0, 2]]), atol=1e-12)
    np.testing.assert_array_equal(out[:, [1, 3]], X[:, [1, 3]])
    np.testing.assert_array_equal(X, before)
    np.testing.assert_allclose(est.inverse_transform(out[:, [0]]), X[:, [0]], rtol=1e-10)


def test_ts_min_max_scaler_worked_values():
    X = np.array([[2.0, 7.0, 5.0], [4.0, 8.0, 5.0], [6.0, 9.0, 5.0]])
    est = T.TSMinMaxScaler().fit(X)
    np.testing.assert_array_equal(est.min_clm_, [2.0, 1.0, 1.0])
    np.testing.assert_array_equal(est.scale_factor_, [4.0, 1.0, 1.0])
    np.testing.assert_allclose(est.transform(X)[:, 0], [1.0, 0.5, 0.0])
    np.testing.assert_allclose(est.inverse_transform(np.array([[0.0], [1.0]])), [[6.0], [2.0]])
    const = T.TSMinMaxScaler([2], [2]).fit(X)  # constant column: scale 1, becomes max - v
    assert const.scale_factor_[2] == 1.0
    np.testing.assert_array_equal(const.transform(X)[:, 2], 0.0)
    two = T.TSMinMaxScaler(target_columns=[0, 1]).fit(X)
    pred = RNG.uniform(size=(3, 6))
    expected = np.tile(two.max_clm_[[0, 1]], 3) - pred * np.tile(two.scale_factor_[[0, 1]], 3)
    np.testing.assert_allclose(two.inverse_transform(pred), expected)
    assert two.inverse_transform(np.zeros(4)).shape == (1, 4)
    ints = np.array([[1, 0], [3, 0], [2, 0]])
    np.testing.assert_allclose(T.TSMinMaxScaler().fit(ints).transform(ints)[:, 0], [1.0, 0.0, 0.5])


def test_ts_standard_scaler_against_sklearn():
    X = RNG.normal(4.0, 3.0, size=(20, 3))
    before = X.copy()
    est = T.TSStandardScaler(feature_columns=[1], target_columns=[2]).fit(X)
    assert est.clm_index_ == [1, 2]
    out = est.transform(X)
    np.testing.assert_allclose(out[:, [1, 2]], StandardScaler().fit_transform(X[:, [1, 2]]))
    np.testing.assert_array_equal(out[:, 0], X[:, 0])
    np.testing.assert_array_equal(X, before)
    np.testing.assert_allclose(est.inverse_transform(out[:, est.clm_index_]), X[:, [1, 2]])


@pytest.mark.parametrize("cls", [T.TSMinMaxScaler, T.TSStandardScaler])
def test_ts_scalers_errors(cls):
    X = RNG.normal(size=(5, 2))
    with pytest.raises(NotFittedError):
        cls().transform(X)
    with pytest.raises(NotFittedError):
        cls().inverse_transform(X)
    est = cls().fit(X)
    bad = X.copy()
    bad[1, 1] = np.inf
    with pytest.raises(ValueError):
        est.transform(bad)
    with pytest.raises(IndexError):
        cls([4]).fit(X)
    with pytest.raises(TypeError):
        est.fit_transform(X, None, extra=1)


# ---------------------------------------------------------------- XY scalers


@pytest.mark.parametrize("cls, ref", [(T.MinMaxXYScaler, MinMaxScaler), (T.StandardXYScaler, StandardScaler)])
def test_xy_scalers_against_sklearn(cls, ref):
    X, y = RNG.normal(size=(30, 3)), RNG.normal(size=(30, 1))
    est = cls()
    Xs, ys = est.fit_transform(X, y)
    np.testing.assert_allclose(Xs, ref().fit_transform(X))
    np.testing.assert_allclose(ys, ref().fit_transform(y))
    np.testing.assert_allclose(est.inverse_transform(ys), y)
    assert est.transform(X)[1] is None
    assert len({id(est.X_scaler_), id(est.y_scaler_), id(est.base_scaler)}) == 3
    assert not hasattr(est.base_scaler, "n_features_in_")
    assert est.get_params() == {}
    fresh = clone(est)
    assert not hasattr(fresh, "X_scaler_") and fresh.base_scaler is not est.base_scaler
    with pytest.raises(TypeError):
        est.fit_transform(X, y, extra=1)
    with pytest.raises(TypeError):
        cls().fit(X)
    bad = X.copy()
    bad[0, 0] = np.nan
    with pytest.raises(ValueError):
        cls().fit(bad, y)


def test_xy_scaler_generic_base_and_nan_targets():
    est = T.XYScaler(base_scaler=MinMaxScaler(feature_range=(-1, 1)))
    assert set(est.get_params()) >= {"base_scaler", "base_scaler__feature_range"}
    X, y = RNG.normal(size=(10, 2)), np.array([[1.0], [np.nan], [3.0]] + [[2.0]] * 7)
    est.fit(X, y)
    ys = est.transform(X, y)[1]
    assert np.isnan(ys[1, 0]) and ys[0, 0] == -1.0 and ys[2, 0] == 1.0
    with pytest.raises(AttributeError):
        T.MinMaxXYScaler().transform(X)


# ---------------------------------------------------------------- stationarizer


@pytest.mark.parametrize(
    "adf, kp, expected",
    [
        (True, True, ["Differentiate"]),
        (True, False, ["Detrend"]),
        (False, True, ["Differentiate"]),
        (False, False, ["Detrend", "Differentiate"]),
        (np.bool_(True), np.bool_(False), ["Detrend"]),
    ],
)
def test_decision_rule(adf, kp, expected):
    assert T.DataStationarizer()._conclude_adf_and_kpss_results(adf_reject=adf, kpss_reject=kp) == expected


def _series(n=400, seed=5):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    walk = np.cumsum(rng.normal(size=n))
    trend = 3.0 + 0.05 * t + rng.normal(size=n)
    noise = rng.normal(size=n)
    return np.column_stack([walk, trend, noise])


def _reference_decisions(X, cols, alpha=0.05):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        p = [adfuller(X[:, c], regression="ct")[1] for c in cols]
        p += [kpss(X[:, c], regression="ct")[1] for c in cols]
        reject = multipletests(p, alpha=alpha, method="fdr_by", is_sorted=False)[0]
    m = len(cols)
    return [T.DataStationarizer()._conclude_adf_and_kpss_results(reject[i], reject[m + i]) for i in range(m)]


def test_stationarizer_fit_matches_statsmodels():
    X = _series()
    before = X.copy()
    filters = list(warnings.filters)
    est = T.DataStationarizer(feature_columns=[0, 1], target_columns=[1, 2])
    assert est.fit(X) is est
    assert est.clm_index_ == [0, 1, 2]
    assert est.clm_decisions_ == _reference_decisions(X, [0, 1, 2])
    # the random walk is differenced, the trend-stationary series detrended
    assert est.clm_decisions_[0] == ["Differentiate"] and est.clm_decisions_[1] == ["Detrend"]
    assert warnings.filters == filters
    np.testing.assert_array_equal(est.trainX_, X)
    X[0, 0] = 99.0
    assert est.trainX_[0, 0] != 99.0
    np.testing.assert_array_equal(X[1:], before[1:])


def test_stationarizer_kpss_value_error_counts_as_no_rejection(monkeypatch):
    def failing_kpss(*args, **kwargs):
        raise ValueError("no kpss")

    monkeypatch.setattr(T, "kpss", failing_kpss)
    est = T.DataStationarizer().fit(_series()[:, [1]])
    assert est.clm_decisions_ == [["Detrend"]]
    est = T.DataStationarizer().fit(_series()[:, [0]])
    assert est.clm_decisions_ == [["Detrend", "Differentiate"]]


def _fixed(decisions, X, skip_record=0):
    est = T.DataStationarizer(skip_record=skip_record)
    est.trainX_ = np.array(X, copy=True)
    est.clm_index_ = list(range(len(decisions)))
    est.clm_decisions_ = decisions
    return est


def test_stationarizer_column_transform_against_numpy():
    X = _series(60)
    line = np.polyval(np.polyfit(np.arange(60), X[:, 1], 1), np.arange(60))
    est = _fixed([["Differentiate"], ["Detrend"], ["Detrend", "Differentiate"]], X)
    out = est._transform(X)
    assert out.shape == (59, 3)
    np.testing.assert_allclose(out[:, 0], np.diff(X[:, 0]))
    np.testing.assert_allclose(out[:, 1], (X[:, 1] - line)[1:], atol=1e-10)
    line2 = np.polyval(np.polyfit(np.arange(60), X[:, 2], 1), np.arange(60))
    np.testing.assert_allclose(out[:, 2], np.diff(X[:, 2] - line2), atol=1e-10)
    # an exact line becomes zeros, all rows kept; unselected columns pass through
    exact = np.column_stack([2.0 + 0.5 * np.arange(10), np.arange(10.0) ** 2])
    got = _fixed([["Detrend"]], exact)._transform(exact)
    np.testing.assert_allclose(got[:, 0], 0.0, atol=1e-12)
    np.testing.assert_array_equal(got[:, 1], exact[:, 1])
    # integers: the residuals are not truncated
    ints = np.array([[0], [3], [1], [4], [2]])
    np.testing.assert_allclose(_fixed([["Detrend"]], ints)._transform(ints)[:, 0], ints[:, 0] - np.polyval(np.polyfit(np.arange(5), ints[:, 0], 1), np.arange(5)))


def test_stationarizer_skip_record():
    X = np.column_stack([1.0 + 2.0 * np.arange(8)])
    X[-2:, 0] += 50.0  # trailing records left out of the line fit
    out = _fixed([["Detrend"]], X, skip_record=2)._transform(X)
    np.testing.assert_allclose(out[:6, 0], 0.0, atol=1e-10)
    np.testing.assert_allclose(out[6:, 0], 50.0)
    with pytest.raises(Exception, match="The Number of record to skip should be smaller"):
        _fixed([["Detrend"]], X, skip_record=8)._transform(X)


def test_stationarizer_transform_uses_history():
    X = _series(110)
    train, new = X[:100], X[100:]
    est = _fixed([["Differentiate"], ["Detrend"]], train)
    before = new.copy()
    out = est.transform(new)
    assert out.shape == (10, 3)
    assert out[0, 0] == pytest.approx(new[0, 0] - train[-1, 0])
    full = np.polyval(np.polyfit(np.arange(110), X[:, 1], 1), np.arange(110))
    np.testing.assert_allclose(out[:, 1], (X[:, 1] - full)[100:], atol=1e-10)
    np.testing.assert_array_equal(out[:, 2], new[:, 2])
    np.testing.assert_array_equal(new, before)
    # five lookback rows in front: they stand for the last training rows
    with_lookback = np.vstack([np.full((5, 3), 1e6), new])
    got = est.transform(with_lookback, is_lookback_appended=True, lookback_win=5)
    assert got.shape == (15, 3)
    np.testing.assert_allclose(got[5:], out)
    np.testing.assert_allclose(got[:5, 0], np.diff(train[-6:, 0]))
    np.testing.assert_allclose(est.transform(new, lookback_win=-3), out)
    for win in (0, -1):
        with pytest.raises(ValueError, match="value of lookback_win > 0"):
            est.transform(with_lookback, is_lookback_appended=True, lookback_win=win)


def test_stationarizer_fit_transform_and_errors():
    X = _series(200)
    est = T.DataStationarizer(feature_columns=[0], target_columns=[0])
    out = est.fit_transform(X, None)
    assert est.clm_decisions_ == [["Differentiate"]]
    np.testing.assert_allclose(out[:, 0], np.diff(X[:, 0]))
    np.testing.assert_array_equal(out[:, 1:], X[1:, 1:])
    with pytest.raises(TypeError):
        est.fit_transform(X)
    with pytest.raises(AttributeError):
        T.DataStationarizer().transform(X)
    bad = X.copy()
    bad[3, 0] = np.nan
    with pytest.raises(ValueError):
        T.DataStationarizer().fit(bad)
    with pytest.raises(ValueError):
        est.transform(bad)
    with pytest.raises(IndexError):
        T.DataStationarizer([7]).fit(X)
    with pytest.raises(ValueError):
        est.transform(X[:, :2])


def test_stationarizer_parameters():
    est = T.DataStationarizer([1], [2], 3, 0.1)
    assert est.get_params() == {"feature_columns": [1], "target_columns": [2], "skip_record": 3, "alpha": 0.1}
    assert est.set_params(alpha=0.2) is est and est.alpha == 0.2
    with pytest.raises(ValueError):
        est.set_params(window=3)
    copy = clone(est)
    assert copy is not est and copy.get_params() == est.get_params()


# ---------------------------------------------------------------- selector and module


@pytest.mark.parametrize(
    "cols, expected",
    [([0], [[0], [4], [8]]), ([2, 0], [[2, 0], [6, 4], [10, 8]]), ([1, 1], [[1, 1], [5, 5], [9, 9]]), (-1, [3, 7, 11])],
)
def test_target_columns_selector(cols, expected):
    X = np.arange(12).reshape(3, 4)
    sel = T.TargetColumnsSelector(cols)
    assert sel.fit(X) is sel
    np.testing.assert_array_equal(sel.transform(X), expected)
    assert T.TargetColumnsSelector([]).transform(X).shape == (3, 0)
    assert T.TargetColumnsSelector().get_params() == {"target_columns": [0]}
    assert not hasattr(sel, "fit_transform")


def test_dual_transformer_base():
    base = T.DualTransformer()
    assert base.fit(None) is base and base.transform(1) is None and base.inverse_transform(1) is None
    assert all(issubclass(c, T.DualTransformer) for c in (T.Log, T.SoftPlus, T.MinMaxXYScaler, T.TSMinMaxScaler))
    assert not issubclass(T.DataStationarizer, T.DualTransformer)


def test_module_loads_without_statsmodels():
    script = """
import logging, sys
import numpy as np
sys.modules["statsmodels"] = None
records = []
class H(logging.Handler):
    def emit(self, r): records.append((r.levelname, r.getMessage()))
logging.getLogger("quilta_ts_libs.deps.vorn.preprocessing.transformer").addHandler(H())
from quilta_ts_libs.deps.vorn.preprocessing import transformer as T
assert records == [("ERROR", "ImportError in function : statsmodels is not installed ")], records
X = np.abs(np.random.default_rng(0).normal(size=(30, 2))) + 0.5
T.SoftPlus().transform(X); T.Fisher().transform(X / 10); T.TSMinMaxScaler().fit(X).transform(X)
try:
    T.DataStationarizer().fit(X)
except NameError:
    print("ok")
"""
    src = pathlib.Path(T.__file__).resolve().parents[4]
    env = dict(os.environ, PYTHONPATH=str(src))
    res = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert res.returncode == 0, res.stderr
    assert res.stdout.strip() == "ok"


@pytest.mark.parametrize(
    "est",
    [T.Log(), T.Sqrt(), T.Reciprocal(), T.Anscombe(), T.Fisher(), T.SoftPlus(), T.TargetColumnsSelector(),
     T.MeanDivision(), T.TSMinMaxScaler(), T.TSStandardScaler(), T.DataStationarizer()],
)
def test_scikit_learn_pipeline_and_pickle(est):
    import pickle

    from sklearn.pipeline import Pipeline

    X = _series(120)[:, [1, 2]] + 10.0
    X = X / 20.0 if isinstance(est, T.Fisher) else X
    pipe = Pipeline([("step", est)]).fit(X)
    out = pipe.transform(X)
    assert out.shape[0] in (X.shape[0], X.shape[0] - 1)
    fitted = pipe.named_steps["step"]
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(fitted)).transform(X), fitted.transform(X))
    if isinstance(est, (T.MeanDivision, T.TSMinMaxScaler, T.TSStandardScaler, T.DataStationarizer)):
        with pytest.raises(NotFittedError):
            Pipeline([("step", clone(est))]).transform(X)
