"""A level step costs a model a few estimates, whatever comes after it.

A block or part of the errors that shows a level step makes an estimate on rows that mostly came
before it; where the fit forecasts back towards a mean of its rows (ARMA, ARIMA without a difference)
and forecasts the values after that estimate clearly off, one estimate follows on those values alone,
and the estimate on rows all after the step once a fit's rows have come. Estimates on all the rows
kept each time the values since the step doubled cost up to seven estimates a step, and a burst of a
few dozen values cost as much as a step. Counted here as estimates (every change of the fit's rows,
taken or not) of the model and of each candidate of a selection, against the same stream without the
events, in one run.
"""

import warnings

import numpy as np
import pytest

from ._online_models import MODELS, fit_rows_of_each


def _estimates(name, y, call, start):
    """The estimates of the model, and of each model inside it, from `start` to the end of `y`."""
    model = MODELS[name]()
    last, counts = None, None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, len(y), call):
            e = min(len(y), s + call)
            if call == 1:
                model.update_model(s, float(y[s]))
            else:
                model.update_model(list(range(s, e)), y[s:e].tolist())
            rows = fit_rows_of_each(model._j_fm.__getstate__())
            if counts is None:
                counts = np.zeros(len(rows), dtype=int)
            if last is not None and e > start:
                counts += np.asarray(rows) != np.asarray(last)
            last = rows
    return counts


def _stream(event, seed, events=3):
    """Hourly values (level 40, daily swing 8, noise 0.8) with `events` events 500-3 000 values apart
    after 3 500 values: steps of 3-10 deviations of one sign, of random signs, small steps of 1-3
    deviations of random signs, or bursts of 40 values 6 deviations up. Returns the values with and
    without the events and where the first one is."""
    sd = 0.8
    rng = np.random.default_rng(seed)
    at = [3500]
    for _ in range(events - 1):
        at.append(at[-1] + int(rng.integers(500, 3001)))
    n = at[-1] + 2500
    t = np.arange(n)
    base = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6)) + rng.normal(0, sd, n)
    move = np.zeros(n)
    sign = 1 if rng.random() < 0.5 else -1
    for p in at:
        if event == "bursts":
            move[p:p + 40] += 6 * sd
            continue
        s = sign if event == "same" else (1 if rng.random() < 0.5 else -1)
        move[p:] += s * (rng.uniform(1, 3) if event == "small" else rng.uniform(3, 10)) * sd
    return base + move, base, at[0]


_CASES = [("arima()", "same", 1), ("arima()", "bursts", 50), ("arma()", "same", 1), ("arma()", "same", 50),
          ("arma()", "random", 1), ("arma()", "small", 50), ("arma()", "bursts", 1), ("bats(120)", "same", 1),
          ("auto(48)", "random", 50), ("auto(48)", "bursts", 1)]


@pytest.mark.parametrize("name, event, call, seed", [
    pytest.param(name, event, call, 1610 + k, id=f"{name}|{event}|call={call}") for k, (name, event, call) in enumerate(_CASES)])
def test_a_step_costs_a_few_estimates(name, event, call, seed):
    # Three events: each costs the model, and each candidate of the selection, three estimates at most
    # beyond those of the same values without them (the doublings of the history).
    y, base, first = _stream(event, seed)
    with_events = _estimates(name, y, call, first - 100)
    without = _estimates(name, base, call, first - 100)
    assert (with_events <= without + 3 * 3).all(), (with_events, without)
