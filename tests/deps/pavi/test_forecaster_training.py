"""How the engine's forecasters train on what they are given: a batch fitted as a whole, a word
when a model cannot forecast yet, Holt-Winters without a season, each beside statsmodels."""

import re
import warnings

import numpy as np
import pytest
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from quilta_ts_libs.deps.pavi import forecasters


def _ar1(n, seed, mean=10.0, phi=0.8):
    rng = np.random.default_rng(seed)
    y = np.empty(n)
    y[0] = mean
    for i in range(1, n):
        y[i] = mean + phi * (y[i - 1] - mean) + rng.standard_normal()
    return y


def _orders(model):
    found = re.search(r"ARIMA\((\d+),(\d+),(\d+)\)( with constant)?", str(model))
    assert found, str(model)
    p, d, q = map(int, found.groups()[:3])
    return (p, d, q), bool(found.group(4))


@pytest.mark.parametrize("as_arrays", [False, True])
def test_default_arima_fits_a_batch_as_a_whole_like_statsmodels(as_arrays):
    # A fit on the first values alone (a provisional model refitted at about 120 values) puts
    # the long-run mean, where the forecasts settle, a quarter of a standard deviation off.
    y = _ar1(400, seed=3)
    model = forecasters.arima()
    t = np.arange(len(y))
    model.update_model(t, y) if as_arrays else model.update_model(list(t), [float(v) for v in y])
    order, constant = _orders(model)
    trend = ("c" if order[1] == 0 else "t") if constant else "n"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ARIMA(y, order=order, trend=trend).fit().forecast(60)
    ours = model.forecast_at_many(np.arange(len(y), len(y) + 60))
    np.testing.assert_allclose(ours, reference, atol=0.01 * y.std())


def test_default_arima_keeps_learning_online_after_single_updates():
    # Single updates keep the online road: a provisional fit once enough values have come.
    y = _ar1(60, seed=1)
    model = forecasters.arima()
    for i, v in enumerate(y):
        model.update_model(i, float(v))
    assert model.is_initialized()
    assert np.isfinite(model.forecast_at(65))


@pytest.mark.parametrize(
    "make, n, pattern",
    [
        (lambda: forecasters.arima(), 16, r"holds 16 training values and needs 39"),
        (lambda: forecasters.hws(samples_per_season=4, initial_training_seasons=3), 5, r"holds 5 .* needs 12"),
    ],
)
def test_a_model_that_cannot_forecast_yet_says_how_many_values_it_needs(make, n, pattern):
    model = make()
    model.update_model(list(range(n)), [float(100 + 3 * i + (i % 4)) for i in range(n)])
    assert not model.is_initialized()
    with pytest.warns(RuntimeWarning, match=pattern):
        assert np.isnan(model.forecast_at(n + 1))
    with pytest.warns(RuntimeWarning, match=pattern):
        assert np.isnan(model.forecast_at_many([n + 1, n + 2])).all()


def _noisy_trend(n, seed):
    rng = np.random.default_rng(seed)
    return 50 + 0.4 * np.arange(n) + np.cumsum(rng.standard_normal(n)) + rng.standard_normal(n) * 2


@pytest.mark.parametrize(
    "y",
    [np.array([5.0, 11.0] + [20.0] * 28), _noisy_trend(60, seed=0), _noisy_trend(200, seed=5)],
    ids=["step", "trend-60", "trend-200"],
)
def test_holt_winters_with_one_value_per_season_matches_statsmodels_without_a_season(y):
    # One value per season: no season, the level and trend initialised from the whole window
    # (a slope from the first two values alone runs the forecasts off: 185 for the step).
    model = forecasters.hws(samples_per_season=1, initial_training_seasons=len(y))
    model.update_model(list(range(len(y))), [float(v) for v in y])
    assert model.is_initialized() and "season=0" in str(model)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ExponentialSmoothing(y, trend="add").fit().forecast(12)
    ours = model.forecast_at_many(np.arange(len(y), len(y) + 12))
    np.testing.assert_allclose(ours, reference, atol=0.02 * y.std())


