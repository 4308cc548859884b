"""A level that steps the same way as the step before is taken up as promptly as the first.

A block of errors that makes an estimate doubles the block of the fits after it where its errors lie
on the side the last such block's did: values that keep showing the fit wrong on one side (a trend the
model does not follow) make estimates ever further apart. A level that steps is no trend, and a
doubled block must not make the next step the same way wait for it. Within a block longer than the
fresh one the errors since the fit are judged also in parts of the fresh length: a part biased as a
block is judged, whose mean lies further to its side than the mean of the part before it by 5
standard errors of that difference, is a level that stepped (a trend moves the errors from one part to
the next by its slope over a part, a small share of a deviation; the first part after an estimate is
weighed against the last one before it, and the part must lie three quarters of a deviation further
at least). The block ends with that part, as a block at the fresh length after any fit would; the
estimate it makes leaves the block of the fits to come as it was, and the next step is judged in
parts as this one was. Made on rows that mostly came before the step, that estimate may take up
only part of it: where the fit forecasts back towards a mean of its values, the values after it are
judged once four parts of them have come, and where they hold a level the fit forecast off the model
estimates again on them alone, then on values all after the step once they fill what a fit takes.
The estimates of a trend stay a few per doubling of the history (test_forecaster_trend_estimates.py),
and a step costs a few estimates (test_forecaster_step_costs.py).
"""

import pickle
import re
import warnings

import numpy as np
import pytest

from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi import forecasters

from ._online_models import MODELS, without_call_part

# The values before and after each step at which the forecast of the next 24 values is scored.
_AFTER = 300

def _errors_about_the_step(model, y, truth, last, call):
    """`y` fed to `model` in calls of `call`: the mean absolute error of the forecast of the next 24
    values (against `truth`) at every 50th value from 1 350 to 50 values before the step at `last`,
    and from 650 to 2 000 values after it."""
    before, after = [], []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, len(y), call):
            e = min(len(y), s + call)
            model.update_model(list(range(s, e)), y[s:e].tolist())
            if e % 50 == 0 and (-1350 <= e - last <= -50 or 650 <= e - last <= 2000):
                f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()
                (before if e < last else after).append(np.mean(np.abs(f - truth[e:e + 24])))
    return np.mean(before), np.mean(after)



def _shown(model):
    # What a model shows of its fit, without the count of its updates: it changes at an estimate.
    return re.sub(r"updates=\d+", "", str(model._j_fm if hasattr(model, "_j_fm") else model))


def _steps(name, season, seed, signs, call, head=2500, every=2200):
    """Values with a season of `season` and noise 1 whose level steps by 3-20 deviations with the given
    signs, one step in each span of `every` values after `head`, fed in calls of `call`. For each
    step: the values from it to the first call end at which the fit changed (an estimate; inf where
    none came within 2 `_AFTER`), and the mean absolute error of the forecast of the next 24 values
    (against the noiseless values) made at the first call end `_AFTER` values before the step or
    later, and `_AFTER` values after it."""
    rng = np.random.default_rng(seed)
    n = head + every * len(signs)
    t = np.arange(n + 24)
    truth = 20 + 3 * np.sin(2 * np.pi * t / season + rng.uniform(0, 6))
    starts = [head + k * every + int(rng.integers(0, 400)) for k in range(len(signs))]
    for p, s in zip(starts, signs):
        truth[p:] += s * rng.uniform(3, 20)
    y = truth[:n] + rng.normal(0, 1, n)
    model = MODELS[name]()
    probes = sorted((p + d, k, j) for k, p in enumerate(starts) for j, d in enumerate((-_AFTER, _AFTER)))
    errors = np.full((len(signs), 2), np.nan)
    waits = np.full(len(signs), np.inf)
    shown = None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, n, call):
            e = min(n, s + call)
            model.update_model(list(range(s, e)), y[s:e].tolist())
            was, shown = shown, _shown(model)
            for k, p in enumerate(starts):
                if shown != was and p <= e and np.isinf(waits[k]) and e - p <= 2 * _AFTER:
                    waits[k] = e - p
            while probes and probes[0][0] <= e:
                _, k, j = probes.pop(0)
                f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float)
                errors[k, j] = np.mean(np.abs(f - truth[e:e + 24]))
    return waits, errors


