"""Only glitches reach an online model as missing values, the first readings of a stream and after a long
outage included; every other value reaches it in order.

A value out of line is held, and a second after it; the value after them decides: where it comes back to
the values before them the held values are a glitch; otherwise every held value is the stream's own (an
overshoot or a ringing settle on the way to a new level, a device's first on-hour, a day's rise after a
quiet night, a ramp out of calm), save one far beyond the value after it (a glitch just before a step).
The first reading of a stream, and the first after a long outage, is judged by the two readings after it.

So each model, fed through `update_model`, forecasts as the same model fed every value through the
engine's updatable detector (which gives its model each value unjudged) with the glitches given as
missing values: to the last digit fed one value per call or in one call, within 5 % + 0.01 in calls of
50 (where a call ends while values are held, an estimate due comes one call later); near the model fed
the clean stream from 25 values after a glitch; and after a long outage whose first reading is bad (a 0,
half, double or ten times the level) near the model whose first reading was true.
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._online_models import fed_in_steps

_MODELS = {
    "hws given": lambda s: forecasters.hws(samples_per_season=s, initial_training_seasons=2),
    "hws detected": lambda s: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "bats(120)": lambda s: forecasters.bats(training_sample_size=120),
    "arima()": lambda s: forecasters.arima(),
    "auto(48)": lambda s: forecasters.auto(min_training_data=48),
}
_WAYS = ("one per call", "calls of 50", "one call")


def _stream(kind, rng):
    """(values, noiseless truth, season, rows that are glitches, values scored from)."""
    n = 1500
    t = np.arange(n + 24)
    at = int(rng.integers(700, 1000))
    if kind in ("overshoot", "ringing"):
        # a quiet level, then a step of 30-3 000 deviations reached through an overshoot of up to
        # half the step or through a ringing settle
        noise = 0.02 * float(rng.uniform(0.5, 2))
        low, size = float(rng.uniform(5, 30)), noise * float(10 ** rng.uniform(np.log10(30), 3.5))
        k = np.clip(t - at, 0, None)
        truth = np.where(t < at, low, low + size).astype(float)
        if kind == "overshoot":
            truth[at] += float(rng.uniform(0.15, 0.5)) * size
        else:
            truth += np.where(t >= at, 0.3 * size * np.cos(k) * 0.7 ** k, 0.0)
        return truth + rng.normal(0, noise, t.size), truth, 24, [], 200
    if kind == "device":
        # on some hours a day, its first on-hour above the rest
        h = t % 24
        on = (h >= 9) & (h < 9 + int(rng.integers(6, 10)))
        first = float(rng.uniform(1.15, 1.4))
        truth = np.where(on, np.where(h == 9, 200 * first, 200.0), 5.0)
        return truth + np.where(on, rng.normal(0, 0.5, t.size), rng.normal(0, 0.2, t.size)), truth, 24, [], 200
    if kind == "bells":
        # a day's bell after quiet nights, noise tenfold by day and more
        h = t % 24
        truth = 100 * np.clip(np.sin(np.pi * (h - 6) / 12), 0, None)
        day = truth > 0
        return truth + np.where(day, rng.normal(0, 0.5, t.size), rng.normal(0, 0.01, t.size)), truth, 24, [], 200
    if kind == "noise tenfold":
        truth = 40 + 5 * np.sin(2 * np.pi * t / 24)
        quiet, loud = (0.1, 1.0) if rng.integers(2) else (1.0, 0.1)
        return truth + rng.normal(0, np.where(t < at, quiet, loud)), truth, 24, [], 200
    if kind == "ramp":
        # calm, then a ramp of 100-300 deviations a value with noise, then a level
        length, slope = int(rng.integers(20, 80)), float(rng.uniform(2, 6))
        truth = 15.0 + slope * np.clip(t - at + 1, 0, length)
        noise = np.where(t < at, 0.02, 1.0)
        return truth + rng.normal(0, 1, t.size) * noise, truth, 24, [], 200
    if kind == "glitch":
        # one or two glitches in a row on a seasonal stream, or on a device's stream
        truth = 50 + 8 * np.sin(2 * np.pi * t / 24)
        y = truth + rng.normal(0, 1.0, t.size)
        count = int(rng.integers(1, 3))
        for r in range(at, at + count):
            y[r] = float(rng.choice([999999.0, -999999.0, 1e6, 1e12]))
        return y, truth, 24, list(range(at, at + count)), 200
    # a wild first reading
    truth = 60 + 6 * np.sin(2 * np.pi * t / 24)
    y = truth + rng.normal(0, 0.5, t.size)
    y[0] = float(rng.choice([1e6, 999999.0, 0.0]))
    return y, truth, 24, [0], 200


def _held(model):
    """How many rows the model's judgement holds (its state ends in their count and their times)."""
    i = np.frombuffer(model._j_fm.__getstate__()[2], dtype=np.int64)
    return next(k for k in range(64) if i[-1 - k] == k)


