"""Trend-to-residual forecaster: fitted parts and forecasts against numpy/scikit-learn references,
online updates against refits and recursive forecasts, intervals, persistence, components."""

import pickle

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from scipy.stats import norm
from sklearn.base import clone
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.vorn.estimators.time_series.models import CurveDeviationPredictor as cdp_module
from quilta_ts_libs.vorn.estimators.time_series.models import cycle_finder
from quilta_ts_libs.vorn.estimators.time_series.models.base import VORNTimeSeriesForecaster
from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import (
    CurveDeviationPredictor,
    FourierTermEstimator,
    GeneralizedDifferenceRegressor,
    GeneralizedMeanRegressor,
    MeanEstimator,
    PolyEstimator,
    TrendEstimator,
)

TRENDS = ["Linear", "Poly", "Mean"]
RESIDUALS = ["Linear", "Difference", "GeneralizedMean"]
COMBOS = [(t, r) for t in TRENDS for r in RESIDUALS]


def series(n=150, seed=0):
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    return 3 + 0.05 * t - 0.0002 * t**2 + np.sin(2 * np.pi * t / 12) + 0.3 * rng.normal(size=n)


def column(y):
    return np.asarray(y, dtype=float).reshape(-1, 1)


class Reference:
    """The forecaster rebuilt from numpy and scikit-learn: trend by polyfit or the mean time,
    training table by a sliding window, residual model by LinearRegression on the transformed
    inputs."""

    def __init__(self, y, trend, residual, lookback, exo=None):
        n = y.size
        t = np.arange(n)
        if trend == "Mean":
            self.trend = lambda s: np.full(np.size(s), t.mean())
        else:
            coef = np.polyfit(t, y, 1 if trend == "Linear" else 2)
            self.trend = lambda s: np.polyval(coef, np.asarray(s, dtype=float))
        self.r = y - self.trend(t)
        lags = sliding_window_view(self.r, lookback)[:-1, ::-1]  # rows t = L-1 ... n-2
        x = lags if exo is None else np.column_stack([lags, exo[lookback:]])
        target = self.r[lookback:]
        self.residual, self.lookback = residual, lookback
        self.model = LinearRegression().fit(self._inputs(x), self._target(x, target))
        fitted = self.predict_residual(x)
        self.trend_res_stdev = np.sqrt(np.sum(self.r**2) / (n - 2))
        self.res_res_stdev = np.sqrt(np.sum((target - fitted) ** 2) / (target.size - 2))

    def _inputs(self, x):
        if self.residual == "Difference":
            return x[:, :-1] - x[:, 1:]
        if self.residual == "GeneralizedMean":
            return np.column_stack([x, x.mean(axis=1)])
        return x

    def _target(self, x, target):
        return target - x[:, 0] if self.residual == "Difference" else target

    def predict_residual(self, x):
        out = self.model.predict(self._inputs(x))
        return out + x[:, 0] if self.residual == "Difference" else out

    def forecast(self, residuals, last_time, horizon, exo_rows=None):
        window = list(residuals[::-1][: self.lookback])
        out = []
        for k in range(horizon):
            inputs = window if exo_rows is None else window + list(exo_rows[k])
            r = self.predict_residual(np.array([inputs]))[0]
            out.append(r + self.trend([last_time + k + 1])[0])
            window = [r] + window[:-1]
        return np.array(out)


# --- construction and persistence ----------------------------------------------------------


def test_defaults_and_distinct_lists():
    a, b = CurveDeviationPredictor(), CurveDeviationPredictor()
    assert a.get_params() == {
        "time_column": -1,
        "feature_columns": [0],
        "target_columns": [0],
        "trend": "Linear",
        "residual": "Linear",
        "lookback_win": "auto",
        "prediction_win": 12,
    }
    assert a.i_lookback_win == "auto"
    a.feature_columns.append(3)
    assert b.feature_columns == [0]
    assert CurveDeviationPredictor(lookback_win=7).i_lookback_win == 7
    assert CurveDeviationPredictor(feature_columns=[]).feature_columns == []
    assert isinstance(a, VORNTimeSeriesForecaster)