def _step_cases():
    # Three steps of one sign: the second the same way as the first, the third after a same-side pair.
    rng = np.random.default_rng(154)
    cases = []
    for name, season, call in [
        ("arima()", 7, 1), ("arima()", 24, 50), ("arima()", 168, 1),
        ("arma()", 7, 50), ("arma()", 24, 1), ("arma()", 168, 50),
        ("bats(120)", 7, 1), ("bats(120)", 24, 50), ("bats(120)", 168, 1),
    ]:
        sign = 1 if rng.random() < 0.5 else -1
        seed = int(rng.integers(1 << 16))
        cases.append(pytest.param(name, season, call, (sign,) * 3, seed,
                                  id=f"{name}|m={season}|call={call}|{'+++' if sign > 0 else '---'}"))
    return cases


@pytest.mark.parametrize("name, season, call, signs, seed", _step_cases())
def test_a_step_the_same_way_as_the_step_before_is_taken_up_as_the_first(name, season, call, signs, seed):
    # Every later step, the same way as the one before it, makes its estimate within 200 values and
    # a call (the part of the fresh length it falls in, or the next one: 122 values for ARIMA and
    # ARMA, 120 for BATS) or as soon as the first did, or the model took it up by itself: 300 values
    # after it the forecast is back within a deviation and a half of where it was 300 values before
    # it, or of where the first was 300 values after it (the steps are 3-20 deviations). Before,
    # such a step waited out the block the step before it had doubled (244 values, 488 after a
    # pair), 5-18 deviations off all the while.
    waits, errors = _steps(name, season, seed, signs, call)
    before, after = errors[:, 0], errors[:, 1]
    prompt = waits[1:] <= max(200, waits[0]) + call
    taken_up = after[1:] <= np.maximum(np.maximum(before[1:], 0.5), after[0]) + 1.5
    assert (prompt | taken_up).all(), (waits, np.round(before, 2), np.round(after, 2))



def _errors_after_two_steps(name, seconds, trend, call, seed):
    """Hourly values (level 40, daily swing 8, noise 0.8, a trend) whose level steps by 6 deviations at
    4 000 and again by each of `seconds` deviations at 7 500, fed in calls of `call`: for each second
    step, the mean absolute errors of the forecast of the next 24 values (against the noiseless
    values) at every 50th value from 650 to 2 000 values after each step. The streams differ only
    from the second step on: the model fed the values before it goes on from a copy for each stream,
    as the model fed that stream alone would (a model pickles and loads to the last digit)."""
    sd = 0.8
    rng = np.random.default_rng(seed)
    n, first, later = 9500, 4000, 7500
    assert later % call == 0  # (the copies are taken at a call's end)
    t = np.arange(n + 24)
    truth = 40 + trend * t + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    truth[first:] += 6 * sd
    noise = rng.normal(0, sd, n)

    def feed(model, truth, start, stop, errors):
        y = truth[:n] + noise
        for s in range(start, stop, call):
            e = min(n, s + call)
            model.update_model(list(range(s, e)), y[s:e].tolist())
            for p, errs in errors.items():
                if 650 <= e - p <= 2000 and (e - p) % 50 == 0:
                    f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()
                    errs.append(np.mean(np.abs(f - truth[e:e + 24])))

    model = MODELS[name]()
    before = {first: [], later: []}
    out = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        feed(model, truth, 0, later, before)
        saved = pickle.dumps(model)
        for second in seconds:
            stream = truth.copy()
            stream[later:] += second * sd
            errors = {p: list(errs) for p, errs in before.items()}
            feed(pickle.loads(saved), stream, later, n, errors)
            out.append((np.mean(errors[first]), np.mean(errors[later])))
    return out


@pytest.mark.parametrize("name, call, seed", [("arima()", 1, 0), ("arima()", 50, 0), ("arma()", 1, 0), ("arma()", 50, 2)])
def test_a_step_taken_up_in_part_is_taken_up_in_full(name, call, seed):
    # A part that shows a step makes its estimate on rows that mostly came before it: the fit may
    # follow the step in part only (an ARMA fit with a constant forecasts back towards the rows'
    # mean) while its one-step errors, taking the new values up, hide what is left. The values after
    # it are judged once four parts of them have come, and where the fit forecast their level off the
    # estimate on them alone takes the rest of the step up, so that from 650 to 2 000 values after a
    # second step the same way (2-4 deviations, on a trend or none) the forecast is about as good
    # as after the first: within twice its error and 0.3 in all but one of the cases. Before, the
    # rest of the step waited for the doubled block, or for the rows a fit takes, up to a step off
    # meanwhile (2-7 of the 8 cases).
    seconds, trends = (2, 2.5, 3, 4), (0.0, 1e-4)
    cases = [(second, trend) for trend in trends for second in seconds]
    errors = np.array([e for trend in trends for e in _errors_after_two_steps(name, seconds, trend, call, seed)])
    off = errors[:, 1] > 2 * errors[:, 0] + 0.3
    assert off.sum() <= 1, [(c, np.round(e, 2)) for c, e, o in zip(cases, errors, off) if o]