def _forecasts(model, y, way, n, checks, every_value=False):
    """Feeds y[:n] one value per call, in calls of 50 or in one call (every_value: through the detector
    that gives its model every value as it is) and gives, at each check (values fed) where nothing is
    held, the next 24 forecasts."""
    want = set(checks)
    out = {}
    for e in fed_in_steps(model, y, way, n, every_value):
        if e in want and (every_value or not _held(model)):
            out[e] = np.asarray(model.forecast_at_many([float(k) for k in range(e, e + 24)]), float)
    return out


def _cases(count=28, seed=182):
    rng = np.random.default_rng(seed)
    kinds = ("overshoot", "ringing", "device", "bells", "noise tenfold", "ramp", "glitch", "wild first")
    names = tuple(_MODELS)
    return [pytest.param(kinds[k % len(kinds)], names[k % len(names)], _WAYS[k % 3], int(rng.integers(1 << 30)),
                         id=f"{kinds[k % len(kinds)]}-{names[k % len(names)]}-{_WAYS[k % 3]}") for k in range(count)]


@pytest.mark.parametrize("kind, name, way, seed", _cases())
def test_only_glitches_reach_the_model_as_missing_values(kind, name, way, seed):
    rng = np.random.default_rng(seed)
    y, truth, season, glitches, first = _stream(kind, rng)
    n = len(y) - 24
    size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
    checks = [c for c in range(first, n + 1, size if size > 1 else 37)]
    if way == "one call":
        checks = [n]
    given = y.copy()
    given[glitches] = np.nan
    got = _forecasts(_MODELS[name](season), y, way, n, checks)
    ref = _forecasts(_MODELS[name](season), given, way, n, checks, every_value=True)
    assert got.keys() <= ref.keys() and len(got) >= 0.8 * len(checks)
    for c in sorted(got):
        if size == 50:
            np.testing.assert_array_less(np.abs(got[c] - ref[c]), 0.05 * np.abs(ref[c]) + 0.01 + 1e-12, err_msg=str(c))
        else:
            np.testing.assert_array_equal(got[c], ref[c], err_msg=str(c))
    if glitches:
        # and near the model fed the clean stream from 25 values after the glitch
        clean = y.copy()
        clean[glitches] = truth[glitches] + (y[glitches[-1] + 1] - truth[glitches[-1] + 1])
        late = [c for c in checks if c >= glitches[-1] + 25]
        fed = _forecasts(_MODELS[name](season), clean, way, n, late)
        for c in set(late) & got.keys() & fed.keys():
            assert np.max(np.abs(got[c] - fed[c])) <= 0.2, (c, got[c] - fed[c])


def _outage(first, seed, head, dark):
    rng = np.random.default_rng(seed)
    n = head + dark + 1200
    t = np.arange(n + 168)
    truth = 50 + 8 * np.sin(2 * np.pi * t / 24 + 0.7)
    y = truth + rng.normal(0, 1.0, t.size)
    y[head:head + dark] = np.nan
    bad = y.copy()
    bad[head + dark] = first * 50.0
    return bad, y, truth, n


def _outage_cases():
    rng = np.random.default_rng(1821)
    out = []
    for k, first in enumerate((0.0, 0.5, 2.0, 10.0, 0.0, 0.5, 2.0, 0.0)):
        name = ("hws 24 x 4", "hws detected", "auto(48)", "bats(120)")[k % 4]
        out.append(pytest.param(name, first, int(rng.integers(1 << 30)), int(rng.integers(300, 2000)),
                                int(rng.integers(600, 3000)), id=f"{name}-{first:g}"))
    return out