@pytest.mark.parametrize(
    "kwargs, code",
    [
        ({"trend": "linear"}, "QUILTATSLIBS0038E"),
        ({"trend": "Cubic"}, "QUILTATSLIBS0038E"),
        ({"residual": "Mean"}, "QUILTATSLIBS0039E"),
        ({"residual": "Ridge"}, "QUILTATSLIBS0039E"),
    ],
)
def test_unknown_models_are_refused_by_fit(kwargs, code):
    forecaster = CurveDeviationPredictor(lookback_win=3, **kwargs)  # constructs without error
    with pytest.raises(Exception, match=code):
        forecaster.fit(column(series(40)))


def test_pickle_round_trip_and_restore_of_old_state():
    fitted = CurveDeviationPredictor(lookback_win=6).fit(column(series()))
    fitted.update_single_observation([5.0])
    restored = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(restored.predict(), fitted.predict())
    np.testing.assert_array_equal(restored.predict_interval(), fitted.predict_interval())

    state = fitted.__getstate__()
    for key in ("feature_columns", "target_columns", "time_column"):
        del state[key]
    old = CurveDeviationPredictor.__new__(CurveDeviationPredictor)
    old.__setstate__(state)
    assert (old.feature_columns, old.target_columns, old.time_column) == (None, None, -1)
    kept = CurveDeviationPredictor.__new__(CurveDeviationPredictor)
    kept.__setstate__({**fitted.__getstate__(), "feature_columns": None})
    assert kept.feature_columns is None


def test_clone_and_set_params_reach_the_next_fit():
    forecaster = CurveDeviationPredictor(lookback_win=4, trend="Poly")
    twin = clone(forecaster)
    assert twin.get_params() == forecaster.get_params() and twin.i_lookback_win == 4
    y = column(series())
    forecaster.fit(y)
    assert clone(forecaster).get_params() == forecaster.get_params()
    assert not hasattr(clone(forecaster), "trend_model")

    forecaster.set_params(lookback_win=9).fit(y)
    assert forecaster.i_lookback_win == 9 and len(forecaster.X_col) == 9
    assert forecaster.residual_model.coef_.size == 9


def test_auto_lookback_uses_the_period_finder(monkeypatch):
    y = column(series(240))
    assert CurveDeviationPredictor().fit(y).i_lookback_win == 12
    calls = []

    def no_period(data):
        calls.append(np.array(data))
        return 0

    monkeypatch.setattr(cycle_finder, "guess_period", no_period)
    forecaster = CurveDeviationPredictor().fit(y)
    assert forecaster.i_lookback_win == 5
    assert forecaster.X_col == ["Trend_Res"] + [f"Trend_Res_{k}" for k in range(1, 5)]
    np.testing.assert_array_equal(calls[0], y.ravel())  # the target alone, flattened
    CurveDeviationPredictor(lookback_win=3).fit(y)
    assert len(calls) == 1  # an explicit lookback needs no period


# --- fitting and forecasting against the reference -----------------------------------------


@pytest.mark.parametrize("trend, residual", COMBOS)
def test_fit_and_forecast_match_reference(trend, residual):
    y = series()
    forecaster = CurveDeviationPredictor(trend=trend, residual=residual, lookback_win=6)
    assert forecaster.fit(column(y)) is forecaster
    ref = Reference(y, trend, residual, 6)

    assert forecaster.X.columns.tolist() == ["Singal"] and forecaster.data_shape == (150, 1)
    assert (forecaster.maxT, forecaster.minT, forecaster.deltaT) == (149, 0, 1)
    np.testing.assert_allclose(forecaster.predict_lookup, ref.r[::-1][:6], rtol=1e-8, atol=1e-10)
    assert forecaster.trend_res_stdev == pytest.approx(ref.trend_res_stdev, rel=1e-8)
    assert forecaster.res_res_stdev == pytest.approx(ref.res_res_stdev, rel=1e-8)

    want = ref.forecast(ref.r, 149, 10)
    np.testing.assert_allclose(forecaster.predict(prediction_win=10), want, rtol=1e-8)
    new = series(160)[150:]
    extended = np.concatenate([y, new])
    want = ref.forecast(extended - ref.trend(np.arange(160)), 159, 4)
    np.testing.assert_allclose(forecaster.predict(column(new), prediction_win=4), want, rtol=1e-8)
    assert forecaster.X.shape == (150, 1)  # prediction stores nothing