def _feed(model, y, start, stop, call=50):
    for s in range(start, stop, call):
        e = min(stop, s + call)
        ef.update_many(model, np.arange(s, e), y[s:e])


def _estimated_at(model, y, start, stop, call=50):
    # The call end after which the fit first changed (None: it did not).
    was = _shown(model)
    for s in range(start, stop, call):
        _feed(model, y, s, min(stop, s + call))
        if _shown(model) != was:
            return min(stop, s + call)
    return None


@pytest.mark.parametrize("version", [9, 10])
def test_an_older_state_with_a_doubled_block_loads_and_takes_up_the_next_step(version):
    # Version 10 added the parts of the errors since the fit (the part being filled and the one
    # before it: three ints, three reals), version 11 the values since a level step that the next
    # estimate after it is made with (one int). A state of version 9 or 10 saved while a block that
    # a step doubled is in force loads, answers as the model saved, and goes on: its parts start at
    # the next error, and the next step the same way is taken up as the first was.
    rng = np.random.default_rng(9)
    n = 7000
    t = np.arange(n + 24)
    truth = 20 + 3 * np.sin(2 * np.pi * t / 24)
    truth[3000:] += 8
    truth[6000:] += 8
    y = truth[:n] + rng.normal(0, 1, n)
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm())
    _feed(model, y, 0, 2950)
    first = _estimated_at(model, y, 2950, 3500)
    _feed(model, y, first, 5500)
    kind, saved, ints, reals, children = model.__getstate__()
    i = np.frombuffer(ints, dtype=np.int64)
    r = np.frombuffer(reals, dtype=np.float64)
    # the block of the fits to come, doubled by the first step; the part being filled; no estimate
    # after a step due (before the ten ints and the reals of the judgement of values far out of line
    # that versions 12 and 14 added)
    screen_ints, screen_reals = 10, int(i[-6]) + 1 + 2 * int(i[-4]) + 1 + int(i[-3]) + int(i[-1])
    assert saved == 17 and i[-7 - screen_ints] > 122 and i[-4 - screen_ints] > 0 and i[-1 - screen_ints] == 0
    cut_ints, cut_reals = (4, 3) if version == 9 else (1, 0)
    cut_ints, cut_reals = cut_ints + screen_ints, cut_reals + screen_reals
    old = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
    old.__setstate__((kind, version, i[: len(i) - cut_ints].tobytes(), r[: len(r) - cut_reals].tobytes(), without_call_part(children)))
    for at in (5500.0, 5510.0):
        assert old.forecastAt(at) == model.forecastAt(at)
    for m in (old, model):
        _feed(m, y, 5500, 5950)
        assert _estimated_at(m, y, 5950, 6500) - 6000 <= first - 3000 + 122
        assert m.__getstate__()[1] == 17


@pytest.mark.parametrize("first_call", [60, 100, 150, 200, 250])
def test_a_call_that_estimates_before_a_run_after_a_step_saves_and_goes_on(first_call):
    # After the estimate a second step's part made, a call whose estimate is made on the rows before
    # a run of missing rows inside it (values, 130 missing rows, a few values) leaves a state that
    # pickles, loads and goes on to the last digit as the model never pickled. An estimate due after
    # the step once outlived the fit that such a call marks afresh, and the state's own load refused
    # it, for 117 values.
    rng = np.random.default_rng(0)
    t = np.arange(8400)
    y = 40 + 8 * np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.8, t.size)
    y[4000:] += 4.8
    y[7500:] += 4.8
    model = MODELS["arima()"]()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for i in range(7651):
            model.update_model(i, float(y[i]))
        start = 7651
        values = list(y[start:start + first_call]) + [np.nan] * 130 + list(y[start + first_call + 130:start + first_call + 135])
        model.update_model(list(range(start, start + len(values))), values)
        copy = pickle.loads(pickle.dumps(model))
        for i in range(start + len(values), t.size):
            for m in (model, copy):
                m.update_model(i, float(y[i]))
    ahead = np.arange(t.size, t.size + 24)
    assert np.array_equal(np.asarray(copy.forecast_at_many(ahead)), np.asarray(model.forecast_at_many(ahead)))


