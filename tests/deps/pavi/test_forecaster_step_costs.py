"""A level step costs a model a few estimates, whatever comes after it.

A block or part of the errors that shows a level step makes an estimate on rows that mostly came
before it; where the fit forecasts back towards a mean of its rows (ARMA, ARIMA without a difference)
and forecasts the level of the values after that estimate clearly off, one estimate follows on those
values alone, and the estimate on rows all after the step once a fit's rows have come. Estimates on all the rows
kept each time the values since the step doubled cost up to seven estimates a step, and a burst of a
few dozen values cost as much as a step. Counted here as estimates (every change of the fit's rows,
taken or not) of the model and of each candidate of a selection, against the same stream without the
events, in one run.
"""

import warnings

import numpy as np
import pytest

from ._online_models import MODELS, fit_rows_of_each


def _estimates_at(name, y, call):
    """The call ends at which the model, and each model inside it (a selection's candidates), estimated:
    one row of call ends for each."""
    model = MODELS[name]()
    last, ends = None, []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, len(y), call):
            e = min(len(y), s + call)
            if call == 1:
                model.update_model(s, float(y[s]))
            else:
                model.update_model(list(range(s, e)), y[s:e].tolist())
            rows = fit_rows_of_each(model._j_fm.__getstate__())
            if last is None:
                ends = [[] for _ in rows]
            else:
                for k, (a, b) in enumerate(zip(rows, last)):
                    if a != b:
                        ends[k].append(e)
            last = rows
    return [np.asarray(k) for k in ends]


def _stream(event, seed, events=3):
    """Hourly values (level 40, daily swing 8, noise 0.8) with `events` events 500-3 000 values apart
    after 3 500 values: steps of 3-10 deviations of one sign, of random signs, small steps of 1-3
    deviations of random signs, or bursts of 40 values 6 deviations up. Returns the values with and
    without the events and where each one is."""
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
    return base + move, base, at


_CASES = [("arima()", "same", 1, 14), ("arima()", "bursts", 50, 13), ("arma()", "same", 1, 13),
          ("arma()", "same", 50, 13), ("arma()", "random", 1, 12), ("arma()", "small", 50, 11),
          ("arma()", "bursts", 1, 13), ("bats(120)", "same", 1, 13), ("auto(48)", "random", 50, 1618),
          ("auto(48)", "bursts", 1, 1619)]


@pytest.mark.parametrize("name, event, call, seed", [
    pytest.param(name, event, call, seed, id=f"{name}|{event}|call={call}") for name, event, call, seed in _CASES])
def test_a_step_costs_a_few_estimates(name, event, call, seed):
    # From each event to the next (or the end, 2 500 values on), the model, and each candidate of the
    # selection, estimates at most four times more than on the same values without the events (the
    # doublings of the history): the estimate the step's block or part makes, one a block that still
    # shows the step makes, the one on the values after the first alone and the one on a fit's values
    # after the step. Before, the estimates at each doubling of the values since the step made six or
    # seven where the next event came 2 500 values or more later, a burst of 40 values alike.
    y, base, at = _stream(event, seed)
    spans = list(zip(at, at[1:] + [len(y) + 1]))
    for k, (with_events, without) in enumerate(zip(_estimates_at(name, y, call), _estimates_at(name, base, call))):
        extra = [int(((with_events >= p) & (with_events < q)).sum() - ((without >= p) & (without < q)).sum())
                 for p, q in spans]
        assert max(extra) <= 4, (k, extra, [q - p for p, q in spans])