@pytest.mark.parametrize("trend, residual", COMBOS)
def test_sliding_forecasts_equal_recursive_forecasts_from_each_origin(trend, residual, monkeypatch):
    y = series(170)
    forecaster = CurveDeviationPredictor(trend=trend, residual=residual, lookback_win=5)
    forecaster.fit(column(y[:150]))
    new = column(y[150:])
    multi = forecaster.update_multiple_observations(new, pred_horizon=3)
    assert multi.shape == (18, 3)
    for i in (0, 7, 17):  # row i: forecasts of new rows i, i+1, i+2 from the data before row i
        want = forecaster.predict(new[:i] if i else None, prediction_win=3)
        np.testing.assert_allclose(multi[i], want, rtol=1e-9)
    one_step = forecaster.predict_sliding_window(new)
    np.testing.assert_array_equal(one_step, forecaster.update_multiple_observations(new))
    np.testing.assert_allclose(one_step[:18], multi[:, 0], rtol=1e-12)
    assert one_step.shape == (20,)
    np.testing.assert_array_equal(forecaster.predict(new, prediction_type="sliding",
                                                     prediction_win=3), multi)

    # The per-step regressor path gives what the linear kernel gives.
    monkeypatch.setattr(cdp_module, "_linear_form", lambda model, width: None)
    np.testing.assert_allclose(forecaster.predict_multi_step_sliding_window(new, 3), multi,
                               rtol=1e-10)


@pytest.mark.parametrize("m, horizon, shape", [(5, 1, (5,)), (5, 3, (3, 3)), (2, 3, (0, 3)),
                                               (3, 3, (1, 3))])
def test_sliding_result_shapes(m, horizon, shape):
    forecaster = CurveDeviationPredictor(lookback_win=4).fit(column(series(60)))
    got = forecaster.update_multiple_observations(column(series(70)[60 : 60 + m]), horizon)
    assert got.shape == shape


def test_sliding_forecasts_change_nothing_and_refuse_empty_horizon():
    forecaster = CurveDeviationPredictor(lookback_win=4).fit(column(series(60)))
    before = forecaster.X.copy()
    new = column(series(70)[60:])
    first = forecaster.update_multiple_observations(new, 2)
    np.testing.assert_array_equal(first, forecaster.update_multiple_observations(new, 2))
    pd.testing.assert_frame_equal(forecaster.X, before)
    with pytest.raises(Exception, match="QUILTATSLIBS0031E"):
        forecaster.update_multiple_observations(new, 0)
    with pytest.raises(TypeError):
        forecaster.predict_multi_step_sliding_window(new)


# --- single updates ------------------------------------------------------------------------


def test_single_update_right_after_fit_extends_the_working_frame():
    y = series(80)
    forecaster = CurveDeviationPredictor(lookback_win=4).fit(column(y))
    trend = forecaster.trend_model.predict(np.arange(82).reshape(-1, 1))
    assert forecaster.update_single_observation([7.0]) is None
    X = forecaster.X
    assert X.shape[0] == 81 and X.index.tolist() == list(range(81)) and forecaster.maxT == 80
    new, prev = X.iloc[80], X.iloc[79]
    assert (new["row_number"], new["time"]) == (80, 80)
    assert new["Trend"] == pytest.approx(trend[80])
    assert new["Trend_Res"] == pytest.approx(7.0 - trend[80])
    assert new["Trend_Res_1"] == prev["Trend_Res"] and np.isnan(new["Trend_Res_y"])
    assert prev["Trend_Res_y"] == new["Trend_Res"]

    forecaster.update_single_observation(np.array([[6.0]]))
    second, first = forecaster.X.iloc[81], forecaster.X.iloc[80]
    assert first["Trend_Res_y"] == second["Trend_Res"]
    assert second["Trend_Res_1"] == first["Trend_Res"]
    assert second["Trend_Res_2"] == first["Trend_Res_1"]
    assert forecaster.maxT == 81
    np.testing.assert_allclose(forecaster.X["Singal"], np.r_[y, 7.0, 6.0])
    # The forecast window now ends at the absorbed values.
    np.testing.assert_allclose(forecaster.predict_lookup,
                               [second["Trend_Res"], first["Trend_Res"],
                                first["Trend_Res_1"], first["Trend_Res_2"]])


