"""What a fit that leaves a model unfitted says, and what predict then does: over series the
presets cannot fit (strong cycles with troughs near zero ending in a burst, sunspots, zeros,
short rows), with one or two targets, every warning of a model not fitted is the error predict
raises, it names the values the model could not fit and advice that works; a fit without such a
warning predicts finite values; nothing is printed."""

import warnings

import numpy as np
import pytest
import statsmodels.datasets
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

HORIZON = 5
ADDITIVE, MULTIPLICATIVE, ARIMA, BATS = range(4)


def cycles(seed, burst=False, zeros=False):
    """Cycles of 9 to 13 rows whose amplitude changes every cycle and whose troughs come near
    zero (or reach it); with `burst` the last row rises to 3.5 times the largest before it."""
    rng = np.random.default_rng(seed)
    period = int(rng.choice([9, 11, 13]))
    n = int(rng.integers(150, 260))
    phase = (np.arange(n) % period) / period
    amplitude = np.repeat(rng.uniform(40, 150, size=n // period + 2), period)[:n]
    values = amplitude * np.sin(np.pi * phase) ** 2 + rng.exponential(0.5, size=n)
    if zeros:
        values[phase == 0] = 0.0
    if burst:
        values[-1] = 3.5 * values[:-1].max()
    return values


def sunspots():
    return statsmodels.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()[:-20]


CASES = (
    [("sunspots", MULTIPLICATIVE, sunspots()[:, None])]
    + [(f"burst {seed}", MULTIPLICATIVE, cycles(seed, burst=True)[:, None]) for seed in range(4)]
    + [(f"zeros {seed}", MULTIPLICATIVE, cycles(seed, zeros=True)[:, None]) for seed in range(2)]
    + [(f"two targets {seed}", MULTIPLICATIVE,
        np.column_stack([cycles(seed + 10), cycles(seed + 10, burst=True)])) for seed in range(2)]
    + [(f"short {n}", preset, cycles(0)[:n, None]) for n in (5, 7) for preset in (MULTIPLICATIVE, BATS)]
)


def fit_and_predict(preset, values):
    forecaster = TessMarForecaster.get_estimators(prediction_horizon=HORIZON)[preset]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        forecaster.fit(values)
    said = [str(w.message) for w in caught if "not fitted" in str(w.message) or "did not initialise" in str(w.message)]
    try:
        return said, np.asarray(forecaster.predict(), dtype=float), None
    except NotFittedError as error:
        return said, None, str(error)


@pytest.mark.parametrize("name, preset, values", CASES, ids=[c[0] for c in CASES])
def test_what_fit_says_of_a_model_not_fitted_is_what_predict_does(name, preset, values, capfd):
    said, forecasts, refusal = fit_and_predict(preset, values)
    if not said:
        assert refusal is None and forecasts.shape[0] == HORIZON and np.isfinite(forecasts).all(), name
    else:
        # the warning is the refusal predict gives, word for word
        assert refusal is not None and any(text.endswith(refusal) for text in said), (name, said, refusal)
        assert "call fit before predict" not in refusal and "forecasts NaN" not in refusal
    out, _ = capfd.readouterr()
    assert out == ""
    if name.startswith(("sunspots", "burst", "two targets")):
        # the model is rejected on its forecast of the last value, which the message names
        # together with the value before it, and the target it belongs to
        target = values.shape[1] - 1
        last, before = values[-1, target], values[-2, target]
        assert refusal is not None and f"target {target} was not fitted" in refusal
        assert f"for the value {last:.6g} (after {before:.6g})" in refusal
        assert "0.99 to 0.3" in refusal and "algorithm_type='additive'" in refusal
        # the advice holds: the additive season forecasts these rows
        said, forecasts, refusal = fit_and_predict(ADDITIVE, values)
        assert not said and refusal is None and np.isfinite(forecasts).all()
    if name.startswith("zeros"):
        assert refusal is None  # the season is fitted additive, and fit said so
    if name.startswith("short") and preset == BATS:
        assert refusal is not None and f"did not initialise on {len(values)} rows" in refusal
        said, forecasts, refusal = fit_and_predict(BATS, cycles(0)[:40, None])
        assert not said and refusal is None  # a longer series, as the message advises


def test_sunspots_rejection_names_the_jump_it_could_not_forecast():
    said, _, refusal = fit_and_predict(MULTIPLICATIVE, sunspots()[:, None])
    assert refusal.startswith("QUILTATSLIBS0113E: The hw_multiplicative model of target 0 was not fitted")
    assert "for the value 100.2 (after 29.4)" in refusal and "sMAPE of 93.7" in refusal
    assert "season was fitted additive (data <= 0, the first 0 at position 11" in refusal
    assert "log" not in refusal


def test_a_fit_after_one_that_left_a_model_unfitted_trains_afresh():
    good = 100 + 20 * np.sin(2 * np.pi * np.arange(200) / 12)
    fresh = TessMarForecaster.get_estimators(prediction_horizon=HORIZON)[MULTIPLICATIVE]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = fresh.fit(good[:, None]).predict()
        forecaster = TessMarForecaster.get_estimators(prediction_horizon=HORIZON)[MULTIPLICATIVE]
        forecaster.fit(sunspots()[:, None])
        with pytest.raises(NotFittedError, match="QUILTATSLIBS0113E"):
            forecaster.predict()
        np.testing.assert_array_equal(forecaster.fit(good[:, None]).predict(), expected)
