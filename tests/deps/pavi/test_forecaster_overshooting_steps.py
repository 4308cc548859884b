"""A far step whose first value overshoots is followed at the level the values after it hold.

Level 40 with a daily season of 5, noise 1, a step of 400 deviations whose first value lies 1.3 or
1.8 times as far (a device's start-up surge). The estimate made on the rows with the step taken out
reads the step off the values after its first: read off the first value alone, the rows before it
were moved past the new level and held a second far step down for the fit to learn (ARIMA fitted a
random walk that lost the season, the next day forecast 3.5-5 off for the 600 rows after the step;
ARMA forecast back to a level 10 off, or went on 2.6-3.4 off). The level is the one the latest of
those values hold: a second step a few rows after the first (a set-point raised twice, a partial
return) is taken with it, the values between taken at the final level (read as the level most of
the values after the first held, the rows were left with a dip of a hundred deviations that ARMA
and ARIMA forecast 2-3 off for the 1 800 rows after it). So the first value of a far step leaves
the next day's forecasts about as after the same step settled at once (within half as much again,
or a deviation of the truth: a settled step's level is read off its first value, whose noise the
estimate on the values after the step may make up).
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

_MODELS = {"arima()": forecasters.arima, "arma()": forecasters.arma}
_AT, _LAST, _SIZE = 2000, 2620, 400.0


def _next_day_after(name, y, truth, calls, offsets):
    """The next day's mean absolute error against the truth at the first call end at or past each
    offset after the step: a history of 1 000 values in one call, then the rest in calls of `calls`."""
    model = _MODELS[name]()
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.update_model(list(range(1000)), y[:1000].tolist())
        for s in range(1000, _LAST, calls):
            if calls == 1:
                model.update_model(s, float(y[s]))
            else:
                model.update_model(list(range(s, s + calls)), y[s:s + calls].tolist())
            e = s + calls
            after = e - _AT
            if any(0 <= after - d < calls for d in offsets):
                f = np.asarray(model.forecast_at_many([float(k) for k in range(e, e + 24)]), float)
                out[after] = float(np.mean(np.abs(f - truth[e:e + 24])))
    return out


def _next_day_errors(name, over, calls, seed):
    rng = np.random.default_rng([seed, int(over * 10)])
    t = np.arange(_LAST + 48)
    truth = np.where(t < _AT, 40.0, 40.0 + _SIZE) + 5.0 * np.sin(2.0 * np.pi * t / 24.0)
    y = truth + rng.normal(0, 1, t.size)
    y[_AT] += (over - 1.0) * _SIZE
    return _next_day_after(name, y, truth, calls, (64, 200, 600))


_CASES = [(name, over, calls) for name in _MODELS for over in (1.0, 1.3, 1.8) for calls in (1, 24)]


@pytest.mark.parametrize("name, over, calls", _CASES)
def test_the_next_day_is_forecast_at_the_new_level_after_an_overshooting_step(name, over, calls):
    for seed in (0, 1):
        errors = _next_day_errors(name, over, calls, seed)
        assert len(errors) == 3 and max(errors.values()) < 1.5, (seed, errors)


def _errors_after_two_steps(name, second, gap, calls, seed):
    rng = np.random.default_rng([seed, gap, int(second) + 1000, calls])
    t = np.arange(_LAST + 48)
    truth = 40.0 + np.where(t >= _AT, _SIZE, 0.0) + np.where(t >= _AT + gap, second, 0.0) + 5.0 * np.sin(2.0 * np.pi * t / 24.0)
    y = truth + rng.normal(0, 1, t.size)
    return _next_day_after(name, y, truth, calls, (200, 600))


_TWO_STEPS = [(name, second, gap, calls) for name in _MODELS for second in (100.0, -100.0) for gap in (4, 8) for calls in (1, 50)]


@pytest.mark.parametrize("name, second, gap, calls", _TWO_STEPS)
def test_a_second_step_a_few_rows_after_a_far_one_is_followed_at_the_final_level(name, second, gap, calls):
    for seed in (0, 1):
        errors = _errors_after_two_steps(name, second, gap, calls, seed)
        assert len(errors) == 2 and max(errors.values()) < 1.5, (seed, errors)


def _far_step(seed):
    # A far step of 30-3 000 deviations either way whose first value lies 0.5-2.2 times as far, on
    # a level with or without a daily season, fed one value per call or in calls of 24 or 50.
    rng = np.random.default_rng([11, seed])
    size = float(rng.choice([-1.0, 1.0]) * np.exp(rng.uniform(np.log(30.0), np.log(3000.0))))
    over = float(rng.choice([0.5, 0.7, 1.3, 1.5, 1.8, 2.2]))
    swing = float(rng.choice([0.0, 3.0, 8.0]))
    calls = int(rng.choice([1, 24, 50]))
    t = np.arange(_LAST + 48)
    truth = rng.uniform(-100.0, 100.0) + np.where(t >= _AT, size, 0.0)
    truth = truth + swing * np.sin(2.0 * np.pi * t / 24.0 + rng.uniform(0.0, 2.0 * np.pi))
    y = truth + rng.normal(0, 1, t.size)
    first = y.copy()
    first[_AT] += (over - 1.0) * size
    return truth, y, first, calls


@pytest.mark.parametrize("name", sorted(_MODELS))
@pytest.mark.parametrize("part", range(4))
def test_a_far_steps_first_value_leaves_the_next_day_as_after_the_step_settled_at_once(name, part):
    for seed in range(6 * part, 6 * part + 6):
        truth, y, first, calls = _far_step(seed)
        settled = list(_next_day_after(name, y, truth, calls, (200, 600)).values())
        overshot = list(_next_day_after(name, first, truth, calls, (200, 600)).values())
        assert len(settled) == len(overshot) == 2, (seed, settled, overshot)
        assert all(o <= max(1.5 * c + 0.15, 1.0) for o, c in zip(overshot, settled)), (seed, settled, overshot)