def test_single_update_refuses_several_values_without_changing_state():
    forecaster = CurveDeviationPredictor(lookback_win=3).fit(column(series(40)))
    with pytest.raises(Exception, match="QUILTATSLIBS0041E"):
        forecaster.update_single_observation([1.0, 2.0])
    assert forecaster.X.shape == (40, 1) and forecaster.maxT == 39


def test_single_update_with_lookback_one_adds_a_lag_column():
    forecaster = CurveDeviationPredictor(lookback_win=1).fit(column(series(40)))
    forecaster.update_single_observation([1.0])
    assert forecaster.X["Trend_Res_1"].isna().sum() == 40
    assert len(forecaster.predict()) == 12


def periodic(n, trend):
    pattern = np.array([0.3, 1.7, -0.4, 2.2, 0.9, -1.1, 0.6])
    t = np.arange(n)
    return np.tile(pattern, n // 7 + 1)[:n] + (0.02 * t if trend == "Linear" else 0.0)


@pytest.mark.parametrize("trend", ["Mean", "Linear"])
@pytest.mark.parametrize("residual", RESIDUALS)
def test_updates_forecast_like_a_refit(trend, residual):
    # A noise-free period-7 series is predicted exactly by both fits, so absorbing values without
    # refitting must forecast what a refit on all rows forecasts.
    y = periodic(174, trend)
    updated = CurveDeviationPredictor(trend=trend, residual=residual, lookback_win=7)
    updated.fit(column(y[:150]))
    for value in y[150:160]:
        updated.update_single_observation([value])
    refit = CurveDeviationPredictor(trend=trend, residual=residual, lookback_win=7)
    refit.fit(column(y[:160]))
    np.testing.assert_allclose(updated.predict(prediction_win=14), y[160:], atol=1e-6)
    np.testing.assert_allclose(updated.predict(prediction_win=14),
                               refit.predict(prediction_win=14), atol=1e-6)
    np.testing.assert_allclose(updated.update_multiple_observations(column(y[160:170]), 2),
                               refit.update_multiple_observations(column(y[160:170]), 2),
                               atol=1e-6)


def test_last_sliding_forecast_same_after_single_updates_or_in_one_call():
    y = series(120)
    batch = CurveDeviationPredictor(lookback_win=5).fit(column(y[:100]))
    stepwise = clone(batch).fit(column(y[:100]))
    for value in y[100:110]:
        stepwise.update_single_observation([value])
    whole = batch.update_multiple_observations(column(y[100:120]), 3)
    tail = stepwise.update_multiple_observations(column(y[110:120]), 3)
    np.testing.assert_allclose(tail, whole[-tail.shape[0] :], rtol=1e-10)


# --- exogenous mode ------------------------------------------------------------------------


def exo_data(n=120, seed=1):
    rng = np.random.default_rng(seed)
    data = rng.normal(size=(n, 6))
    data[:, 0] = series(n, seed) + 0.8 * np.roll(data[:, 2], -1) - 0.5 * data[:, 5]
    return data


def test_exogenous_fit_state_and_forecast_with_supporting_features():
    data = exo_data()
    forecaster = CurveDeviationPredictor(feature_columns=[0, 2, 5], target_columns=[0],
                                         lookback_win=4, prediction_win=6).fit(data)
    assert forecaster.exo_cols == forecaster.eX_idx_ == [2, 5]
    assert forecaster.eX_name_ == ["e_2", "e_5"] and forecaster.mdl_eX_name_ == ["e_2_xy", "e_5_xy"]
    assert forecaster.eX_.columns.tolist() == ["e_2", "e_5", "e_2_xy", "e_5_xy"]
    assert forecaster.residual_model.coef_.size == 6
    np.testing.assert_allclose(forecaster.exo_mean, np.tile(data[-4:, [2, 5]].mean(0), (6, 1)))

    ref = Reference(data[:, 0], "Linear", "Linear", 4, exo=data[:, [2, 5]])
    future = np.random.default_rng(9).normal(size=(6, 2))
    np.testing.assert_allclose(forecaster.predict(supporting_features=future),
                               ref.forecast(ref.r, 119, 6, future), rtol=1e-8)
    np.testing.assert_allclose(forecaster.predict(), ref.forecast(ref.r, 119, 6,
                                                                  forecaster.exo_mean), rtol=1e-8)
    with pytest.raises(IndexError):
        forecaster.predict(prediction_win=7)  # beyond the stored exogenous means


def test_exogenous_interval_uses_exogenous_inputs():
    data = exo_data()
    forecaster = CurveDeviationPredictor(feature_columns=[0, 2, 5], lookback_win=4,
                                         prediction_win=6).fit(data)
    bounds = forecaster.predict_interval()
    np.testing.assert_allclose(bounds.mean(axis=1), forecaster.predict(), rtol=1e-10)


def test_exogenous_sliding_forecasts_pair_each_row_with_its_own_exogenous_values():
    data = exo_data(140)
    forecaster = CurveDeviationPredictor(feature_columns=[0, 2, 5], lookback_win=4)
    forecaster.fit(data[:100])
    ref_r = data[:, 0] - forecaster.trend_model.predict(np.arange(140).reshape(-1, 1))

    def one_step(t):  # forecast of row t from row t-1 and the exogenous values of row t
        inputs = np.r_[ref_r[t - 1 : t - 5 : -1], data[t, [2, 5]]]
        return forecaster.residual_model.predict(inputs.reshape(1, -1))[0] + (
            forecaster.trend_model.predict([[t]])[0]
        )

    got = forecaster.update_multiple_observations(data[100:120])
    np.testing.assert_allclose(got, [one_step(t) for t in range(99, 119)], rtol=1e-9)
    # Rows absorbed one by one carry no exogenous values; the later rows keep their own.
    forecaster.update_single_observation([data[100, 0]])
    got = forecaster.update_multiple_observations(data[101:120])
    np.testing.assert_allclose(got[-5:], [one_step(t) for t in range(114, 119)], rtol=1e-9)


def test_plain_mode_takes_one_dimensional_series():
    y = series(80)
    forecaster = CurveDeviationPredictor(lookback_win=3).set_params(feature_columns=None).fit(y)
    assert forecaster.predict(y[70:75], prediction_type="sliding", prediction_win=2).shape == (2,)
    assert forecaster.predict_sliding_window(series(90)[80:]).shape == (10,)


# --- intervals -----------------------------------------------------------------------------


def test_intervals_contain_forecast_and_widen_with_confidence():
    forecaster = CurveDeviationPredictor(lookback_win=5, trend="Poly").fit(column(series()))
    lookup = list(forecaster.predict_lookup)
    forecast = forecaster.predict()
    spread = forecaster.res_res_stdev + forecaster.trend_res_stdev
    widths = []
    for percentile in (90, 95, 99):
        bounds = forecaster.predict_interval(percentile=percentile)
        assert bounds.shape == (12, 2)
        assert np.all(bounds[:, 0] < forecast) and np.all(forecast < bounds[:, 1])
        np.testing.assert_allclose(bounds.mean(axis=1), forecast, rtol=1e-12)
        width = bounds[:, 1] - bounds[:, 0]
        z = norm.ppf(1 - (100 - percentile) / 200)
        np.testing.assert_allclose(width, 2 * z * spread, rtol=1e-10)
        widths.append(width[0])
    assert widths == sorted(widths)
    np.testing.assert_allclose(forecaster.predict_interval(percentile=0), np.c_[forecast, forecast])
    new = column(series(155)[150:])
    np.testing.assert_allclose(forecaster.predict_interval(new, 3).mean(axis=1),
                               forecaster.predict(new, prediction_win=3), rtol=1e-12)
    assert forecaster.predict_interval(prediction_win=0).shape == (0,)
    assert forecaster.predict(prediction_win=0).shape == (0,)
    assert forecaster.predict_lookup == lookup


# --- zero guards ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "cells, want",
    [
        ([[0.0, 0.0], [0.0, 0.0]], [[1e-10, 1e-10], [1e-10, 1e-10]]),
        ([[1e-12, -1e-11], [3e-11, 0.0]], [[1e-10, 1e-10], [1e-10, 1e-10]]),
        ([[1e-10, 0.0], [0.0, 0.0]], [[1e-10, 0.0], [0.0, 0.0]]),  # 1e-10 is not below the bound
        ([[1.0, 0.0], [-1.0, 0.0]], [[1.0, 1e-10], [-1.0, 1e-10]]),  # zero sum
    ],
)
def test_zero_guards(cells, want):
    table = pd.DataFrame(cells, columns=["a", "b"])
    np.testing.assert_array_equal(CurveDeviationPredictor._zero_guarded(table).to_numpy(), want)


