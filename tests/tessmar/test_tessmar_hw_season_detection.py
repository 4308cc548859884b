"""The Holt-Winters presets detect a plain season that repeats many times in a short series."""

import numpy as np
import pytest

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