def test_holt_winters_with_one_value_per_season_trains_on_the_seasons_asked_for():
    y = [5.0, 11.0] + [20.0] * 28
    model = forecasters.hws(samples_per_season=1, initial_training_seasons=30)
    model.update_model(list(range(29)), y[:29])
    assert not model.is_initialized()
    model.update_model(29, y[29])
    assert model.is_initialized()
    assert model.forecast_at(30) == pytest.approx(20.0, abs=1.0)


def _seasonal(n, m, seed, walk=0.0):
    # Level 100, slope 0.5 (plus a random walk of sd `walk`), a season of +-10, unit noise.
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    level = 100 + 0.5 * t + np.cumsum(rng.normal(scale=walk, size=n))
    return level + 10 * np.sin(2 * np.pi * (t % m) / m) + rng.standard_normal(n)


@pytest.mark.parametrize(
    "make, m, n, seed, walk",
    [
        (lambda: forecasters.hws(samples_per_season=4, initial_training_seasons=2), 4, 120, 0, 0.0),
        (lambda: forecasters.hws(is_season_length=True, number_of_samples=4), 4, 120, 0, 0.5),
        (lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=4), 12, 240, 0, 0.5),
        (lambda: forecasters.hws(samples_per_season=7, initial_training_seasons=3), 7, 140, 3, 0.5),
    ],
    ids=["quarterly", "season-length", "monthly-4-seasons", "weekly-walk"],
)
def test_season_given_holt_winters_fits_a_batch_as_a_whole_like_statsmodels(make, m, n, seed, walk):
    # Values given in one call before the model is initialised are all its training data: a fit
    # on the first training seasons alone is several units off (8 values: alpha 0.0001, beta 0.9999).
    y = _seasonal(n, m, seed, walk)
    model = make()
    model.update_model(list(range(n)), y.tolist())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=m).fit().forecast(2 * m)
    ours = model.forecast_at_many(np.arange(n, n + 2 * m))
    np.testing.assert_allclose(ours, reference, atol=0.15)


def test_season_given_holt_winters_trains_on_a_whole_batch_and_single_updates_stay_online():
    y = _seasonal(128, 4, seed=0)
    train, test = y[:120], y[120:]
    two, thirty = (forecasters.hws(samples_per_season=4, initial_training_seasons=k) for k in (2, 30))
    for model in (two, thirty):
        model.update_model(list(range(120)), train.tolist())
    ahead = np.arange(120, 128)
    np.testing.assert_array_equal(two.forecast_at_many(ahead), thirty.forecast_at_many(ahead))
    assert np.mean(np.abs(two.forecast_at_many(ahead) - test)) < 1.0  # 7.9 fitted on 8 values
    # One value at a time the model is ready at its two training seasons, and estimates its
    # parameters again each time its history doubles (16, 32, 64 values): after 120 values it is
    # the model given the first 64 in one call and the rest one by one. Given the first 8 in one
    # call and the rest in another, the second call comes after the first fit and is learnt one
    # value at a time: the model given every value in its own call.
    single = forecasters.hws(samples_per_season=4, initial_training_seasons=2)
    doubled = forecasters.hws(samples_per_season=4, initial_training_seasons=2)
    doubled.update_model(list(range(64)), train[:64].tolist())
    head = forecasters.hws(samples_per_season=4, initial_training_seasons=2)
    head.update_model(list(range(8)), train[:8].tolist())
    for i, v in enumerate(train):
        single.update_model(i, float(v))
        assert single.is_initialized() == (i >= 7)
        if i >= 64:
            doubled.update_model(i, float(v))
    head.update_model(list(range(8, 120)), train[8:].tolist())
    np.testing.assert_array_equal(single.forecast_at_many(ahead), doubled.forecast_at_many(ahead))
    np.testing.assert_array_equal(head.forecast_at_many(ahead), single.forecast_at_many(ahead))
