"""A level step is taken up in calls no later than when each value comes in a call of its own.

A model judges the one-step errors since its fit in blocks and parts counted from the fit. Fed in
calls, a fit made at a call's end (where every estimate that came due inside the call is made)
starts its blocks elsewhere than one value per call does, and the doublings of its history fall
elsewhere too (48, 96 ... 1 536 hourly values in calls of 24 against 39, 78 ... 1 248 one by one):
a step could wait for most of a block longer (ARIMA fed a daily job's calls of 24 forecast the next
day 37 off for five days where one value per call took two). At a call's end the errors of the
call's rows are also judged as a part is: a step they show is taken up at that call's end.

Over generated hourly series (a daily season, noise 1, a step of 10 to 1 000 deviations of either
sign at every hour of a day, 40 to 100 days in), fed from the first value in calls of 24 and of 50
(pickled after the first call: the copy goes on as the model never pickled), every engine model
takes the step up (the forecast of the next 24 values back within 3 of the noiseless values) no
later than the same values fed one value per call, the forecasts of both read at the ends of the
calls (one value per call may pass within 3 between two of them and leave again: the selection,
50 values after a step, where at the next call end it forecasts as in calls of 24, 3.4 off). Fed
either way, every model takes the step up within twelve days: an estimate that learnt it among
its rows and lost the season of the values before it is made with the step taken out.
"""

import functools
import os
import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._online_models import without_call_part

_MODELS = {
    "hws given": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "hws detected": lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "bats(120)": lambda: forecasters.bats(training_sample_size=120),
    "arima()": forecasters.arima,
    "arma()": forecasters.arma,
    "auto(48)": lambda: forecasters.auto(min_training_data=48),
}
_MOST = 12 * 24  # values after the step that the forecast is followed for
_CALLS = (24, 50)
_WITHIN = 3.0  # mean absolute error of the next 24 values that counts as taken up


def _series(rng, at, size, after=_MOST):
    """Hourly values (level 40, a daily swing of 8, noise 1) whose level steps by `size` at row
    `at`, followed for `after` values: the values and the noiseless values (24 more)."""
    n = at + after
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    truth[at:] += size
    return truth[:n] + rng.normal(0, 1, n), truth



def _next_day_errors(model, y, truth, call, stop, judged, m=24):
    """Feeds `model` the values of `y` up to row `stop` in calls of `call` rows (one value per call
    where 1) and returns the mean absolute error, against `truth`, of its forecast of the next `m`
    values at each call end e where judged(e) holds."""
    got = []
    for s in range(0, stop, call):
        e = min(stop, s + call)
        if call == 1:
            model.update_model(s, float(y[s]))
        else:
            model.update_model(list(range(s, e)), y[s:e].tolist())
        if judged(e):
            f = np.asarray(model.forecast_at_many(np.arange(e, e + m)), float).ravel()
            got.append(float(np.mean(np.abs(f - truth[e:e + m]))))
    return float(np.mean(got))

def _taken_up_after(name, y, truth, at, call):
    """`y` fed from the first value in calls of `call`: the values after the step at `at` until the
    first call end at which the forecast of the next 24 values lies within _WITHIN of `truth` on
    average (None: not within the values given). In calls, a copy pickled after the first call goes
    on, forecasting at each call end as the model never pickled."""
    model = _MODELS[name]()
    never = None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, len(y), call):
            e = min(len(y), s + call)
            if call == 1:
                model.update_model(s, float(y[s]))
            else:
                model.update_model(list(range(s, e)), y[s:e].tolist())
                if never is not None:
                    never.update_model(list(range(s, e)), y[s:e].tolist())
                if s == 0:
                    never, model = model, pickle.loads(pickle.dumps(model))
            if e > at:
                f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()
                if never is not None:
                    np.testing.assert_array_equal(f, np.asarray(never.forecast_at_many(np.arange(e, e + 24)), float).ravel())
                if np.mean(np.abs(f - truth[e:e + 24])) < _WITHIN:
                    return e - at
    return None


def _taken_up_one_by_one(name, y, truth, at, calls):
    """`y` fed one value per call: for each call size, the values after the step at `at` until the
    first row that ends a call of that size (read as the calls are, at their ends) at which the
    forecast of the next 24 values lies within _WITHIN of `truth` on average (None: none)."""
    model = _MODELS[name]()
    took = dict.fromkeys(calls)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(len(y)):
            model.update_model(s, float(y[s]))
            e = s + 1
            ends = [c for c in calls if took[c] is None and (e % c == 0 or e == len(y))]
            if e > at and ends:
                f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()
                if np.mean(np.abs(f - truth[e:e + 24])) < _WITHIN:
                    took.update(dict.fromkeys(ends, e - at))
                    if all(v is not None for v in took.values()):
                        break
    return took


def _late_calls(name, y, truth, at, calls):
    """The call sizes (with what they gave) that took the step up later than one value per call
    read at the same call ends; nothing where one value per call does not take it up there either."""
    one = _taken_up_one_by_one(name, y, truth, at, calls)
    late = {}
    for call in calls:
        if one[call] is None:
            continue
        got = _taken_up_after(name, y, truth, at, call)
        if got is None or got > one[call]:
            late[call] = got
    return one, late




# One value per call may take a step up on a block whose end happens to fall a few values after it,
# where calls wait for their own block (BATS, 47 values after a step of 122 deviations one value per
# call, 87 in calls of 50: their blocks are counted from fits made at other rows).
_LATER_STILL = {}