def test_series_of_zeros_fits():
    forecaster = CurveDeviationPredictor(lookback_win=2).fit(np.zeros((30, 1)))
    assert np.all(np.isfinite(forecaster.predict()))


# --- component estimators ------------------------------------------------------------------


class Recorder:
    """Inner regressor that records its inputs and predicts the sum of each row."""

    def fit(self, x, y):
        self.fit_args = (np.array(x), np.array(y))
        return self

    def predict(self, x):
        self.predict_args = np.array(x)
        return np.asarray(x).sum(axis=1)


def test_difference_regressor_learns_changes_and_leaves_input_alone():
    x = np.array([[5.0, 4.0, 2.0]])
    inner = Recorder()
    wrapper = GeneralizedDifferenceRegressor(model=inner)
    assert wrapper.fit(x, [6.0]) is wrapper
    np.testing.assert_array_equal(inner.fit_args[0], [[1.0, 2.0]])
    np.testing.assert_array_equal(inner.fit_args[1], [1.0])
    np.testing.assert_array_equal(x, [[5.0, 4.0, 2.0]])  # the caller's array is not written
    np.testing.assert_array_equal(wrapper.predict(x), [8.0])
    np.testing.assert_array_equal(inner.predict_args, [[1.0, 2.0]])


def test_mean_regressor_appends_row_means():
    inner = Recorder()
    GeneralizedMeanRegressor(model=inner).fit(np.array([[1.0, 2.0, 3.0]]), [0.0])
    np.testing.assert_array_equal(inner.fit_args[0], [[1.0, 2.0, 3.0, 2.0]])


