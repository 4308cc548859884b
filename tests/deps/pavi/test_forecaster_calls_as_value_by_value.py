"""A model fed in calls forecasts as the one fed value by value, to the last digit.

Values given together are learnt one at a time, as values given one per call are: the estimates
come due at the same rows whatever the calls' sizes, so a step, an outage or a glitch is taken up
at the same value. Only a history, given in one call to a model with no fit yet (at least 3.25
times the values its first fit needs), is fitted as a whole; the calls after it go on as values
given one per call after the same history. A first call of mixed sizes may be one: 55 values
to Holt-Winters with its season detected, whose first fit takes 16.

Over generated streams of ordinary parts (a season of 12 or 24 and noise that changes between
stretches, steps of 3 to 1 000 deviations, outages of 5 to 400 missing rows, glitches, ramps, a
counter that resets), fed in calls of mixed sizes (1 to 60 values), every engine model forecasts
the next 24 values at every call end as the same model fed one value per call, and so does a model
a detector judges and trains in calls. A copy pickled at a call end goes on alike.
"""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from .test_forecaster_steps_in_daily_calls import _MODELS


def _stream(rng, n):
    """Values of ordinary parts: a season, noise that changes between stretches, and a few events
    (steps, outages, glitches, a ramp, a counter that resets) at random rows."""
    t = np.arange(n)
    period = int(rng.choice([12, 24]))
    noise = np.repeat(rng.choice([0.3, 1.0, 3.0], size=n // 200 + 1), 200)[:n]
    y = 40 + 8 * np.sin(2 * np.pi * t / period + rng.uniform(0, 6)) + rng.normal(0, 1, n) * noise
    for _ in range(int(rng.integers(1, 4))):
        at = int(rng.integers(n // 5, n))
        kind = rng.choice(["step", "outage", "glitch", "ramp", "reset"])
        if kind == "step":
            y[at:] += float(10 ** rng.uniform(0.5, 3)) * rng.choice([-1, 1])
        elif kind == "outage":
            y[at:at + int(rng.integers(5, 400))] = np.nan
        elif kind == "glitch":
            y[at:at + int(rng.integers(1, 3))] = rng.choice([999999.0, -1e6, 0.0])
        elif kind == "ramp":
            y[at:] += np.minimum(np.arange(n - at), 60) * float(rng.uniform(1, 5))
        else:
            y[at:] += np.cumsum(rng.poisson(3, n - at)) - y[at]
    return y


def _call_ends(rng, n, start=0):
    """Call ends after `start` for calls of mixed sizes, 1 to 60 values."""
    ends, e = [], start
    while e < n:
        e = min(n, e + int(rng.integers(1, 61)))
        ends.append(e)
    return ends


def _forecast(model, e):
    return np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()


def _value_by_value(make, y, ends, history=0):
    """The forecasts at each of `ends` of a model fed the first `history` values in one call and
    the rest one value per call."""
    model, out, s = make(), {}, history
    if history:
        model.update_model(list(range(history)), y[:history].tolist())
    for e in ends:
        for i in range(s, e):
            model.update_model(i, float(y[i]))
        out[e] = _forecast(model, e)
        s = e
    return out


def _history(make, first_call):
    """`first_call` where that many values given in one call to a model from `make` are a
    history (at least 3.25 times the values its first fit needs), else 0."""
    needed = make()._j_fm.getTrainingValuesNeeded()
    return first_call if 0 < needed and 4 * first_call >= 13 * needed else 0


def _cases(seed, count):
    rng = np.random.default_rng(seed)
    names = list(_MODELS)
    for k in range(count):
        yield pytest.param(names[k % len(names)], int(rng.integers(1 << 30)), id=f"{names[k % len(names)]}-{k}")


@pytest.mark.parametrize("name,seed", list(_cases(20270103, 18)))
def test_a_model_fed_in_calls_forecasts_as_the_one_fed_value_by_value(name, seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(900, 2400))
    y = _stream(rng, n)
    ends = _call_ends(rng, n)
    pickled_at = ends[int(rng.integers(len(ends)))]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = _value_by_value(_MODELS[name], y, ends, _history(_MODELS[name], ends[0]))
        model, s = _MODELS[name](), 0
        for e in ends:
            model.update_model(list(range(s, e)), y[s:e].tolist())
            if e == pickled_at:
                model = pickle.loads(pickle.dumps(model))
            np.testing.assert_array_equal(_forecast(model, e), ref[e], err_msg=f"{name}: call ending at {e}")
            s = e


@pytest.mark.parametrize("name,seed", list(_cases(7031, 12)))
def test_a_model_a_detector_trains_in_calls_forecasts_as_the_one_it_trains_value_by_value(name, seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(900, 2000))
    y = _stream(rng, n)
    ends = _call_ends(rng, n)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        one, many = _MODELS[name](), _MODELS[name]()
        by_one = forecasters.updatable_anomaly_detector(one, 0.99, 0, True)
        by_many = forecasters.updatable_anomaly_detector(many, 0.99, 0, True)
        history, s = _history(_MODELS[name], ends[0]), 0
        for e in ends:
            if e == history:
                flags = np.asarray(by_one.is_anomaly_many(list(range(e)), y[:e].tolist()), bool).ravel().tolist()
            else:
                flags = [bool(by_one.is_anomaly(i, float(y[i]))) for i in range(s, e)]
            got = np.asarray(by_many.is_anomaly_many(list(range(s, e)), y[s:e].tolist()), bool).ravel()
            assert got.tolist() == flags, f"{name}: flags of the call ending at {e}"
            np.testing.assert_array_equal(_forecast(many, e), _forecast(one, e), err_msg=f"{name}: call ending at {e}")
            s = e


@pytest.mark.parametrize("name,seed", list(_cases(5511, 12)))
def test_calls_after_a_history_forecast_as_values_one_per_call_after_it(name, seed):
    """A history given in one call is fitted as a whole; the calls after it go on as values given
    one per call after the same history."""
    rng = np.random.default_rng(seed)
    history = int(rng.integers(700, 1200))
    n = history + int(rng.integers(400, 1200))
    y = _stream(rng, n)
    ends = _call_ends(rng, n, history)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = _value_by_value(_MODELS[name], y, ends, history)
        model, s = _MODELS[name](), history
        model.update_model(list(range(history)), y[:history].tolist())
        for e in ends:
            model.update_model(list(range(s, e)), y[s:e].tolist())
            np.testing.assert_array_equal(_forecast(model, e), ref[e], err_msg=f"{name}: call ending at {e}")
            s = e