_OUTAGE_MODELS = {
    "hws 24 x 4": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=4),
    "hws detected": lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "auto(48)": lambda: forecasters.auto(min_training_data=48),
    "bats(120)": lambda: forecasters.bats(training_sample_size=120),
}


@pytest.mark.parametrize("name, first, seed, head, dark", _outage_cases())
def test_a_bad_first_reading_after_a_long_outage_is_a_glitch(name, first, seed, head, dark):
    # 50 + 8 sin(2 pi t / 24) + noise 1, observed, dark for 600-3 000 rows, then a first reading of 0,
    # half, double or ten times the level: fed one value per call, the model forecasts as the model fed
    # every value with that reading missing, and from 25 rows on each week ahead lies within 1.5 x (+ a
    # fifth of the noise) the error of the model whose first reading was true.
    bad, true, truth, n = _outage(first, seed, head, dark)
    after = head + dark
    checks = list(range(after + 25, n, 97))
    given = bad.copy()
    given[after] = np.nan

    got = _forecasts(_OUTAGE_MODELS[name](), bad, "one per call", n, checks)
    ref = _forecasts(_OUTAGE_MODELS[name](), given, "one per call", n, checks, every_value=True)
    assert got.keys() == ref.keys() and got
    for c in got:
        np.testing.assert_array_equal(got[c], ref[c], err_msg=str(c))
    week = {}
    for label, y in (("bad", bad), ("true", true)):
        model = _OUTAGE_MODELS[name]()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for s in range(n):
                model.update_model(s, float(y[s]))
                if s + 1 in checks:
                    f = np.asarray(model.forecast_at_many([float(k) for k in range(s + 1, s + 169)]), float)
                    week.setdefault(label, []).append(float(np.mean(np.abs(f - truth[s + 1:s + 169]))))
    # (the model given one value fewer after the outage fits a little otherwise: a fifth of the noise)
    for b, tr in zip(week["bad"], week["true"]):
        assert b <= 1.5 * tr + 0.2, (week["bad"], week["true"])


def _as_version_13(ints, reals, count):
    """A state's fields as version 13 laid them out: the first reading held, the missing rows since
    the last value and the reads of the scale (version 14) left out; `count` rows held."""
    i = np.frombuffer(ints, dtype=np.int64)
    r = np.frombuffer(reals, dtype=np.float64)
    end = len(i) - count  # (after the count of rows held)
    reads, outs, n = int(i[end - 6]), int(i[end - 4]), int(i[end - 3])
    at = len(r) - count - n - 1 - outs - reads
    return np.r_[i[:end - 9], i[end - 5:]].tobytes(), np.r_[r[:at], r[at + reads:]].tobytes()


@pytest.mark.parametrize("name", ["hws given", "bats(120)", "auto(48)"])
def test_values_held_at_a_save_go_on_and_a_state_of_version_13_loads(name):
    # Pickled while a first reading after an outage waits for the two after it, or while values out of
    # line are held (a step's first values), the copy goes on to the last digit as the model never
    # pickled; the same state laid out as version 13 (no first reading held, no reads kept but its
    # bound) loads, gives the values it holds to the model as they are judged, and saves as version 14.
    import pickle

    from quilta_ts_libs._native import engine_forecast as ef

    rng = np.random.default_rng(len(name))
    n = 1400
    t = np.arange(n + 24)
    truth = 50 + 8 * np.sin(2 * np.pi * t / 24) + 3000 * (t >= 1200)
    y = truth + rng.normal(0, 1.0, t.size)
    y[600:900] = np.nan
    y[900] = 0.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for at in (900, 901, 1200, 1201):  # a first reading and the next; a step's first two values
            model = _MODELS[name](24)
            model.update_model(list(range(600)), y[:600].tolist())
            for k in range(600, at + 1):
                model.update_model(k, float(y[k]))
            held = _held(model)
            assert held > 0
            copy = pickle.loads(pickle.dumps(model))
            kind, version, ints, reals, children = model._j_fm.__getstate__()
            assert version == 15
            ahead = [float(k) for k in range(at + 30, at + 54)]
            for m in (model, copy):
                for k in range(at + 1, at + 30):
                    m.update_model(k, float(y[k]))
            np.testing.assert_array_equal(copy.forecast_at_many(ahead), model.forecast_at_many(ahead))
            if at >= 1200:
                v13 = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
                v13.__setstate__((kind, 13, *_as_version_13(ints, reals, held), children))
                for k in range(at + 1, at + 30):
                    v13.updateModel(ef.TimeUnits.Undefined, k, float(y[k]))
                np.testing.assert_array_equal([v13.forecastAt(a) for a in ahead], model.forecast_at_many(ahead))
                assert v13.__getstate__()[1] == 15


