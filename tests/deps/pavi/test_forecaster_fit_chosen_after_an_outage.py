"""After an outage that moved the level, BATS forecasts as a model given only the values after it.

An hourly season (200 + 30 sin, noise 3), a head of 300-500 values, 600-900 dark rows in which the
level moved by two swings either way, then 481 values, fed one value per call, in calls of 24, or
in calls of 24 that split at 30-54 values after the outage: BATS forecasts the next 48 values
within 1.5 times (and a tenth of the noise) what BATS given only the values after the outage
forecasts, fed alike.

The estimates after such an outage were made on all the rows kept, the head before it among
them, and BATS forecast a level between the two, by where the calls happened to split (0.9-14.6
off where a model of the values after it alone is 0.5-0.9). Now an estimate after an outage whose
values the fit made before it forecasts off is made on those values alone too, and that fit is
kept where its forecasts of them are clearly better (a long fit that forecasts them as well stays:
the tests of a level held over an outage guard that).

A long history given in one call with the level held over a long outage: BATS's fit carried
through the dark rows may forecast the values after it far off (a trend drifting) where the level
did not move; the fit of the few seasons after the outage alone was kept then (1.04 off at three
seasons where the long estimate is 0.12). The choice is now made only where the values after the
outage lie off those just before it by the swing of the values before it.
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

H = 48
AFTER = 481


def _quiet(fn, *args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kw)


def _cases(seed):
    rng = np.random.default_rng(seed)
    out = []
    for move in (60.0, -60.0):
        for feed in ("one", "24", "split"):
            out.append(dict(head=int(rng.choice([300, 400, 500])), dark=int(rng.choice([600, 900])), move=move, feed=feed,
                            split=int(rng.integers(30, 55)), seed=int(rng.integers(1 << 30))))
    return out


def _series(c):
    end = c["head"] + c["dark"]
    n = end + AFTER
    t = np.arange(n + H)
    truth = 200.0 + 30.0 * np.sin(2 * np.pi * t / 24)
    truth[end:] += c["move"]
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, 3.0, n)
    y[c["head"]:end] = np.nan
    return y, truth, end, n


def _error(c, start):
    y, truth, end, n = _series(c)
    if c["feed"] == "one":
        bounds = list(range(start, n + 1))
    else:
        bounds = sorted(set([b for b in range(0, n, 24) if b > start] + [start, n] +
                            ([end + c["split"]] if c["feed"] == "split" else [])))
    model = forecasters.bats(training_sample_size=120)
    for a, b in zip(bounds[:-1], bounds[1:]):
        if b - a == 1:
            _quiet(model.update_model, a, float(y[a]))
        else:
            _quiet(model.update_model, list(range(a, b)), [float(v) for v in y[a:b]])
    f = np.asarray(model.forecast_at_many(np.arange(n, n + H)), float).ravel()
    assert f.size == H and np.all(np.isfinite(f)), f
    return float(np.mean(np.abs(f - truth[n:n + H])))


@pytest.mark.parametrize("seed", [5101, 5102, 5103])
def test_after_an_outage_that_moved_the_level_bats_forecasts_as_one_given_only_the_values_after_it(seed):
    far = []
    for c in _cases(seed):
        got, alone = _error(c, 0), _error(c, c["head"] + c["dark"])
        if got > 1.5 * alone + 0.3:
            far.append((f"head {c['head']}, {c['dark']} missing, moved {c['move']:+.0f}, feed {c['feed']} "
                        f"(split {c['split']})", round(got, 2), round(alone, 2)))
    assert not far, far


def _held_cases(seed):
    rng = np.random.default_rng(seed)
    return [dict(m=int(m), head=int(rng.choice([2000, 5000])), dark=int(rng.choice([600, 1000])),
                 swing=float(rng.choice([6.0, 10.0])), phase=float(rng.uniform(0, 2 * np.pi)), seed=int(rng.integers(1 << 30)))
            for m in (7, 7, 12, 24)] + ([dict(m=7, head=5000, dark=1000, swing=10.0, phase=4.0, seed=4)] if seed == 6101 else [])


@pytest.mark.parametrize("seed", [6101, 6102, 6103])
def test_a_long_bats_fit_stays_where_the_level_held_over_the_outage(seed):
    # A long history given in one call, the level held over the outage: a fit carried through the
    # dark rows may forecast their values off (a trend drifting), but the estimate on all the rows
    # forecasts them; a fit of the few seasons after the outage alone must not be kept instead.
    far = []
    for c in _held_cases(seed):
        m, end = c["m"], c["head"] + c["dark"]
        n = end + 6 * m
        t = np.arange(n + m)
        truth = 100.0 + c["swing"] * np.sin(2 * np.pi * t / m + c["phase"])
        y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, 1.0, n)
        y[c["head"]:end] = np.nan
        for k in (3, 6):
            e = end + k * m
            model = forecasters.bats(training_sample_size=2 * m)
            _quiet(model.update_model, list(range(e)), [float(v) for v in y[:e]])
            f = np.asarray(model.forecast_at_many(np.arange(e, e + m)), float).ravel()
            got = float(np.mean(np.abs(f - truth[e:e + m])))
            if got > 0.4:
                far.append((f"season {m}, head {c['head']}, {c['dark']} missing, swing {c['swing']}, {k} seasons after",
                            round(got, 2)))
    assert not far, far