@pytest.mark.parametrize("cls, attr", [(GeneralizedDifferenceRegressor, "model"),
                                       (GeneralizedMeanRegressor, "model"),
                                       (TrendEstimator, "base_model")])
def test_default_inner_regressors_are_not_shared(cls, attr):
    a, b = cls(), cls()
    assert getattr(a, attr) is not getattr(b, attr)
    assert a.time_column == a.feature_columns == a.target_columns == [0]
    assert a.feature_columns is not a.target_columns


def test_trend_models():
    mean = MeanEstimator().fit(np.arange(10).reshape(-1, 1))
    assert mean.z == 4.5
    np.testing.assert_array_equal(mean.predict(np.zeros((3, 1))), [4.5, 4.5, 4.5])
    poly = PolyEstimator().fit(np.arange(4).reshape(-1, 1), np.array([1, 2, 5, 10]))
    np.testing.assert_allclose(poly.predict([[4]]), [17.0])
    line = PolyEstimator(degree=1).fit([[0], [1], [2], [3]], [1, 2, 5, 10])
    np.testing.assert_allclose(line.base_model.coeffs, np.polyfit([0, 1, 2, 3], [1, 2, 5, 10], 1))
    inner = LinearRegression()
    trend = TrendEstimator(base_model=inner)
    assert trend.fit([[0], [1], [2]], [1, 3, 5]) is trend
    assert inner.coef_[0] == pytest.approx(2.0)


