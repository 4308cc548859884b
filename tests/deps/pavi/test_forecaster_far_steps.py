"""A level that steps far is followed as soon as one that steps near.

Level 40, noise 1, a step of k deviations: the values after it until the forecasts of the next ten
values all lie within three deviations of the new level. An estimate that a block of errors biased by
the step makes is judged by its errors on its rows without the few largest (those a fit makes before
its state takes a step up, whatever its size), so a step of ten thousand deviations is followed no
later than one of thirty, where a fit on rows holding a far step was refused as one a wild value had
driven and the model waited for its history to double (ARIMA 1 500 values after a step of 400). Such
a fit is made on the rows with the step taken out (the rows before it moved by it), so that it does
not learn the step as part of its values: a trend state that took part of it up (Holt-Winters 17 off
five values ahead for thousands of values after a step of 10 000), an AR fit of two levels that
forecasts back towards zero (ARMA 45 off), a season that takes it up slowly.
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

_MODELS = {
    "arima()": forecasters.arima,
    "arma()": forecasters.arma,
    "bats(120)": lambda: forecasters.bats(training_sample_size=120),
    "hws given": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "hws detected": lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "auto(48)": lambda: forecasters.auto(min_training_data=48),
}


def _followed_after(name, size, way, seed, at=3000, most=1200):
    rng = np.random.default_rng(seed)
    n = at + most
    y = 40.0 + rng.normal(0, 1, n)
    y[at:] += size
    model = _MODELS[name]()
    step = 1 if way == "one per call" else 50
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.update_model(list(range(at - 100)), y[:at - 100].tolist())
        for s in range(at - 100, n, step):
            if step == 1:
                model.update_model(s, float(y[s]))
            else:
                model.update_model(list(range(s, s + step)), y[s:s + step].tolist())
            e = s + step
            if e > at:
                f = np.asarray(model.forecast_at_many([float(e + h) for h in range(10)]), float)
                if np.all(np.abs(f - 40.0 - size) < 3.0):
                    return e - at
    return None


_CASES = [(name, size, way) for name in _MODELS for size in (400.0, 10000.0) for way in ("one per call", "calls of 50")]


@pytest.mark.parametrize("name, size, way", _CASES)
def test_a_far_step_is_followed_no_later_than_a_near_one(name, size, way):
    for seed in (5, 17):
        near = _followed_after(name, 30.0, way, seed)
        far = _followed_after(name, size, way, seed)
        assert near is not None and far is not None and far <= near, (seed, near, far)
