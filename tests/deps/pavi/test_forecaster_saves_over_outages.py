"""A state a stream makes saves, loads and goes on to the last digit, over outages in calls of any size.

A call that holds a run of missing rows as long as a head, after the history has doubled since the fit,
with too few values after the run to stand alone, makes its estimate on the rows before the run. Where
those rows begin with a head before an earlier outage, the fit leaves the head out and the history
starts again after that outage: the rows kept for the next estimate are the history's, no more. They
once stayed all the rows the call kept, more than the history held, and every save and pickle was
refused ("more rows kept than the history holds") until the history had grown past them.
"""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi import forecasters

from ._online_models import learning_fields

MODELS = {"arma()": forecasters.arma, "arima()": forecasters.arima}
# What a fit of either takes, and its head before an outage (a run this long after fewer values).
_CAP, _HEAD = 2000, 122
_FIRST, _SECOND = 597, 222


def _learning(model):
    st = model._j_fm.__getstate__()
    ints = np.frombuffer(st[2], dtype=np.int64)
    return st, ints, learning_fields(ints)


def _forecast(model, at):
    return np.asarray(model.forecast_at_many(np.arange(at, at + 24)), float)


def _case(name, seed):
    """Hourly values (a daily or weekly season) fed in calls of 1-500 values, with an outage of 597 rows
    and one of 222 later that a call of 500 holds: placed so that the history doubles since the fit
    within that call before the second outage is as long as a head, and the rows it kept then begin
    a few values before the first outage (those values a head before it). At every call end from the
    first outage on, the model pickles and loads; from three of them a copy goes on beside it."""
    rng = np.random.default_rng(seed)
    season = int(rng.choice([24, 168]))
    n_max = 16000
    t = np.arange(n_max)
    y = 40 + 8 * np.sin(2 * np.pi * t / season + rng.uniform(0, 6)) + rng.normal(0, 0.8, n_max)
    model = MODELS[name]()
    gap = int(rng.integers(_CAP - _HEAD - _FIRST - _HEAD + 1, _CAP - _HEAD - _FIRST))  # values between the outages
    pre = int(rng.integers(500 - _SECOND - _HEAD + 1, 500 - _SECOND))  # the call's values before the second one
    s = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # Values until the history is due to double far enough ahead for both outages before it.
        while True:
            e = s + int(rng.integers(1, 501))
            model.update_model(list(range(s, e)), y[s:e].tolist())
            s = e
            _, ints, at = _learning(model)
            due = 2 * int(ints[at["fit rows"]]) - int(ints[at["rows"]]) + e
            if due - e >= _FIRST + gap + pre + 100:
                break
        second = due - int(rng.integers(-pre + 1, _HEAD + 1))
        first = second - gap - _FIRST
        y[first:first + _FIRST] = np.nan
        y[second:second + _SECOND] = np.nan
        n = second + _SECOND + 700
        copies, refused = [], []
        follow = {int(k) for k in rng.choice(8, 2, replace=False)}
        ends = 0
        while s < n:
            e = min(n, s + int(rng.integers(1, 501)))
            if s < second - pre < e:
                e = second - pre
            elif s == second - pre:
                e = s + 500
            for m in [model] + [c for _, c in copies]:
                m.update_model(list(range(s, e)), y[s:e].tolist())
            s = e
            try:
                copy = pickle.loads(pickle.dumps(model))
            except ValueError as error:
                refused.append((e, str(error)[-90:]))
                continue
            if e == second - pre + 500 or ends in follow:
                copies.append((e, copy))
            ends += 1
    return model, copies, refused, n, (first, second, pre)


@pytest.mark.parametrize("name, seed", [("arma()", 0), ("arma()", 1), ("arma()", 2), ("arma()", 3),
                                        ("arima()", 4), ("arima()", 5)])
def test_every_state_over_two_outages_saves_and_goes_on(name, seed):
    # Every call end's state pickles and loads; the copies taken at the end of the call that holds the
    # second outage and at two other call ends go on as the model never saved, to the last digit; a
    # state edited to keep more rows than its history holds is refused.
    model, copies, refused, n, where = _case(name, seed)
    assert not refused, (where, refused[:3])
    assert len(copies) >= 2
    expected = _forecast(model, n)
    for at, copy in copies:
        assert np.array_equal(_forecast(copy, n), expected), (where, at)
    kind, version, ints, reals, children = model._j_fm.__getstate__()
    edited = np.frombuffer(ints, dtype=np.int64).copy()
    at = learning_fields(edited)
    edited[at["rows"]] = edited[at["rows kept"]] - 1
    fresh = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
    with pytest.raises(ValueError, match="integer field"):
        fresh.__setstate__((kind, version, edited.tobytes(), reals, children))