def _after_a_later_step(kind, seed, name, call):
    """Hourly or daily-cycle values (level 40, swing 8, noise 0.8) whose level steps by 3-6 deviations of
    random sign twice (at 6 000 and 3 000-6 000 values later, on a trend of either sign, with it or
    against it), or once at 11 000 after 50-250 spikes of one sign: the mean absolute error of the
    forecast of the next 24 values (against the noiseless values) at every 50th value from 1 350 to 50
    values before the last step, and from 650 to 2 000 values after it."""
    sd = 0.8
    rng = np.random.default_rng(1000 + seed)
    season = int(rng.choice([24, 24, 7]))
    if kind == "two":
        trend = float(rng.choice([1e-5, 1e-4, 2e-4])) * rng.choice([-1, 1])
        first = 6000
        last = first + int(rng.integers(3000, 6000))
        s1, s2 = (rng.choice([-1, 1]) * rng.uniform(3, 6) for _ in range(2))
        n = last + 2100
        t = np.arange(n + 24)
        truth = 40 + trend * t + 8 * np.sin(2 * np.pi * t / season + rng.uniform(0, 6))
        truth[first:] += s1 * sd
        truth[last:] += s2 * sd
        y = truth[:n] + rng.normal(0, sd, n)
    else:
        last = 11000
        n = last + 2100
        t = np.arange(n + 24)
        truth = 40 + 8 * np.sin(2 * np.pi * t / season + rng.uniform(0, 6))
        y = truth[:n] + rng.normal(0, sd, n)
        k, sign = int(rng.integers(50, 250)), rng.choice([-1, 1])
        y[rng.choice(np.arange(2000, last - 200), k, replace=False)] += sign * rng.uniform(6, 10) * sd
        step = rng.choice([-1, 1]) * rng.uniform(3, 6) * sd
        truth[last:] += step
        y[last:] += step
    return _errors_about_the_step(MODELS[name](), y, truth, last, call)


@pytest.mark.parametrize("name, kind, seed, call", [
    ("arma()", "two", 0, 1), ("arma()", "two", 5, 1), ("arma()", "two", 7, 50), ("arma()", "two", 2, 1),
    ("arma()", "spikes", 0, 50), ("arma()", "spikes", 2, 1), ("arma()", "spikes", 7, 1), ("arma()", "spikes", 5, 50),
    ("arima()", "spikes", 0, 1), ("arima()", "spikes", 2, 50), ("arima()", "spikes", 6, 1), ("arima()", "two", 5, 1),
    ("arima()", "two", 3, 50)])
def test_a_step_after_an_early_estimate_is_taken_up(name, kind, seed, call):
    # The estimate a block or part of the errors makes soon after a step learns from rows that mostly
    # came before it; a fit that forecasts back towards a mean of its rows may take up part of the
    # step only, its one-step errors hiding the rest. The values after that estimate are judged once
    # four parts of them have come, and where the fit forecast their level off the model estimates
    # on them alone: from 650 to 2 000 values after the step the forecast is within twice its error
    # before the step and 0.3. Before, the rest waited for the estimate on a fit's rows, 2 000 values
    # after the step, most of a step off meanwhile (a block's estimate, or a part's on a series with
    # spikes, scheduled nothing sooner).
    before, after = _after_a_later_step(kind, seed, name, call)
    assert after <= 2 * before + 0.3, (round(before, 2), round(after, 2))


def test_the_values_after_an_early_estimate_are_judged_once_observed():
    # ARMA one value per call over hourly values whose level steps the same way by 4-8 deviations every
    # 3 000 values, each step followed 140 values on by 488 missing rows: the values the fit is judged
    # on after the step's early estimate are mostly missing when they come due, and are judged once as
    # many more have come. 600 values after each run the forecast is within 0.6 of the noiseless values;
    # judged at once, a fit that had taken up part of a step was kept, 2.5 off for 1 000 values.
    sd = 0.8
    rng = np.random.default_rng(0)
    n = 24000
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    steps = list(range(4000, n - 2500, 3000))
    sign = 1 if rng.random() < 0.5 else -1
    for p in steps:
        truth[p:] += sign * rng.uniform(4, 8) * sd
    y = truth[:n] + rng.normal(0, sd, n)
    for p in steps:
        y[p + 140:p + 628] = np.nan
    model = MODELS["arma()"]()
    probes, errors = [p + 628 + 600 for p in steps], []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for i in range(n):
            model.update_model(i, float(y[i]))
            if probes and i + 1 == probes[0]:
                probes.pop(0)
                f = np.asarray(model.forecast_at_many(np.arange(i + 1, i + 25)), float).ravel()
                errors.append(np.mean(np.abs(f - truth[i + 1:i + 25])))
    assert len(errors) == len(steps) and max(errors) < 0.6, np.round(errors, 2)


