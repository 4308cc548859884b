"""Holt-Winters given a whole history in one call: a multiplicative season on data holding a value
at or below zero, and a season detected without a bound (or up to the picker's own)."""

import warnings

import numpy as np
import pytest
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from quilta_ts_libs.deps.pavi import forecasters


def _monthly(n, seed):
    # Level 100, slope 0.5, a season of +-10 over 12 months, unit noise.
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 100 + 0.5 * t + 10 * np.sin(2 * np.pi * (t % 12) / 12) + rng.standard_normal(n)


def _walk(n, seed):
    return 50 + np.cumsum(np.random.default_rng(seed).standard_normal(n))


def _statsmodels(y, h, seasonal):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if seasonal:
            fit = ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=12).fit()
        else:
            fit = ExponentialSmoothing(y, trend="add").fit()
    return fit.forecast(h)


def _additive_season_warnings(caught):
    return [str(w.message) for w in caught if "additive season" in str(w.message)]


def _multiplicative():
    return forecasters.hws(samples_per_season=12, initial_training_seasons=2, algorithm_type="multiplicative")


def _mae(model, truth, start):
    ahead = np.arange(start, start + len(truth))
    return float(np.mean(np.abs(np.asarray(model.forecast_at_many(ahead)) - truth)))


@pytest.mark.parametrize("bad", [0.0, -1.0], ids=["zero", "minus-one"])
def test_multiplicative_season_given_on_a_batch_with_a_value_at_or_below_zero_fits_additive(bad):
    # Before, the whole-batch fit failed and the model gave up for good, forecasting NaN.
    y = _monthly(132, seed=0)
    z = y.copy()
    z[70] = bad
    model = _multiplicative()
    spelled = "0" if bad == 0.0 else "-1"
    with pytest.warns(UserWarning, match=f"additive season .*the first {spelled} at position 70 of the 120"):
        model.update_model(list(range(120)), z[:120].tolist())
    assert model.is_initialized()
    assert "season=12" in str(model)
    # The fit is the additive model's on the same values ...
    additive = forecasters.hws(samples_per_season=12, initial_training_seasons=2)
    additive.update_model(list(range(120)), z[:120].tolist())
    ahead = np.arange(120, 132)
    np.testing.assert_array_equal(model.forecast_at_many(ahead), additive.forecast_at_many(ahead))
    # ... and the same values in two calls: a multiplicative fit on the first 24 values (all
    # positive), then the second call learnt one value at a time, its parameters estimated again
    # as the history doubles; the estimate on 96 values holds the one at 70 and fits the additive
    # season: the model given each value in its own call.
    first = _multiplicative()
    first.update_model(list(range(24)), z[:24].tolist())
    assert "additive season" not in str(first)
    first.update_model(list(range(24, 120)), z[24:120].tolist())
    assert "additive season" in str(first) and "of the 96 training values" in str(first)
    single = _multiplicative()
    for i, v in enumerate(z[:120]):
        single.update_model(i, float(v))
    np.testing.assert_array_equal(first.forecast_at_many(ahead), single.forecast_at_many(ahead))
    # 80 more positive values are filtered and it keeps forecasting.
    more = _monthly(200, seed=1)[120:]
    model.update_model(list(range(120, 200)), more.tolist())
    assert np.isfinite(model.forecast_at(205))


def test_multiplicative_season_warns_once_at_the_fit_and_not_on_positive_data():
    y = _monthly(120, seed=2)
    z = y.copy()
    z[5] = 0.0
    single = _multiplicative()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for i in range(30):  # one value at a time: the zero is in the first two seasons
            single.update_model(i, float(z[i]))
    assert single.is_initialized()
    assert _additive_season_warnings(caught) == [
        "update_model: the multiplicative Holt-Winters model was fitted with an additive season (data <= 0, the "
        "first 0 at position 5 of the 24 training values); a multiplicative season needs values > 0"
    ]
    clean = _multiplicative()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        clean.update_model(list(range(120)), y.tolist())
        clean.update_model(120, 160.0)
    assert clean.is_initialized() and not _additive_season_warnings(caught)
    assert "additive season" not in str(clean)


def test_multiplicative_season_detected_names_the_value_too():
    z = _monthly(120, seed=3)
    z[33] = -2.5
    model = forecasters.hws(samples_per_season=-1, initial_training_seasons=2, algorithm_type="multiplicative")
    with pytest.warns(UserWarning, match=r"the first -2.5 at position 33 of the 120 training values"):
        model.update_model(np.arange(120), z)
    assert "season=12" in str(model)


@pytest.mark.parametrize("bound", [-1, 0], ids=["minus-one", "zero"])
@pytest.mark.parametrize(
    "series, seasonal",
    [(_walk(192, 1), False), (_walk(441, 2), False), (_monthly(441, 4), True)],
    ids=["walk-192", "walk-441", "monthly-441"],
)
def test_detected_season_batch_initialises_at_its_end(series, seasonal, bound):
    # Before, a batch under 1 024 values in which no season was found waited for twice its length.
    n = len(series)
    model = forecasters.hws(samples_per_season=bound, initial_training_seasons=2)
    model.update_model(list(range(n)), series.tolist())
    assert model.is_initialized()
    assert ("season=12" if seasonal else "season=0") in str(model)
    h = 12 if seasonal else 6
    ours = model.forecast_at_many(np.arange(n, n + h))
    np.testing.assert_allclose(ours, _statsmodels(series, h, seasonal), atol=0.15 if seasonal else 0.05)


def test_detected_season_one_value_at_a_time_keeps_its_tries():
    # Given one value at a time the model tries at 16, 32, ... values, each try the fit of a batch
    # of the values in hand: 16 values of a walk show no season, and the model forecasts without
    # one (provisionally: later values are searched on), as one call of them does. It used to wait,
    # and never initialised where the values show no season.
    y = _walk(441, 2)
    model = forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
    batch = forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
    for i in range(16):
        model.update_model(i, float(y[i]))
    batch.update_model(list(range(16)), y[:16].tolist())
    assert model.is_initialized() and "season=0" in str(model)
    np.testing.assert_array_equal(model.forecast_at_many([20, 30]), batch.forecast_at_many([20, 30]))