def _new_level_then_glitches(rng):
    """A level with noise and a season, then a new level (a far step, a device's on-edge, a counter's
    reset) and one or two glitches right after its first value: (values, the values without the
    glitches, the glitches' rows)."""
    n = 1400
    t = np.arange(n + 24)
    at = int(rng.integers(700, 1000))
    sigma = float(10 ** rng.uniform(-1, 0.5))
    level = float(rng.uniform(20, 500))
    swing = float(rng.uniform(0, 5)) * sigma * np.sin(2 * np.pi * t / 24)
    kind = ("step", "on-edge", "reset")[int(rng.integers(3))]
    noise = rng.normal(0, 1, t.size)
    if kind == "step":
        size = float(rng.choice([-1, 1])) * sigma * float(10 ** rng.uniform(np.log10(30), 4))
        truth = level + swing + size * (t >= at)
        clean = truth + sigma * noise
    elif kind == "on-edge":
        truth = np.where(t < at, 5.0, level + swing)
        clean = truth + np.where(t < at, 0.2, sigma) * noise
    else:
        # a counter that counts up by 10-300 deviations a value and starts again from its base
        rate = sigma * float(10 ** rng.uniform(1, 2.5))
        truth = level + rate * np.where(t < at, t, t - at)
        clean = truth + sigma * noise
    span = float(np.max(np.abs(np.diff(clean[:at + 1]))))
    count = int(rng.integers(1, 3))
    glitches = list(range(at + 1, at + 1 + count))
    y = clean.copy()
    for r in glitches:
        y[r] = float(rng.choice([-1, 1])) * max(999999.0, 1e4 * span) * float(rng.choice([1.0, 1e3]))
    return y, clean, glitches, f"{kind} then {count}"


def _new_level_cases(count=15, seed=1822):
    rng = np.random.default_rng(seed)
    names = tuple(_MODELS)
    return [pytest.param(names[k % len(names)], _WAYS[k % 3], int(rng.integers(1 << 30)),
                         id=f"{names[k % len(names)]}-{_WAYS[k % 3]}-{k}") for k in range(count)]


@pytest.mark.parametrize("name, way, seed", _new_level_cases())
def test_glitches_right_after_a_new_levels_first_value_are_missing_and_it_is_taken(name, way, seed):
    # The first value of a new level is held, and a glitch or two after it: the value after them
    # decides, so the glitches reach the model as missing and the new level's first value reaches it as
    # it is; the model forecasts as the model fed every value with the glitches missing, and from 25
    # values after them near the model fed the stream without them.
    rng = np.random.default_rng(seed)
    y, clean, glitches, what = _new_level_then_glitches(rng)
    n = len(y) - 24
    size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
    after = glitches[-1] + 25
    checks = [n] if way == "one call" else [c for c in range(after if size == 1 else 0, n + 1, size if size > 1 else 37)
                                            if c >= after]
    given = y.copy()
    given[glitches] = np.nan
    got = _forecasts(_MODELS[name](24), y, way, n, checks)
    ref = _forecasts(_MODELS[name](24), given, way, n, checks, every_value=True)
    fed = _forecasts(_MODELS[name](24), clean, way, n, checks)
    assert got and got.keys() <= ref.keys(), what
    # (near it within a fraction of the noise, or of the new level's jump for a model whose fit a value
    # fewer of a fresh level moves: never by the glitches' size)
    scale = max(1.0, float(np.std(np.diff(clean[after:n]))))
    jump = abs(clean[glitches[0] - 1] - clean[glitches[0] - 2])
    for c in sorted(got):
        if size == 50:
            np.testing.assert_array_less(np.abs(got[c] - ref[c]), 0.05 * np.abs(ref[c]) + 0.01 + 1e-12,
                                         err_msg=f"{what} {c}")
        else:
            np.testing.assert_array_equal(got[c], ref[c], err_msg=f"{what} {c}")
        if c in fed:
            assert np.max(np.abs(got[c] - fed[c])) <= 0.2 * scale + 0.05 * jump, (what, c, got[c] - fed[c])