def _after_a_step_beside_a_weekly_season(seed, call):
    """Hourly values (level 40, a weekly season swinging by 8, noise 0.8) whose level steps by 3-6
    deviations of random sign at 6 000 (and, for odd seeds, again 3 000-6 000 values later), fed to
    ARMA in calls of `call`: the mean absolute error of the forecast of the next 24 values (against the
    noiseless values) at every 50th value from 1 350 to 50 values before the last step, and from 650 to
    2 000 values after it."""
    sd = 0.8
    rng = np.random.default_rng(2000 + seed)
    first = 6000
    last = first + int(rng.integers(3000, 6000)) if seed % 2 else first
    n = last + 2100
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 168 + rng.uniform(0, 6))
    s1, s2 = (rng.choice([-1, 1]) * rng.uniform(3, 6) for _ in range(2))
    if seed % 2:
        truth[first:] += s1 * sd
    truth[last:] += s2 * sd
    y = truth[:n] + rng.normal(0, sd, n)
    return _errors_about_the_step(MODELS["arma()"](), y, truth, last, call)


def test_a_step_beside_a_long_season_is_taken_up():
    # The values after an early estimate of a step are judged on whether they hold a level by the
    # line through what their season leaves of them: a weekly season over the three weeks of hourly
    # values judged tilts the line through the values themselves by its last part cycle, 1.9-4.9 of
    # the bound's deviations, and they were taken for a trend, the estimate on them alone never
    # coming. From 650 to 2 000 values after the step ARMA's forecast is within twice its error
    # before it and 0.3 in all but two of eight streams (10 of 12 off before, 0.7-1.7 off). A fit of
    # those values alone that forecasts them one step ahead worse than the fit in force did (an order
    # search on three cycles that misses the season) is not taken: the fit in force goes on.
    cases = [(seed, 50) for seed in range(6)] + [(0, 1), (3, 1)]
    errors = np.array([_after_a_step_beside_a_weekly_season(seed, call) for seed, call in cases])
    off = errors[:, 1] > 2 * errors[:, 0] + 0.3
    assert off.sum() <= 2, [(c, np.round(e, 2)) for c, e, o in zip(cases, errors, off) if o]


def _day_ahead_after_a_second_step(seed, first, second, call=24):
    """ARIMA through a bounded detector (99 %), in calls of `call`: hourly values with a daily season
    and noise 1 whose level steps by `first` deviations 2 500-2 900 values in and by `second` the same
    way 1 000-1 400 values later. The mean absolute error of the next day's forecast (against the
    noiseless values) at every 48th value from 24 to 600 values after the second step."""
    rng = np.random.default_rng(seed)
    n = 4600
    t = np.arange(n)
    truth = 20 + 3 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    p1 = 2500 + int(rng.integers(0, 400))
    p2 = p1 + 1000 + int(rng.integers(0, 400))
    truth[p1:] += first
    truth[p2:] += second
    y = truth + rng.normal(0, 1, n)
    model = forecasters.arima()
    detector = forecasters.updatable_anomaly_detector(model, 0.99)
    errors = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, n, call):
            e = min(n, s + call)
            detector.is_anomaly_many(list(range(s, e)), y[s:e].tolist())
            if e % 48 == 0 and p2 + 24 <= e < p2 + 600:
                f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()
                errors.append(np.mean(np.abs(f - truth[e:e + 24])))
    return np.mean(errors)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_a_second_step_after_a_far_one_is_not_forecast_back_to_the_mean_of_both_levels(seed):
    # A step of 20 deviations, then one of 7 the same way: ARIMA's estimates after the first may
    # choose a difference (the fit then follows the level), and a block's estimate 37 values after
    # the second chose none on rows holding both levels: it forecast back towards their mean, the
    # next day 5-6 off for the 600 values after the step (seed 1; the others 1.0-1.1). Such a fit
    # is made with the step taken out too, and the one that errs less on its rows is taken.
    assert _day_ahead_after_a_second_step(seed, 20.0, 7.0) <= 1.2