def _cases(later_still=None):
    # Every hour of a day, each model at four of them, steps log-uniform in 10-1 000 deviations.
    rng = np.random.default_rng(181)
    names = list(_MODELS)
    for hour in range(24):
        name = names[(hour + hour // len(names)) % len(names)]
        size = float(10 ** rng.uniform(1, 3)) * (1 if rng.random() < 0.5 else -1)
        seed = int(rng.integers(1 << 16))
        case = f"{name}|hour={hour}|step={size:.0f}"
        marks = [pytest.mark.xfail(strict=True, reason=later_still[case])] if later_still and case in later_still else []
        yield pytest.param(name, hour, size, seed, id=case, marks=marks)


@functools.lru_cache(maxsize=None)
def _hour_case(name, hour, size, seed):
    """The values after the step until it is taken up one value per call (read at the ends of calls of
    each size) and in calls of each size."""
    rng = np.random.default_rng(seed)
    at = 24 * int(rng.integers(40, 100)) + hour
    y, truth = _series(rng, at, size)
    one = _taken_up_one_by_one(name, y, truth, at, _CALLS)
    return one, {call: _taken_up_after(name, y, truth, at, call) for call in _CALLS}


@pytest.mark.parametrize("name, hour, size, seed", list(_cases()))
def test_a_step_is_taken_up_however_the_values_are_fed(name, hour, size, seed):
    # A fit that learnt the step among its rows could lose what it made of the values before it (a
    # season: a day's swing left out for good, one value per call as in calls).
    one, calls = _hour_case(name, hour, size, seed)
    never = [f"one value per call, read every {c}" for c, v in one.items() if v is None]
    never += [f"calls of {c}" for c, v in calls.items() if v is None]
    assert not never, (one, calls)


@pytest.mark.parametrize("name, hour, size, seed", list(_cases(_LATER_STILL)))
def test_a_step_is_taken_up_in_calls_no_later_than_value_by_value(name, hour, size, seed):
    one, calls = _hour_case(name, hour, size, seed)
    assert calls == one, (one, calls)


def _before_doubling_cases():
    # ARIMA and ARMA make their first fit at 39 values one by one and at 48 in calls of 24: a step
    # of 300 to 1 000 deviations up to a block before the doubling one value per call makes at
    # 1 248, where calls make theirs later (1 536).
    rng = np.random.default_rng(1248)
    for i in range(8):
        name = ("arima()", "arma()")[i % 2]
        size = float(10 ** rng.uniform(2.5, 3)) * (1 if rng.random() < 0.5 else -1)
        at = 1248 - int(rng.integers(20, 122))
        yield pytest.param(name, at, size, int(rng.integers(1 << 16)), id=f"{name}|at={at}|step={size:.0f}")


@pytest.mark.parametrize("name, at, size, seed", list(_before_doubling_cases()))
def test_a_large_step_before_a_doubling_is_taken_up_in_calls_no_later_than_value_by_value(name, at, size, seed):
    rng = np.random.default_rng(seed)
    y, truth = _series(rng, at, size)
    one, late = _late_calls(name, y, truth, at, (24,))
    assert not late, (one, late)


# A step a call's rows show is estimated on once the calls from that one on hold half the fresh
# length of rows at the new level: an estimate made at once, on a call's few values at it, takes
# up part of the step only (ARMA forecasting back towards a mean of its rows ~4-10 off) and the
# next estimate comes hundreds of values later. Seasons of 12 and 24, steps of 20 to 150
# deviations either way at any hour, calls of 20, 24 and 50, a copy pickled at every call end from
# the step on going on as the model never pickled (the step held goes with the state): the
# forecast of the next season comes within 3 of the noiseless values within _HELD_WITHIN values
# of the step.
_HELD_WITHIN = 130


def _held_cases():
    rng = np.random.default_rng(4812)
    for i in range(10):
        name = ("arma()", "arima()")[i % 2]
        m = (12, 24)[(i // 2) % 2]
        size = float(10 ** rng.uniform(np.log10(20), np.log10(150))) * (1 if rng.random() < 0.5 else -1)
        at = m * int(rng.integers(30, 70)) + int(rng.integers(0, m))
        seed = int(rng.integers(1 << 16))
        yield pytest.param(name, m, at, size, seed, id=f"{name}|m={m}|at={at}|step={size:.0f}")


def _held_stream(m, at, size, seed, seasons):
    """A held case's values (`seasons` seasons of `m` after the step at `at`) and noiseless values
    (a season more)."""
    rng = np.random.default_rng(seed)
    n = at + seasons * m
    t = np.arange(n + m)
    truth = 40 + 8 * np.sin(2 * np.pi * t / m + rng.uniform(0, 6))
    truth[at:] += size
    return truth[:n] + rng.normal(0, 1, n), truth





def _taken_up_pickled_each_call(name, m, y, truth, at, call):
    """As _taken_up_after for a season of `m`, the model fed being a copy pickled at every call end
    from the step on, whose forecasts match those of the model never pickled."""
    model, never = _MODELS[name](), _MODELS[name]()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, len(y), call):
            e = min(len(y), s + call)
            for one in (model, never):
                one.update_model(list(range(s, e)), y[s:e].tolist())
            if e <= at:
                continue
            f = np.asarray(model.forecast_at_many(np.arange(e, e + m)), float).ravel()
            np.testing.assert_array_equal(f, np.asarray(never.forecast_at_many(np.arange(e, e + m)), float).ravel())
            if np.mean(np.abs(f - truth[e:e + m])) < _WITHIN:
                return e - at
            model = pickle.loads(pickle.dumps(model))
    return None


@pytest.mark.parametrize("name, m, at, size, seed", list(_held_cases()))
def test_a_step_a_call_shows_is_estimated_on_once_enough_values_hold_it(name, m, at, size, seed):
    y, truth = _held_stream(m, at, size, seed, 15)
    took = {call: _taken_up_pickled_each_call(name, m, y, truth, at, call) for call in (20, 24, 50)}
    assert all(v is not None and v <= _HELD_WITHIN for v in took.values()), took


def test_a_state_saved_before_steps_were_held_in_calls_loads_and_goes_on():
    # A state of the layout before a step a call's rows showed was held for the calls after them
    # (version 16: no such step, nor its child) loads and goes on as the model never saved; a state
    # that holds one is no state of that layout and is refused under its number. Over the held
    # cases' streams in calls of 20 and 24, at every call end from the step on, the model's state
    # is relabelled so; the copy fed on from it forecasts as the model to the last digit.
    from quilta_ts_libs._native import engine_forecast as ef

    seen = {"held": 0, "none": 0, "newer": 0}
    for case in list(_held_cases())[:6]:
        name, m, at, size, seed = case.values
        y, truth = _held_stream(m, at, size, seed, 8)
        n = len(y)
        for call in (20, 24):
            model, copy = _MODELS[name](), _MODELS[name]()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                for s in range(0, n, call):
                    e = min(n, s + call)
                    for one in (model, copy):
                        one.update_model(list(range(s, e)), y[s:e].tolist())
                    ahead = np.arange(e, e + m)
                    np.testing.assert_array_equal(copy.forecast_at_many(ahead), model.forecast_at_many(ahead))
                    if e <= at:
                        continue
                    kind, version, ints, reals, children = model._j_fm.__getstate__()
                    assert version == 17
                    old = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
                    if children[-1][0] == "call_step":
                        seen["held"] += 1
                        with pytest.raises(ValueError):
                            old.__setstate__((kind, 16, ints, reals, without_call_part(children)))
                        copy = pickle.loads(pickle.dumps(model))
                    elif any(child[0] in ("slide", "young_step") for child in children):
                        # The latest rows' errors or a young step, which that layout had no place for:
                        # it loads and forecasts as the model does; the copy fed on is the model's own.
                        seen["newer"] += 1
                        old.__setstate__((kind, 16, ints, reals, without_call_part(children)))
                        for h in (e, e + 1, e + m):
                            assert old.forecastAt(float(h)) == model._j_fm.forecastAt(float(h))
                        copy = pickle.loads(pickle.dumps(model))
                    else:
                        seen["none"] += 1
                        old.__setstate__((kind, 16, ints, reals, without_call_part(children)))
                        copy = pickle.loads(pickle.dumps(model))
                        copy._j_fm = old
    assert seen["none"] + seen["newer"] > 0 and seen["held"] == 0, seen


_SAVED_HELD = os.path.join(os.path.dirname(__file__), "states_saved_while_a_call_held_a_step")


def test_a_state_saved_while_a_call_held_a_step_loads_and_takes_the_step_up():
    # Saves made when a model fed in calls of 20 or 24 held a step its last call showed until more
    # values held it (child "call_step"), at the first call end that held it: loaded now, each goes on
    # fed one value per call and in calls of 20 alike (to the last digit), and takes the step up as
    # the model never saved does (the next season within 3 of the truth), no later than the held
    # cases' bound after the step.
    cases = {(name.strip("()"), m, at): (name, size, seed) for name, m, at, size, seed in
             (case.values for case in _held_cases())}
    files = sorted(f for f in os.listdir(_SAVED_HELD) if f.endswith(".txt"))
    assert len(files) == 11
    for f in files:
        kind, m, at, call, end = f[:-4].split("_")
        m, at, call, end = int(m[1:]), int(at[2:]), int(call[4:]), int(end[3:])
        name, size, seed = cases[(kind, m, at)]
        y, truth = _held_stream(m, at, size, seed, 8)
        n = len(y)
        took = {}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            one, calls = forecasters.load(os.path.join(_SAVED_HELD, f)), forecasters.load(os.path.join(_SAVED_HELD, f))
            for s in range(end, n, 20):
                e = min(n, s + 20)
                for k in range(s, e):
                    one.update_model([k], [y[k]])
                calls.update_model(list(range(s, e)), y[s:e].tolist())
                ahead = np.arange(e, e + m)
                f_one = np.asarray(one.forecast_at_many(ahead), float).ravel()
                np.testing.assert_array_equal(np.asarray(calls.forecast_at_many(ahead), float).ravel(), f_one, err_msg=f)
                if "loaded" not in took and np.mean(np.abs(f_one - truth[e:e + m])) < _WITHIN:
                    took["loaded"] = e - at
            never = _MODELS[name]()
            for s in range(0, n, 20):
                e = min(n, s + 20)
                never.update_model(list(range(s, e)), y[s:e].tolist())
                if e > end and "never" not in took and np.mean(
                        np.abs(np.asarray(never.forecast_at_many(np.arange(e, e + m)), float).ravel()
                               - truth[e:e + m])) < _WITHIN:
                    took["never"] = e - at
        assert took.get("loaded") is not None and took["loaded"] <= max(_HELD_WITHIN, took.get("never", 0)), (f, took)


def _reset_cases():
    # Models that hold a step a call's rows show, calls of 16-30, a step of 20-100 deviations
    # either way at any hour.
    rng = np.random.default_rng(7140)
    names = ("arima()", "arma()", "bats(120)", "hws given")
    for i in range(8):
        name = names[i % len(names)]
        call = int(rng.integers(16, 31))
        size = float(10 ** rng.uniform(np.log10(20), 2)) * (1 if rng.random() < 0.5 else -1)
        at = 24 * int(rng.integers(35, 45)) + int(rng.integers(0, 24))
        yield pytest.param(name, call, at, size, int(rng.integers(1 << 16)), id=f"{name}|call={call}|at={at}|step={size:.0f}")


@pytest.mark.parametrize("name, call, at, size, seed", list(_reset_cases()))
def test_a_model_reset_while_it_holds_a_step_is_a_new_model(name, call, at, size, seed, tmp_path):
    # At each of the first call ends after the step (where the step the call's rows show may be
    # held), a copy reset with reset_model() pickles and saves, and given the first values anew it
    # forecasts as a new model given them.
    rng = np.random.default_rng(seed)
    y, _ = _series(rng, at, size)
    first = 400

    def feed(model, hi):
        for s in range(0, hi, call):
            model.update_model(list(range(s, min(hi, s + call))), y[s:min(hi, s + call)].tolist())

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        new = _MODELS[name]()
        feed(new, first)
        expected = np.asarray(new.forecast_at_many(np.arange(first, first + 24)), float)
        model = _MODELS[name]()
        for s in range(0, at + 4 * call, call):
            e = min(len(y), s + call)
            model.update_model(list(range(s, e)), y[s:e].tolist())
            if e <= at:
                continue
            copy = pickle.loads(pickle.dumps(model))
            copy.reset_model()
            path = tmp_path / f"reset{e}.qm"
            copy.save(str(path))
            for again in (pickle.loads(pickle.dumps(copy)), forecasters.load(str(path))):
                feed(again, first)
                np.testing.assert_array_equal(np.asarray(again.forecast_at_many(np.arange(first, first + 24)), float), expected)


# A step a call's rows show makes an estimate sooner than one value per call would (before the
# history doubles): the history's doublings stay where they were, so that the estimates after it
# fall where one value per call makes them, not on rows a second step has just reached. Hourly
# values with a weekly season of 168 given (level 200, a swing of 8, noise 1), a step of 20-60
# deviations a quarter to a third of the way in and a second one the same way four to five weeks
# later, fed in calls of 20 and 24 (cases drawn from a seeded generator of such streams): from two
# to six weeks after the second step, the forecast of the next week read at each call end is off
# the noiseless values on average by no more than the same values fed one value per call give at
# those rows, within a tenth and 0.2.
_TWO_STEPS = [  # (first step's row, its size, second step's row, its size, call, seed)
    (981, 29.8, 1660, 56.3, 20, 42969),
    (958, 31.5, 1671, 57.7, 24, 37545),
    (997, 22.8, 1826, 27.0, 20, 63040),
    (976, 21.3, 1807, 42.2, 24, 26702),
    (1022, 36.8, 1813, 32.2, 20, 55053),
]


@pytest.mark.parametrize("first, first_size, second, second_size, call, seed", _TWO_STEPS)
def test_after_a_second_step_a_weekly_season_in_calls_forecasts_as_value_by_value(first, first_size, second, second_size,
                                                                                  call, seed):
    m = 168
    rng = np.random.default_rng(seed)
    n = 20 * m
    t = np.arange(n + m)
    truth = 200 + 8 * np.sin(2 * np.pi * t / m + rng.uniform(0, 6))
    truth[first:] += first_size
    truth[second:] += second_size
    y = truth[:n] + rng.normal(0, 1, n)
    ends = [e for e in range(call, n + 1, call) if second + 2 * m < e <= second + 6 * m]
    ahead = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for size in (1, call):
            model = forecasters.hws(samples_per_season=m, initial_training_seasons=2)
            got = []
            for s in range(0, ends[-1], size):
                e = s + size
                if size == 1:
                    model.update_model(s, float(y[s]))
                else:
                    model.update_model(list(range(s, e)), y[s:e].tolist())
                if e in ends:
                    f = np.asarray(model.forecast_at_many(np.arange(e, e + m)), float).ravel()
                    got.append(float(np.mean(np.abs(f - truth[e:e + m]))))
            ahead[size] = float(np.mean(got))
    assert ahead[call] <= 1.1 * ahead[1] + 0.2, ahead


def _arma_step_cases():
    # Hourly values with a daily season, a step of 40-150 deviations either way 30 to 50 days in,
    # at any hour.
    rng = np.random.default_rng(8123)
    for _ in range(8):
        size = float(rng.uniform(40, 150)) * (1 if rng.random() < 0.5 else -1)
        at = 24 * int(rng.integers(30, 50)) + int(rng.integers(0, 24))
        seed = int(rng.integers(1 << 16))
        yield pytest.param(at, size, seed, id=f"at={at}|step={size:.0f}")


@pytest.mark.parametrize("at, size, seed", list(_arma_step_cases()))
def test_arma_in_calls_forecasts_the_new_level_once_a_fit_of_rows_after_a_step_has_come(at, size, seed):
    # An estimate made a few dozen rows after a step (the call's rows or a block showing it) learns
    # an ARMA fit from few values at the new level, which may forecast back towards a mean of its
    # rows; the values after it are judged once as many again as a fit takes have come since the
    # step, not four parts later. Fed in calls of 20 and 24, from 150 to 600 rows after the step the
    # forecast of the next day read at each call end is within 1.5 of the noiseless values on average.
    rng = np.random.default_rng(seed)
    n = at + 600
    y, truth = _series(rng, at, size, 600)
    off = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for call in (20, 24):
            model = forecasters.arma()
            got = []
            for s in range(0, n, call):
                e = min(n, s + call)
                model.update_model(list(range(s, e)), y[s:e].tolist())
                if at + 150 < e <= n:
                    f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()
                    got.append(float(np.mean(np.abs(f - truth[e:e + 24]))))
            off[call] = float(np.mean(got))
    assert max(off.values()) <= 1.5, off


# Where a block of one fit's errors ends in the dip (not a step a call's rows showed), the estimate
# it makes learns the dip as it did before calls were judged at their ends.
_DIP_BLOCK = {}


def _dip_cases():
    # A level that steps by 60 to 150 deviations either way and comes back 25 to 45 rows later, 30
    # to 55 days in, at any hour; the models whose fit follows the level, in calls of 20 and 24.
    rng = np.random.default_rng(4041)
    names = ("hws given", "hws detected", "bats(120)")
    for i in range(18):
        name = names[i % len(names)]
        call = (20, 24)[(i // len(names)) % 2]
        size = float(rng.uniform(60, 150)) * (1 if rng.random() < 0.5 else -1)
        at = 24 * int(rng.integers(30, 55)) + int(rng.integers(0, 24))
        length = int(rng.integers(25, 46))
        later = _DIP_BLOCK.get((name, at))
        marks = [pytest.mark.xfail(strict=True, reason=later)] if later else []
        yield pytest.param(name, call, at, size, length, int(rng.integers(1 << 16)), marks=marks,
                           id=f"{name}|call={call}|at={at}|dip={size:.0f}x{length}")


@pytest.mark.parametrize("name, call, at, size, length, seed", list(_dip_cases()))
def test_a_level_back_within_the_wait_for_a_step_is_not_learnt_as_a_step(name, call, at, size, length, seed):
    # A step a call's rows show waits for more rows at the new level; where the level comes back
    # meanwhile it was a dip, and a fit of rows that end in it would learn the dip as the level.
    # From two to ten days after the level came back, the forecast of the next day read at each
    # call end is off the noiseless values on average by no more than the same values fed one
    # value per call give at those rows, within half again and 0.3.
    rng = np.random.default_rng(seed)
    back = at + length
    n = back + 10 * 24
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    truth[at:back] += size
    y = truth[:n] + rng.normal(0, 1, n)
    off = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for size_ in (1, call):
            model = _MODELS[name]()
            off[size_] = _next_day_errors(
                model, y, truth, size_, n, lambda e: back + 48 <= e and (e % call == 0 or e == n))
    assert off[call] == off[1], off


# A second step of ARMA and ARIMA fed in calls: after the estimate a first step made, the values
# since it are judged once they have doubled (a fit of them alone, made on a few of them, forecasts
# back to their level). A second step among them is not a trend: the values since it are judged in
# turn, as the first step's were, and estimated on alone once a fit's rows of them have come
# (judged as a trend, the fit in force forecast the old level a full step off until the late
# judgement four parts on). A step the calls' rows show after that judgement is estimated on at
# the end of the call that shows it. Two steps of 20-100 deviations either way, 3-8 days apart, at
# any hour, both between the doublings of the history at 768 and 1 536 values in calls; calls of
# 20 and 24: the second step is taken up no later than one value per call does, or than the rows
# of a fit of the values since it alone (five days), give or take a call.
def _second_step_cases():
    rng = np.random.default_rng(1090)
    for i in range(12):
        yield pytest.param(("arma()", "arima()")[i % 3 == 2], int(rng.integers(1 << 16)), id=f"case{i}")


@pytest.mark.parametrize("name, seed", list(_second_step_cases()))
def test_a_second_step_in_calls_is_taken_up_as_a_first_one(name, seed):
    rng = np.random.default_rng(seed)
    first = 24 * int(rng.integers(33, 53)) + int(rng.integers(0, 24))
    second = first + 24 * int(rng.integers(3, 9)) + int(rng.integers(0, 24))
    n = second + 15 * 24
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    for at in (first, second):
        truth[at:] += float(10 ** rng.uniform(np.log10(20), 2)) * (1 if rng.random() < 0.5 else -1)
    y = truth[:n] + rng.normal(0, 1, n)
    one = _taken_up_after(name, y, truth, second, 1)
    if one is None:
        return
    took = {call: _taken_up_after(name, y, truth, second, call) for call in (20, 24)}
    assert all(v is not None and v <= max(one, 5 * 24) + call for call, v in took.items()), (one, took)


# A step a call's rows show as many of as the block in force is estimated on at that call's end,
# where one value per call estimates on the block at the next row or so: the history is counted
# from that estimate as it is one value per call, and the next estimate comes at twice its rows.
# Counted from the doubling before it instead, the next estimate came a few hundred rows after
# the step on rows that hold it, where no season is detected, and the selection's Holt-Winters
# candidate lost its daily season (forecast the next day 9-16 off where one value per call was
# within 0.3). Hourly values with a daily season, a step of 300-3 000 deviations either way 40 to
# 56 days in at any hour (before the history's doubling at 1 536 values), the selection fed in
# calls of 20 and 24: from 200 to 700 rows after the step (before the history doubles again,
# where one value per call refits across the step too), the forecast of the next day read at each
# call end is off the noiseless values on average by no more than the same values fed one value
# per call give, within half again and 0.2.
def _season_after_step_cases():
    rng = np.random.default_rng(3181)
    for i in range(6):
        call = (20, 24)[i % 2]
        size = float(10 ** rng.uniform(np.log10(300), np.log10(3000))) * (1 if rng.random() < 0.5 else -1)
        at = 24 * int(rng.integers(40, 56)) + int(rng.integers(0, 24))
        yield pytest.param(call, at, size, int(rng.integers(1 << 16)), id=f"call={call}|at={at}|step={size:.0f}")


@pytest.mark.parametrize("call, at, size, seed", list(_season_after_step_cases()))
def test_a_season_found_stays_after_a_step_a_call_shows(call, at, size, seed):
    rng = np.random.default_rng(seed)
    n = at + 700
    y, truth = _series(rng, at, size, 700)
    off = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for size_ in (1, call):
            model = _MODELS["auto(48)"]()
            off[size_] = _next_day_errors(
                model, y, truth, size_, n, lambda e: at + 200 <= e < n and (size_ > 1 or (e - at) % call == 0))
    assert off[call] <= 1.5 * off[1] + 0.2, off


# A dip or hump that ends at a call's end, after a step a fit has taken up: the call's rows show a
# level that stepped, but its last value is back nearer the level the fit forecasts (or still held
# by the screen, far out of line with the rows before it, until the next call's first value). A fit
# of those rows would learn the dip as the level, and ARMA, forecasting from the state at its end,
# stayed a dip's depth off for days. Hourly values with a daily season, a step of 10-200
# deviations either way 30 to 45 days in, then 5-8 days later a dip or hump of 20-200 deviations
# for 16-60 rows whose first value back is the last of a call; ARMA in calls of 20, 24 and 50.
# Where the forecast of the next day read at each call end over the three days before the dip is
# off the noiseless values on average as much as the same values fed one value per call are there
# (each within half again and 0.3 of the other: the fits alike), it is off by no more than one value
# per call over the 200 rows from the level's return, within half again and 0.3.
def _dip_at_call_end_cases():
    rng = np.random.default_rng(6043)
    for i in range(24):
        call = (20, 24, 50)[i % 3]
        yield pytest.param("arma()", call, int(rng.integers(1 << 16)), id=f"call={call}|case{i}")


@pytest.mark.parametrize("name, call, seed", list(_dip_at_call_end_cases()))
def test_a_dip_that_ends_at_a_calls_end_is_not_learnt_as_the_level(name, call, seed):
    rng = np.random.default_rng(seed)
    at = 24 * int(rng.integers(30, 45)) + int(rng.integers(0, 24))
    length = int(rng.integers(16, 61))
    back = -(-(at + 24 * int(rng.integers(5, 9)) + int(rng.integers(0, 24)) + length) // call) * call - 1
    n = back + 200 + 24
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    truth[at:] += float(rng.uniform(10, 200)) * (1 if rng.random() < 0.5 else -1)
    truth[back - length:back] += float(rng.uniform(20, 200)) * (1 if rng.random() < 0.5 else -1)
    y = truth[:n] + rng.normal(0, 1, n)
    spans = {"before": (back - length - 4 * 24, back - length - 24), "after": (back + 1, back + 200)}
    off = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for size_ in (1, call):
            model = _MODELS[name]()
            got = {k: [] for k in spans}
            for s in range(0, n, size_):
                e = min(n, s + size_)
                if size_ == 1:
                    model.update_model(s, float(y[s]))
                else:
                    model.update_model(list(range(s, e)), y[s:e].tolist())
                for k, (lo, hi) in spans.items():
                    if lo <= e <= hi and (e - back - 1) % call == 0:
                        f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()
                        got[k].append(float(np.mean(np.abs(f - truth[e:e + 24]))))
            off[size_] = {k: float(np.mean(v)) for k, v in got.items()}
    a, b = off[call]["before"], off[1]["before"]
    if max(a, b) <= 1.5 * min(a, b) + 0.3:
        assert off[call]["after"] <= 1.5 * off[1]["after"] + 0.3, off


# A second step four to six days after a first, both of 20-200 deviations either way: fed in calls,
# the first is taken up by an estimate a few dozen values after it (the call's rows showing it), and
# the values since it are judged once they have doubled, the history counted so that it doubles
# then; the second may come inside the call that judgement falls in, or inside the wait for the
# rows of the first, among the rows of that estimate. Either way the second is a step of its own:
# a block's estimate at the call that shows it (its step taken out of the fit's rows), and the
# values since it are judged as the first's were, not as a trend (judged so, ARMA forecast the
# next day 6-12 off for weeks where one value per call was within 0.5). ARMA and ARIMA in calls
# of 20, 24 and 50, cases drawn from a seeded generator of such streams: from 200 to 800 values
# after the second step, the forecast of the next day read at each call end is off the noiseless
# values on average by no more than the same values fed one value per call give at those ends,
# within half again and 0.2.
# Calls still forecast about twice as far off as one value per call in the cases listed.
_TWO_STEPS_STILL = {}


def _two_step_cases():
    rng = np.random.default_rng(2702)
    for i in range(18):
        name = ("arma()", "arima()")[i % 2]
        call = (20, 24, 50)[(i // 2) % 3]
        seed = int(rng.integers(1 << 16))
        later = _TWO_STEPS_STILL.get((name, call, seed))
        marks = [pytest.mark.xfail(strict=True, reason=later)] if later else []
        yield pytest.param(name, call, seed, marks=marks, id=f"{name}|call={call}|seed={seed}")


@pytest.mark.parametrize("name, call, seed", list(_two_step_cases()))
def test_a_second_step_days_after_a_first_in_calls_forecasts_as_value_by_value(name, call, seed):
    rng = np.random.default_rng(seed)
    first = 24 * int(rng.integers(30, 45)) + int(rng.integers(0, 24))
    second = first + int(rng.integers(90, 150))
    sizes = [float(10 ** rng.uniform(np.log10(20), np.log10(200))) * (1 if rng.random() < 0.5 else -1) for _ in range(2)]
    n = second + 800
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    truth[first:] += sizes[0]
    truth[second:] += sizes[1]
    y = truth[:n] + rng.normal(0, 1, n)
    ends = [e for e in range(call, n + 1, call) if second + 200 <= e < second + 800]
    off = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for size_ in (1, call):
            model = _MODELS[name]()
            off[size_] = _next_day_errors(model, y, truth, size_, ends[-1], lambda e: e in ends)
    assert off[call] == off[1], (first, second, sizes, off)


# After an estimate a call's rows made a few dozen values after a step, the values since the step
# are judged once they have doubled: fewer than a weekly season, the line through them tilts with
# its part cycle as a trend's would, and they were taken for one (ARMA in calls of 20 then
# forecast the next week 43 off for months where one value per call, judging four parts of them,
# was 11 off and then 0.1). Judged early and holding no level, they are judged again as they
# double, up to four parts of them. Hourly values with a weekly season (level 40, a swing of 8, noise 1), one step of 3-50
# deviations either way six to eight weeks in, ARMA in calls of 20, 24 and 50 (cases drawn from a
# seeded generator of such streams): from 200 to 800 values after the step, the forecast of the
# next week read at each call end is off the noiseless values on average by no more than the same
# values fed one value per call give at those ends, within half again and 0.2.
# Calls of 50 still forecast twice as far off as one value per call here (11.4 against 4.5).
_WEEKLY_STILL = {}


def _weekly_step_cases():
    rng = np.random.default_rng(1337)
    for i in range(9):
        call = (20, 24, 50)[i % 3]
        later = _WEEKLY_STILL.get(i)
        marks = [pytest.mark.xfail(strict=True, reason=later)] if later else []
        yield pytest.param(call, int(rng.integers(1 << 16)), marks=marks, id=f"call={call}|case{i}")


@pytest.mark.parametrize("call, seed", list(_weekly_step_cases()))
def test_a_step_under_a_weekly_season_in_calls_forecasts_as_value_by_value(call, seed):
    m = 168
    rng = np.random.default_rng(seed)
    at = int(rng.integers(6 * m, 8 * m))
    size = float(10 ** rng.uniform(np.log10(3), np.log10(50))) * (1 if rng.random() < 0.5 else -1)
    n = at + 800
    t = np.arange(n + m)
    truth = 40 + 8 * np.sin(2 * np.pi * t / m + rng.uniform(0, 6))
    truth[at:] += size
    y = truth[:n] + rng.normal(0, 1, n)
    ends = {e for e in range(call, n + 1, call) if at + 200 <= e < at + 800}
    off = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for size_ in (1, call):
            model = forecasters.arma()
            off[size_] = _next_day_errors(model, y, truth, size_, max(ends), lambda e: e in ends, m)
    assert off[call] == off[1], (at, size, off)


# Steps that keep coming, one every 800 to 1 500 hourly values after a quiet head: ARMA fits made on
# rows with no step in them forecast back towards their mean, so each step is taken up by an
# estimate a few dozen values after it, and the values since the step are judged once they have
# doubled. The fit in force is judged on the values since it was made, from the row it was made at,
# as one value per call judges it: a fit whose state has taken the step up since goes on. Judged
# from the row before the step (which no forecast reaches past), every such fit was replaced by one
# of the few values since the step alone, which forecast back to their mean again: each later step
# was taken up only by two estimates of its own, the forecast at the old level for three days each
# time (calls of 24 forecast the next day 15.6 off after the steps where one value per call was 4.0,
# and 1e5 such values cost 2.6 times as much as before calls were judged at their ends). Cases drawn
# from a seeded generator of such streams (a daily season of swing 8, noise 1, six steps of 10-100
# deviations either way), in calls of 20 and 24: over the 200 values after each step, the forecast
# of the next day read at each call end is off the noiseless values on average by no more than the
# same values fed one value per call give at those ends, within half again and 0.2.
# Calls of 20 still forecast twice as far off as one value per call in one case (15.0 against 7.4).
_RECURRING_STILL = {}


def _recurring_step_cases():
    rng = np.random.default_rng(6121)
    for i in range(8):
        call = (24, 20)[i % 2]
        later = _RECURRING_STILL.get(i)
        marks = [pytest.mark.xfail(strict=True, reason=later)] if later else []
        yield pytest.param(call, int(rng.integers(1 << 16)), marks=marks, id=f"call={call}|case{i}")


@pytest.mark.parametrize("call, seed", list(_recurring_step_cases()))
def test_arma_in_calls_takes_up_steps_that_keep_coming_as_value_by_value(call, seed):
    rng = np.random.default_rng(seed)
    at = [2500]
    for _ in range(5):
        at.append(at[-1] + int(rng.integers(800, 1500)))
    n = at[-1] + 400
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    for a in at:
        truth[a:] += rng.uniform(10, 100) * (1 if rng.random() < 0.5 else -1)
    y = truth[:n] + rng.normal(0, 1, n)
    ends = [e for e in range(call, n + 1, call) if any(a <= e < a + 200 for a in at)]
    off = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for size_ in (1, call):
            model = forecasters.arma()
            off[size_] = _next_day_errors(model, y, truth, size_, ends[-1], lambda e: e in ends)
    assert off[call] == off[1], (at, off)


# An estimate a call's rows make a few dozen values after a large step, on fewer values at the new
# level than a part of the fresh length, is followed as such an early estimate always is: the values
# since the step are judged once they have doubled. It was not where a block earlier in the stream
# had gone the same way as the step (the block halved back since), nor where a block's estimate came
# while they were awaited and the step no longer showed in the rows kept (taken out of them by the
# early estimate, the rows before it moved by one value's error): the fit learnt from those few
# values, or from the moved rows, forecast back to a level about 3 off for weeks (until the late
# judgement or the history's doubling), where one value per call, whose estimate came a part of
# values after the step, was within 1.1. Hourly values with a daily season, a step of 1 000
# deviations either way at every third hour of a day 30 to 45 days in (three seeds), those past the
# history's doubling at 768 values in calls of 24 by a day: from 200 to 500 values after the step,
# the forecast of the next day read at each call end is off the noiseless values on average by no
# more than the same values fed one value per call give at those rows, within half again and 0.2.
def _early_estimate_stream(seed, hour, size):
    rng = np.random.default_rng(seed * 100003 + hour * 101 + 3000 + (size < 0))
    return rng, 24 * int(rng.integers(30, 45)) + hour


def _early_estimate_cases():
    for seed in range(3):
        for size in (1000.0, -1000.0):
            for hour in range(1, 24, 3):
                _, at = _early_estimate_stream(seed, hour, size)
                if at >= 768 + 24:
                    yield pytest.param(seed, hour, size, id=f"seed={seed}|hour={hour}|step={size:+.0f}|at={at}")


@pytest.mark.parametrize("seed, hour, size", list(_early_estimate_cases()))
def test_an_early_estimate_of_a_step_in_calls_is_followed_as_value_by_value(seed, hour, size):
    rng, at = _early_estimate_stream(seed, hour, size)
    n = at + 500
    y, truth = _series(rng, at, size, 500)
    ends = [e for e in range(24, n + 1, 24) if at + 200 <= e < at + 500]
    off = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for size_ in (1, 24):
            model = forecasters.arima()
            off[size_] = _next_day_errors(model, y, truth, size_, ends[-1], lambda e: e in ends)
    assert off[24] <= 1.5 * off[1] + 0.2, (at, off)


# A level step of 100 to 1 000 deviations with a few rows left out of the calls' timestamps just
# after it (readings lost in transit): the model counts the values it is given, so the daily season
# shifts by the rows left out, the selection's Holt-Winters member forecasts the next day a few
# deviations off until it is estimated again on rows after them, and the selection leans on its
# ARIMA member. Fed in calls, that member made an estimate a few dozen rows after the step (the
# call's rows showing it), the history counted so that it doubles when the values since the step
# are judged; a block still biased then was estimated on as at a doubling of the history: the step
# learnt among its rows, no step taken out, and the fit's errors holding the step's (nine
# deviations for a step of 290, against which no later block shows a bias). The selection passed
# over that member for weeks and forecast the next day 2.5-6.3 off where one value per call was
# within 1.3. Cases drawn from a seeded generator of such streams (a daily season of swing 8, noise
# 1, the step 30 to 45 days in at any hour, 1-6 rows left out from up to 3 rows after it), the
# selection in calls of 24 and 50: from 200 to 700 rows after the step, the forecast of the next day
# read at each call end is off the noiseless values on average by no more than the same values fed
# one value per call give, within half again and 0.2. Some calls of 50, and one of calls of 24, are
# still further off (the member's fits in calls take the step up otherwise than one by one).
_LEFT_OUT_STILL = {}


def _left_out_at_step_cases():
    rng = np.random.default_rng(77)
    for i in range(24):
        call = (24, 50)[i % 2]
        seed = int(rng.integers(1 << 16))
        later = _LEFT_OUT_STILL.get(i)
        marks = [pytest.mark.xfail(strict=True, reason=later)] if later else []
        yield pytest.param(call, seed, marks=marks, id=f"call={call}|case{i}")


@pytest.mark.parametrize("call, seed", list(_left_out_at_step_cases()))
def test_the_selection_forecasts_as_value_by_value_after_rows_left_out_at_a_step(call, seed):
    rng = np.random.default_rng(seed)
    at = 24 * int(rng.integers(30, 45)) + int(rng.integers(24))
    n = at + 700
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    size = float(10 ** rng.uniform(2, 3)) * (1 if rng.random() < 0.5 else -1)
    truth[at:] += size
    y = truth[:n] + rng.normal(0, 1, n)
    first = at + int(rng.integers(4))
    left_out = set(range(first, first + int(rng.integers(1, 7))))
    off = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for size_ in (1, call):
            model = forecasters.auto(min_training_data=48)
            got = []
            for s in range(0, n, size_):
                e = min(n, s + size_)
                ts = [i for i in range(s, e) if i not in left_out]
                if ts:
                    model.update_model(ts, [float(y[i]) for i in ts])
                if at + 200 <= e < n and e % call == 0:
                    f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()
                    got.append(float(np.mean(np.abs(f - truth[e:e + 24]))))
            off[size_] = float(np.mean(got))
    assert off[call] == off[1], (at, size, sorted(left_out), off)


# A fit made with a step taken out of its rows follows the level no faster than before the step; one
# that took the step up by following the level faster (smoothing gains raised) without losing the
# season is kept, and takes a second step of the same sign soon after as promptly as the first.
# Season detected, one value per call: a step of 100 deviations, then one of 30-200 a few days later.
def _second_step_taken_up_after(seed, d1, d2, h):
    rng = np.random.default_rng(seed)
    s = 24 * int(rng.integers(40, 80)) + int(rng.integers(0, 24))
    n = s + h + 400
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    truth[s:] += d1
    truth[s + h:] += d2
    y = truth[:n] + rng.normal(0, 1, n)
    model = _MODELS["hws detected"]()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for i in range(n):
            model.update_model(i, float(y[i]))
            e = i + 1
            if e > s + h and (e - s - h) % 6 == 0:
                f = np.asarray(model.forecast_at_many(np.arange(e, e + 24)), float).ravel()
                if np.mean(np.abs(f - truth[e:e + 24])) < _WITHIN:
                    return e - s - h
    return None


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("h", [64, 144])
@pytest.mark.parametrize("d2", [30, 60, 100, 200])
def test_a_second_step_soon_after_a_first_is_taken_up_within_a_day(seed, h, d2):
    took = _second_step_taken_up_after(seed, 100, d2, h)
    assert took is not None and took <= 24, took


# A far step a few values before a doubling of the history, one value per call: the estimate there
# learns the step among its rows, and the season it detects in them, or its fit of a season given,
# goes with the step (a level that follows every value, a day's swing of 8 left out for good: the
# next day forecast ~5 off for weeks). That estimate is made again with the step taken out, as a
# block's is. HWS with its season detected (doubling at 1 024 and 2 048 values) and given (1 536),
# steps of 30 to 1 000 deviations either way 1 to 40 values before the doubling: from the third day
# after the step on, the forecast of the next day lies within 2 of the noiseless values on average (1.5 at most
# here; 4.5-7 with the season lost).
def _before_doubling_hws_cases():
    rng = np.random.default_rng(1024)
    for i in range(10):
        name = ("hws detected", "hws given")[i % 2]
        doubling = (1024, 1536)[i % 2] if i % 4 < 2 else (2048, 1536)[i % 2]
        at = doubling - int(rng.integers(1, 41))
        size = float(10 ** rng.uniform(np.log10(30), 3)) * (1 if rng.random() < 0.5 else -1)
        yield pytest.param(name, at, size, int(rng.integers(1 << 16)), id=f"{name}|at={at}|step={size:.0f}")


@pytest.mark.parametrize("name, at, size, seed", list(_before_doubling_hws_cases()))
def test_a_far_step_before_a_doubling_keeps_the_season(name, at, size, seed):
    rng = np.random.default_rng(seed)
    y, truth = _series(rng, at, size)
    late = _next_day_errors(_MODELS[name](), y, truth, 1, len(y), lambda e: e - at >= 72 and (e - at) % 24 == 0)
    assert late < 2.0, late