@pytest.mark.parametrize("missing", [[7], [0, 3, 199], list(range(0, 200, 2))])
def test_mean_trend_ignores_missing_entries(missing):
    x = np.column_stack([np.arange(200.0), np.arange(200.0) * 2])
    x[missing, 1] = np.nan
    mean = MeanEstimator().fit(x)
    assert mean.z == pytest.approx(np.nanmean(x))
    np.testing.assert_allclose(mean.predict(x), np.full(200, np.nanmean(x)))
    with pytest.raises(ValueError, match="all 6 entries of x are NaN"):
        MeanEstimator().fit(np.full((3, 2), np.nan))


def test_fourier_terms():
    fourier = FourierTermEstimator(12)
    assert fourier.fit() is fourier
    np.testing.assert_allclose(fourier.p_, [1 / 12, 2 / 12, 3 / 12])
    assert fourier.feature_names_ == ["Four_S12-0", "Four_C12-0", "Four_S12-1", "Four_C12-1",
                                      "Four_S12-2", "Four_C12-2"]
    terms = fourier.predict(np.arange(24))
    assert terms.shape == (24, 6)
    np.testing.assert_allclose(terms[0], [0, 1, 0, 1, 0, 1], atol=1e-15)
    np.testing.assert_allclose(terms[5, 2:4], [np.sin(2 * np.pi * 10 / 12),
                                               np.cos(2 * np.pi * 10 / 12)])
    assert fourier.predict(np.arange(5).reshape(-1, 1)).shape == (1, 5, 6)
    assert fourier.predict(3.0).shape == (6,)

    capped = FourierTermEstimator(12, terms=20).fit()
    assert capped.get_params()["terms"] == 12 and capped.p_[-1] == 1.0
    assert FourierTermEstimator(7.5).fit().feature_names_[0] == "Four_S7.5-0"
    empty = FourierTermEstimator(0).fit()
    assert empty.total_dims_ == 0 and empty.predict(np.arange(3)).shape == (0,)


@pytest.mark.parametrize("residual", RESIDUALS)
@pytest.mark.parametrize("exogenous", [None, "means", "steady", "varying"])
def test_linear_recursion_in_core_agrees_with_per_step_predictions(residual, exogenous,
                                                                   monkeypatch):
    data = exo_data()
    kwargs = dict(residual=residual, lookback_win=5, prediction_win=8)
    if exogenous is None:
        forecaster = CurveDeviationPredictor(**kwargs).fit(data[:110, :1])
        new = data[110:, :1]
    else:
        forecaster = CurveDeviationPredictor(feature_columns=[0, 2, 5], **kwargs).fit(data[:110])
        new = data[110:]
    future = {"means": None, "steady": np.tile([[0.4, -1.2]], (8, 1)),
              "varying": np.random.default_rng(4).normal(size=(8, 2))}.get(exogenous)
    calls = [
        lambda f: f.predict(supporting_features=future),
        lambda f: f.predict(new, supporting_features=future, prediction_win=8),
        lambda f: f.predict_interval(new, prediction_win=8),
    ]
    in_core = [call(forecaster) for call in calls]
    monkeypatch.setattr(cdp_module, "_linear_form", lambda model, width: None)
    per_step = [call(forecaster) for call in calls]
    for a, b in zip(in_core, per_step):
        assert a.shape == b.shape and a.shape[0] == 8
        np.testing.assert_allclose(a, b, rtol=1e-12, atol=1e-12)
