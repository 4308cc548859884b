"""The Holt-Winters presets, and the default forecaster, detect a plain season that repeats many
times in a short series."""

import warnings

import numpy as np
import pytest
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi import forecasters
from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

N_TRAIN, H = 76, 8
PROFILE = np.array([1.0, 1.05, 1.15, 0.8])


def earnings(seed, n=N_TRAIN + H):
    """Quarterly earnings: an exponential trend times a season of 4, with 3 % noise."""
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    return 0.6 * np.exp(0.042 * t) * PROFILE[t % 4] * (1 + 0.03 * rng.standard_normal(n))


def mase(train, actual, forecast, m=4):
    scale = np.mean(np.abs(train[m:] - train[:-m]))
    return float(np.mean(np.abs(actual - forecast)) / scale)


def forecast(model, n_train):
    return np.array([model.forecast_at(n_train - 1 + h) for h in range(1, H + 1)])


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_picker_finds_the_quarterly_season_and_none_in_growing_noise(seed):
    picker = ef.RegularFFTPeriodPicker()
    assert picker.getSeasonLength(earnings(seed)[:N_TRAIN]) == 4
    # The same growth without a season (red noise on the logarithm) stays without one.
    rng = np.random.default_rng(100 + seed)
    e = np.zeros(N_TRAIN)
    for i in range(1, N_TRAIN):
        e[i] = 0.7 * e[i - 1] + rng.standard_normal()
    assert picker.getMultiSeasonLength(3, 0.6 * np.exp(0.042 * np.arange(N_TRAIN) + 0.1 * e)) == []


@pytest.mark.parametrize("preset", [0, 1], ids=["additive", "multiplicative"])
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_hw_preset_forecasts_as_well_as_with_the_season_given(preset, seed):
    y = earnings(seed)
    train, test = y[:N_TRAIN], y[N_TRAIN:]
    f = TessMarForecaster.get_estimators()[preset].fit(train.reshape(-1, 1))
    detected = mase(train, test, forecast(f.model[0], N_TRAIN))
    assert "season=4" in str(f.model[0])
    given = forecasters.hws(samples_per_season=4, initial_training_seasons=N_TRAIN // 4,
                            algorithm_type=f.algorithm_type)
    given.update_model(list(range(N_TRAIN)), train.tolist())
    reference = mase(train, test, forecast(given, N_TRAIN))
    assert np.isfinite(detected)
    assert detected <= 1.25 * reference + 0.1


def smape(actual, forecast):
    return float(100 * np.mean(2 * np.abs(actual - forecast) / (np.abs(actual) + np.abs(forecast))))


@pytest.mark.parametrize("n_train", [204, 216, 228])
def test_default_forecaster_searches_the_season_up_to_its_derived_bound(n_train):
    # Without a season the default stores a quarter of the rows as "samples_per_season" (51 to
    # 57 here); as a fixed season that gave 27-62 % sMAPE, as the bound of the search 12 is found.
    t = np.arange(n_train + 12)
    y = 50 + 10 * np.sin(2 * np.pi * t / 12) + 0.05 * t + np.random.default_rng(0).standard_normal(len(t))
    train, test = y[:n_train], y[n_train:]
    # A second target column builds its model from the stored values: it searches the same way.
    f = TessMarForecaster().fit(np.column_stack([train, 2 * train + 5]))
    forecast = np.asarray(f.predict(prediction_horizon=12))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ExponentialSmoothing(train, trend="add", seasonal="add", seasonal_periods=12).fit().forecast(12)
    bound = int(n_train * 0.25)
    assert (f.all_args["samples_per_season"], f.all_args["initial_training_seasons"]) == (bound, n_train // bound)
    assert "compute_seasonality" not in f.all_args
    assert all("season=12" in str(model) for model in f.model)
    assert smape(test, forecast[:, 0]) <= 3 * smape(test, reference)
    assert smape(2 * test + 5, forecast[:, 1]) <= 3 * smape(2 * test + 5, 2 * reference + 5)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_default_forecaster_on_a_random_walk_stays_near_the_last_value(seed):
    walk = 100 + np.cumsum(np.random.default_rng(10 + seed).standard_normal(200))
    forecast = np.asarray(TessMarForecaster().fit(walk.reshape(-1, 1)).predict(prediction_horizon=12)).ravel()
    # Within one step's spread times the root of the horizon (a fixed season of 50 strays twice that).
    spread = np.std(np.diff(walk)) * np.sqrt(np.arange(1, 13))
    assert np.all(np.abs(forecast - walk[-1]) < spread)


@pytest.mark.parametrize("n_train", [48, 49, 50, 51])
def test_default_forecaster_fitted_on_a_few_years_of_months_fits_them_whole(n_train):
    # A fit is the model's training history: fitted whole, however few the rows. Learnt one value at
    # a time (as values given together to update_model are, below three and a quarter first fits),
    # four years of months left a fit without a season and a steep trend: the next two years
    # 30-97 off where the fit of all of them is about one deviation off.
    for seed in range(4):
        rng = np.random.default_rng(seed)
        t = np.arange(n_train + 24, dtype=float)
        y = 100 + 10 * np.sin(2 * np.pi * t / 12) + 0.5 * t + rng.normal(0, 1, n_train + 24)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            f = TessMarForecaster(log_transformed=False).fit(y[:n_train].reshape(-1, 1))
            ahead = np.asarray(f.predict(prediction_horizon=24), float).ravel()
        fit = ExponentialSmoothing(y[:n_train], trend="add", seasonal="add", seasonal_periods=12).fit()
        reference = float(np.mean(np.abs(fit.forecast(24) - y[n_train:])))
        assert float(np.mean(np.abs(ahead - y[n_train:]))) <= 2.0 * reference + 1.0, (seed, reference)
