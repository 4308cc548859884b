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

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._online_models import assert_as_fed_every_value, forecasts_where_none_held, held_rows, without_call_part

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
    got = forecasts_where_none_held(_MODELS[name](season), y, way, n, checks)
    ref = forecasts_where_none_held(_MODELS[name](season), given, way, n, checks, every_value=True)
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
        fed = forecasts_where_none_held(_MODELS[name](season), clean, way, n, late)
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

    got = forecasts_where_none_held(_OUTAGE_MODELS[name](), bad, "one per call", n, checks)
    ref = forecasts_where_none_held(_OUTAGE_MODELS[name](), given, "one per call", n, checks, every_value=True)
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
    bound = len(r) - count - n - 1
    # (and the first readings out of line counted apart, version 15, each a time below 0 and its value,
    # after the glitches' times, each with its size since version 16: the glitches' times alone; the
    # swing of the first values after the reads, version 16, left out)
    at = bound - 2 * outs - 1 - reads
    times = r[at + reads + 1:bound][::2]
    kept = times[times >= 0]
    head = i[:end].copy()
    head[end - 4] = len(kept)
    r = np.r_[r[:at + reads], kept, r[bound:]]
    return np.r_[head[:end - 9], head[end - 5:], i[end:]].tobytes(), np.r_[r[:at], r[at + reads:]].tobytes()


@pytest.mark.parametrize("name", ["hws given", "bats(120)", "auto(48)"])
def test_values_held_at_a_save_go_on_and_a_state_of_version_13_loads(name):
    # Pickled while a first reading after an outage waits for the two after it, or while values out of
    # line are held (a step's first values), the copy goes on to the last digit as the model never
    # pickled; the same state laid out as version 13 (no first reading held, no reads kept but its
    # bound) loads, gives the values it holds to the model as they are judged, and saves as version 17.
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
            held = held_rows(model)
            assert held > 0
            copy = pickle.loads(pickle.dumps(model))
            kind, version, ints, reals, children = model._j_fm.__getstate__()
            assert version == 17
            ahead = [float(k) for k in range(at + 30, at + 54)]
            for m in (model, copy):
                for k in range(at + 1, at + 30):
                    m.update_model(k, float(y[k]))
            np.testing.assert_array_equal(copy.forecast_at_many(ahead), model.forecast_at_many(ahead))
            if at >= 1200:
                v13 = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
                v13.__setstate__((kind, 13, *_as_version_13(ints, reals, held), without_call_part(children)))
                for k in range(at + 1, at + 30):
                    v13.updateModel(ef.TimeUnits.Undefined, k, float(y[k]))
                np.testing.assert_array_equal([v13.forecastAt(a) for a in ahead], model.forecast_at_many(ahead))
                assert v13.__getstate__()[1] == 17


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
    got = forecasts_where_none_held(_MODELS[name](24), y, way, n, checks)
    ref = forecasts_where_none_held(_MODELS[name](24), given, way, n, checks, every_value=True)
    fed = forecasts_where_none_held(_MODELS[name](24), clean, way, n, checks)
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


@pytest.mark.parametrize("name, seed, missing", [("hws detected", 12, 2), ("hws given", 12, 3), ("hws given", 25, 2),
                                                   ("hws detected", 25, 3), ("hws detected", 29, 3), ("hws given", 29, 2)])
def test_missing_rows_right_after_a_far_step_do_not_teach_a_slope(name, seed, missing):
    # Rows missing right after a new level's first value: a fit of the rows scores there a forecast
    # several rows on from the step, which a slope taken from the step makes smaller. The model
    # forecasts, from 25 to 90 values after the step, near the model fed every value (these streams
    # were 0.6-47 off, a fit with a slope the values never had).
    rng = np.random.default_rng(seed)
    _, clean, glitches, what = _new_level_then_glitches(rng)
    at = glitches[0] - 1
    given = clean.copy()
    given[at + 1:at + 1 + missing] = np.nan
    checks = [at + d for d in (25, 35, 45, 65, 90)]
    got = forecasts_where_none_held(_MODELS[name](24), given, "one per call", max(checks), checks)
    fed = forecasts_where_none_held(_MODELS[name](24), clean, "one per call", max(checks), checks)
    assert got.keys() == fed.keys() == set(checks), what
    scale = max(1.0, float(np.std(np.diff(clean[at + 26:at + 200]))))
    jump = abs(clean[at] - clean[at - 1])
    for c in checks:
        assert np.max(np.abs(got[c] - fed[c])) <= 0.2 * scale + 0.05 * jump, (what, c, got[c] - fed[c])


def _nightly_cases(seed=1823):
    rng = np.random.default_rng(seed)
    out = []
    for k, name in enumerate(("hws 96 x 2", "hws 96 x 2", "hws 96 x 2", "hws 96 x 2", "bats(400)", "auto(200)")):
        # a start-up reading of 0.3-0.8 or 1.25-3 x the level
        first = float(rng.uniform(0.3, 0.8)) if k % 2 else float(rng.uniform(1.25, 3.0))
        out.append(pytest.param(name, first, int(rng.integers(1 << 30)), id=f"{name}-{first:.2f}"))
    return out


@pytest.mark.parametrize("name, first, seed", _nightly_cases())
def test_a_start_up_reading_after_every_nightly_gap_is_the_streams_own(name, first, seed):
    # A logger on 8 hours a day in quarter-hour values (32 readings, then 64 missing rows), each day's
    # first reading a start-up value of 0.3-3 x the level: a first reading of a kind that keeps coming
    # reaches the model as any value that keeps coming does, so the day-ahead forecasts over days 15-30
    # lie as near the truth as those of the model fed every value (within 1.5 x, and a quarter of the
    # error of forecasts that never learn the start-up reading).
    make = {"hws 96 x 2": lambda: forecasters.hws(samples_per_season=96, initial_training_seasons=2),
            "bats(400)": lambda: forecasters.bats(training_sample_size=400),
            "auto(200)": lambda: forecasters.auto(min_training_data=200)}[name]
    rng = np.random.default_rng(seed)
    days, level, sigma = 30, float(rng.uniform(50, 400)), float(rng.uniform(0.2, 1.0))
    n = 96 * days
    q = np.arange(n + 96) % 96
    truth = np.where(q < 32, level, np.nan)
    truth[q == 0] = first * level
    y = truth[:n] + rng.normal(0, sigma, n)
    checks = [d * 96 for d in range(15, days)]
    errors = {}
    for every in (False, True):
        f = forecasts_where_none_held(make(), y, "one per call", n, checks, every_value=every)
        assert f.keys() == set(checks)
        errors[every] = np.mean([np.mean(np.abs(f[c][:24] - truth[c:c + 24])) for c in checks])
    assert errors[False] <= 1.5 * errors[True] + 0.25 * abs(first - 1) * level / 24, errors


def _observed(rng, level, sigma, stretches):
    """A level with noise and a daily season observed over `stretches` (start, end) and for 24 rows
    after the last, missing between them: (values, a copy for the model's reference, the clean
    values, the last stretch's end)."""
    n = stretches[-1][1]
    t = np.arange(n + 24)
    clean = level + 3 * sigma * np.sin(2 * np.pi * t / 24) + sigma * rng.normal(0, 1, t.size)
    y = np.full(t.size, np.nan)
    for a, b in stretches:
        y[a:b] = clean[a:b]
    y[n:] = clean[n:]
    return y, y.copy(), clean, n


def _bad_first_readings_then_glitches(rng):
    """A level with noise and a season read from row 0 and after 1-4 long outages (100-3 000 rows),
    most first readings (the stream's and each after an outage) bad, of one kind a reading (0 or the
    sentinel 1e6, and after an outage twice the level too, with noise), then 1-2 glitches (999999, 1e6 or ten times
    the level) anywhere after the last outage: (values, the values each model is to be given, the clean
    values, the glitches' rows, the bad first readings taken, what)."""
    level = float(rng.uniform(50, 500))
    sigma = level * float(10 ** rng.uniform(-3, -2.5))
    outages = int(rng.integers(1, 5))
    pieces, at = [], 0
    for k in range(outages):
        stretch = int(rng.integers(150, 500))
        gap = int(np.exp(rng.uniform(np.log(100), np.log(3000))))
        pieces.append((at, at + stretch))
        at += stretch + gap
    pieces.append((at, at + 1200))
    y, given, clean, n = _observed(rng, level, sigma, pieces)
    kinds, kind, run, taken, firsts = (0.0, 1e6, 2.0 * level), -1, 0, 0, []
    for r in [a for a, _ in pieces[:outages + 1] if rng.random() < 0.85]:
        # (at the start, with nothing before it, a reading as far from the level as the level from 0;
        # mostly the kind before, so that kinds come in a row)
        k = kind if kind >= 0 and rng.random() < 0.6 else int(rng.integers(0, 2 if r == 0 else 3))
        if k == 1:
            # (a sentinel for no reading: missing however often it comes, of no kind, and those before
            # it no longer in a row)
            y[r], given[r], kind, run = kinds[k], np.nan, -1, 0
            firsts.append("1e6")
            continue
        run, kind = (run + 1 if k == kind else 1), k
        y[r] = kinds[k] + (sigma * rng.normal() if k == 2 else 0.0)
        # (the third of a kind in a row is the stream's own, true readings between them aside: the
        # stretches hold fewer than 2 000 values; one unlike those before it starts a count of its own)
        given[r] = y[r] if run >= 3 else np.nan
        taken += run >= 3
        firsts.append(f"{y[r]:.0f}" + ("(taken)" if run >= 3 else ""))
    a = pieces[-1][0] + 30
    count = int(rng.integers(1, 3))
    glitches = sorted(int(r) for r in rng.choice(np.arange(a, n - 60, 5), count, replace=False))
    for r in glitches:
        y[r] = given[r] = float(rng.choice([999999.0, 1e6, 10.0 * level]))
    given[glitches] = np.nan
    return y, given, clean, glitches, taken, f"first readings {' '.join(firsts)} of {outages + 1}, {count} glitches"


def _first_readings_cases(count=36, seed=1824):
    rng = np.random.default_rng(seed)
    names = ("hws given", "bats(120)", "auto(48)")
    return [pytest.param(names[k % 3], _WAYS[(k // 3) % 3], int(rng.integers(1 << 30)),
                         id=f"{names[k % 3]}-{_WAYS[(k // 3) % 3]}-{k}") for k in range(count)]


@pytest.mark.parametrize("name, way, seed", _first_readings_cases())
def test_bad_first_readings_of_a_kind_and_glitches_are_counted_apart(name, way, seed):
    # Bad first readings (at the start, after outages) count toward those that keep coming on their own,
    # only those that agree with each other together, glitches on theirs: from the third of a kind in a
    # row they reach the model as they are; a glitch or two after bad first readings, and a first reading
    # unlike those before it, reach it as missing. Each model forecasts as the model fed every value with
    # those missing, and, where no bad first reading is taken, from 25 values after the last glitch near
    # the model fed the clean stream.
    rng = np.random.default_rng(seed)
    y, given, clean, glitches, taken, what = _bad_first_readings_then_glitches(rng)
    n = len(y) - 24
    size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
    after = glitches[-1] + 25
    checks = [n] if way == "one call" else [c for c in range(0, n + 1, size if size > 1 else 37) if c >= after]
    got = forecasts_where_none_held(_MODELS[name](24), y, way, n, checks)
    ref = forecasts_where_none_held(_MODELS[name](24), given, way, n, checks, every_value=True)
    fed = np.where(np.isnan(y), np.nan, clean)
    fed = forecasts_where_none_held(_MODELS[name](24), np.r_[fed[:n], clean[n:]], way, n, checks)
    assert got and got.keys() <= ref.keys(), what
    scale = max(1.0, float(np.std(np.diff(clean[after:n]))))
    for c in sorted(got):
        if size == 50:
            np.testing.assert_array_less(np.abs(got[c] - ref[c]), 0.05 * np.abs(ref[c]) + 0.01 + 1e-12,
                                         err_msg=f"{what} {c}")
        else:
            np.testing.assert_array_equal(got[c], ref[c], err_msg=f"{what} {c}")
        # (a bad first reading taken: the model has it as the clean stream's model has not)
        if c in fed and not taken:
            assert np.max(np.abs(got[c] - fed[c])) <= 0.2 * scale + 0.01 * abs(clean[c]), (what, c, got[c] - fed[c])


def _sentinels_or_scattered_misreads(rng, sentinels):
    """A level with noise and a season read from row 0 and after 2-5 long outages (100-3 000 rows), 3-6
    first readings bad: sentinels for no reading (999999, 1e6, -999999, mostly the one before) or
    glitches of ten times the level, or
    misreads scattered between 0 and 0.7 x the level, each unlike the one before it (the stream then
    starts with its level): (values, the values each model is to be given, what)."""
    level = float(rng.uniform(50, 500)) * (1 if rng.random() < 0.7 else -1)
    sigma = abs(level) * float(10 ** rng.uniform(-2.5, -2))
    outages = int(rng.integers(2 if sentinels else 3, 6))
    starts, at = [], 0
    for k in range(outages + 1):
        stretch = int(rng.integers(150, 400)) if k < outages else 600
        starts.append((at, at + stretch))
        at += stretch + int(np.exp(rng.uniform(np.log(100), np.log(3000))))
    y, given, _, n = _observed(rng, level, sigma, starts)
    far, which, before, firsts = (999999.0, 1e6, -999999.0, 10.0 * level), int(rng.integers(0, 4)), 1.0, []
    for a, _ in starts[:outages + 1] if sentinels else starts[1:outages + 1]:
        if sentinels:
            which = int(rng.integers(0, 4)) if rng.random() < 0.3 else which
            y[a] = far[which]
        else:
            for _ in range(1000):
                f = float(rng.uniform(0, 0.7))
                if abs(f - before) >= 0.4 * max(1 - f, 1 - before):
                    break
            before = f
            y[a] = f * level + sigma * rng.normal()
        given[a] = np.nan
        firsts.append(f"{y[a]:.0f}")
    return y, given, f"{'sentinels' if sentinels else 'misreads'} {' '.join(firsts)} (level {level:.0f})"


def _sentinel_cases(count=24, seed=1825):
    rng = np.random.default_rng(seed)
    names = ("hws given", "bats(120)", "auto(48)")
    return [pytest.param(names[k % 3], _WAYS[(k // 3) % 3], k % 2 == 0, int(rng.integers(1 << 30)),
                         id=f"{names[k % 3]}-{_WAYS[(k // 3) % 3]}-{'sentinels' if k % 2 == 0 else 'misreads'}-{k}")
            for k in range(count)]


@pytest.mark.parametrize("name, way, sentinels, seed", _sentinel_cases())
def test_sentinels_and_scattered_misreads_as_first_readings_stay_missing(name, way, sentinels, seed):
    # A sentinel for no reading as the first reading 3-6 times (at the start and after outages), or
    # misreads scattered between 0 and 0.7 x the level after 3-5 outages, each unlike the one before:
    # no kind that keeps coming, so every one reaches the model as missing, and the model forecasts as
    # the model fed every value with those missing.
    rng = np.random.default_rng(seed)
    y, given, what = _sentinels_or_scattered_misreads(rng, sentinels)
    n = len(y) - 24
    size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
    last = int(np.flatnonzero(np.isnan(given) & ~np.isnan(y))[-1])
    checks = [n] if way == "one call" else [c for c in range(0, n + 1, size if size > 1 else 37) if c >= last + 25]
    got = forecasts_where_none_held(_MODELS[name](24), y, way, n, checks)
    ref = forecasts_where_none_held(_MODELS[name](24), given, way, n, checks, every_value=True)
    assert got and got.keys() <= ref.keys(), what
    for c in sorted(got):
        if size == 50:
            np.testing.assert_array_less(np.abs(got[c] - ref[c]), 0.05 * np.abs(ref[c]) + 0.01 + 1e-12,
                                         err_msg=f"{what} {c}")
        else:
            np.testing.assert_array_equal(got[c], ref[c], err_msg=f"{what} {c}")


def _before_a_step(rng):
    """A level with noise (a season or a machine's flat level), then a step of 3-1 000 bounds (the bound
    about a hundred deviations) and just before its first value one or two glitches (999999, 1e6,
    -999999 or 12-30 steps away from both sides, two of those alike) or a plateau of two values 0.3-3
    steps either way from the level before: (values, the values the model is to be given, what)."""
    n = 1100
    t = np.arange(n + 24)
    at = int(rng.integers(600, 900))
    sigma = float(rng.choice([0.5, 1.0]))
    base = 50 + 8 * np.sin(2 * np.pi * t / 24) if rng.integers(2) else np.full(t.size, 3.0)
    step = float(rng.choice([-1, 1])) * 100 * sigma * float(10 ** rng.uniform(np.log10(3), 3))
    y = base + rng.normal(0, sigma, t.size) + step * (t >= at)
    given = y.copy()
    kind = int(rng.integers(5))
    if kind == 4:
        high = base[at - 2] + float(rng.choice([-1, 1])) * float(rng.uniform(0.3, 3)) * step
        y[at - 2:at] = given[at - 2:at] = high + rng.normal(0, sigma, 2)
        return y, given, f"plateau of two at {high:.1f} before a step of {step:.1f}"
    count = int(rng.integers(1, 3))
    away = base[at - 1] + float(rng.choice([-1, 1])) * float(rng.uniform(12, 30)) * abs(step)
    for k, r in enumerate(range(at - count, at)):
        g = away + rng.normal(0, sigma) if kind == 3 else (999999.0, 1e6, -999999.0)[(kind + k * int(rng.integers(3))) % 3]
        if min(abs(g - base[r]), abs(g - base[r] - step)) < 12 * abs(step):
            g = away + rng.normal(0, sigma)
        y[r] = g
        given[r] = np.nan
    return y, given, f"{count} glitches of kind {kind} before a step of {step:.1f}"


@pytest.mark.parametrize("seed", [int(s) for s in np.random.default_rng(1824).integers(1 << 30, size=12)])
def test_glitches_just_before_a_step_are_missing_and_a_two_value_plateau_is_taken(seed):
    # Two glitches alike just before a step are no level of two values: fed one value per call, the model
    # forecasts as the model fed every value with the glitches missing; a plateau of two values between
    # the level before and the step reaches it as it is (as the model fed every value).
    y, given, what = _before_a_step(np.random.default_rng(seed))
    n = len(y) - 24
    checks = list(range(200, n + 1, 37))
    got = forecasts_where_none_held(_MODELS["hws given"](24), y, "one per call", n, checks)
    ref = forecasts_where_none_held(_MODELS["hws given"](24), given, "one per call", n, checks, every_value=True)
    assert got.keys() <= ref.keys() and len(got) >= 0.8 * len(checks), what
    for c in sorted(got):
        np.testing.assert_array_equal(got[c], ref[c], err_msg=f"{what} {c}")


def _start_ups(rng):
    """A device on some hours a day whose first on-hour lies beyond its step (2.2-6 steps out from off: a
    start-up current, an HVAC's first hour), and a misread as far out (0.5-2 times, either way) late in a
    later day's on-hours: (values, truth, rows of the first two first on-hours and of the
    misread), the values ending four hours into a stretch off."""
    t = np.arange(2024)
    start = int(rng.integers(30, 54))  # (the first on-hour)
    h = (t - start + 9) % 24
    hours, off, step = int(rng.integers(7, 11)), float(rng.uniform(20, 60)), float(rng.uniform(50, 300))
    out = float(rng.uniform(2.2, 6.0))
    on = (h >= 9) & (h < 9 + hours) & (t >= start)
    truth = np.where(on, off + np.where(h == 9, out * step, step), off)
    y = truth + rng.normal(0, 1, t.size) * np.where(on, float(rng.uniform(0.2, 1)), float(rng.uniform(0.02, 0.2)))
    n = int(np.flatnonzero(h == (9 + hours + 4) % 24)[-2])
    # (two hours before the device goes off: a value within the span the start-up's settle swung through,
    # its first few values on, cannot be told from the settle)
    misread = int(np.flatnonzero(on & (h == 9 + hours - 2))[int(rng.integers(20, 40))])
    y[misread] = off + step + float(rng.choice([-1, 1]) * rng.uniform(0.5, 2)) * out * step
    return y[:n + 24], truth[:n + 24], [int(r) for r in np.flatnonzero(on & (h == 9))[:2]] + [misread]


@pytest.mark.parametrize("name", list(_MODELS))
@pytest.mark.parametrize("way", _WAYS)
def test_a_start_up_value_beyond_its_step_every_day_is_lost_twice_at_most(name, way):
    # Such a value held and left out of the step as a glitch before it keeps coming: from the third it
    # reaches the model, which forecasts as the model fed every value with the first two missing (and a
    # misread as far out, counted apart from them).
    for seed in range(3):
        rng = np.random.default_rng([1826, seed, len(name), len(way)])
        y, truth, lost = _start_ups(rng)
        n = len(y) - 24
        size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
        checks = [n] if way == "one call" else list(range(400, n + 1, size if size > 1 else 37))
        given = y.copy()
        given[lost] = np.nan
        got = forecasts_where_none_held(_MODELS[name](24), y, way, n, checks)
        ref = forecasts_where_none_held(_MODELS[name](24), given, way, n, checks, every_value=True)
        # (a switch on or off holds two values, a start-up three: a day holds some 5 of 24)
        assert got.keys() <= ref.keys() and len(got) >= 0.6 * len(checks)
        if size == 50:
            # (where a call ends while values are held, an estimate due comes one call later, and on these
            # streams ARIMA may then choose another fit: in calls the forecasts are as near the truth)
            def error(f):
                return np.mean([np.mean(np.abs(f[c] - truth[c:c + 24])) for c in got])
            assert error(got) <= 1.1 * error(ref) + 0.01 * np.mean(truth), (seed, error(got), error(ref))
            continue
        for c in sorted(got):
            assert_as_fed_every_value(got[c], ref[c], size, f"seed {seed} at {c}")


@pytest.mark.parametrize("name", list(_MODELS))
@pytest.mark.parametrize("way", _WAYS)
def test_a_wild_first_reading_before_readings_alike_is_a_glitch(name, way):
    # Quantised values (whole numbers, halves) or a sensor that repeats its reading: the two readings after
    # a wild first one may be alike, and it is judged by the change to the first reading that differs.
    for seed, (grid, first, repeats) in enumerate([(1.0, 1e6, 2), (0.5, 999999.0, 3), (0.0, 0.0, 2), (1.0, -1e6, 3),
                                                   (0.5, 1e6, 4), (0.0, 999999.0, 2)]):
        rng = np.random.default_rng([1827, seed, len(name), len(way)])
        t = np.arange(1224)
        y = 200 + 10 * np.sin(2 * np.pi * t / 24 + float(rng.uniform(0, 6))) + rng.normal(0, 1, t.size)
        if grid:
            y = np.round(y / grid) * grid
        y[1:1 + repeats] = y[1]
        y[0] = first
        n = len(y) - 24
        size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
        checks = [n] if way == "one call" else list(range(200, n + 1, size if size > 1 else 37))
        given = y.copy()
        given[0] = np.nan
        got = forecasts_where_none_held(_MODELS[name](24), y, way, n, checks)
        ref = forecasts_where_none_held(_MODELS[name](24), given, way, n, checks, every_value=True)
        assert got.keys() <= ref.keys() and len(got) >= 0.8 * len(checks)
        for c in sorted(got):
            assert_as_fed_every_value(got[c], ref[c], size, f"case {seed} at {c}")


def _assert_as_fed_every_value_with_missing(name, way, y, rows, start, share, what):
    """The model fed y[:-24] through its judgement forecasts as the model fed every value with `rows` missing,
    at the call ends from `start` on where nothing is held (at least `share` of them)."""
    n = len(y) - 24
    size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
    start = -(-start // size) * size  # (a call's end)
    checks = [n] if way == "one call" else list(range(start, n + 1, size if size > 1 else 37))
    given = y.copy()
    given[rows] = np.nan
    got = forecasts_where_none_held(_MODELS[name](24), y, way, n, checks)
    ref = forecasts_where_none_held(_MODELS[name](24), given, way, n, checks, every_value=True)
    assert got.keys() <= ref.keys() and len(got) >= share * len(checks)
    for c in sorted(got):
        assert_as_fed_every_value(got[c], ref[c], size, f"{what} at {c}")


def _start_ups_at_one_of_two(rng):
    """A device on twice a day whose first on-hour lies beyond its step (2.2-6 steps out from off) at its
    first switch on, not at its second (on again for 3-5 hours later in the day): (values, rows of the first
    five start-ups), the values ending four hours into a stretch off."""
    t = np.arange(24 * 40)
    h = t % 24
    hours, second = int(rng.integers(5, 8)), int(rng.integers(3, 6))
    off, step, out = float(rng.uniform(20, 60)), float(rng.uniform(50, 300)), float(rng.uniform(2.2, 6.0))
    on = (((h >= 7) & (h < 7 + hours)) | ((h >= 17) & (h < 17 + second))) & (t >= 24)
    truth = np.where(on, off + np.where(h == 7, out * step, step), off)
    y = truth + rng.normal(0, 1, t.size) * np.where(on, float(rng.uniform(0.2, 1)), float(rng.uniform(0.02, 0.2)))
    n = int(np.flatnonzero(h == (17 + second + 4) % 24)[-2])
    return y[:n + 24], [int(r) for r in np.flatnonzero(on & (h == 7))[:5]]


@pytest.mark.parametrize("name", list(_MODELS))
@pytest.mark.parametrize("way", _WAYS)
def test_a_start_up_value_at_one_of_two_switches_on_a_day_reaches_the_model(name, way):
    # A start-up value that comes at no fewer of its way's switches than those without it is the stream's
    # own from its sixth coming at the latest: the model forecasts as the model fed every value with the
    # first two to five missing.
    for seed in range(3):
        y, lost = _start_ups_at_one_of_two(np.random.default_rng([1833, seed, len(name), len(way)]))
        failures = []
        for k in range(2, 6):
            try:
                # (four switches a day: a call of 50 ends while one holds values at about half its ends)
                _assert_as_fed_every_value_with_missing(name, way, y, lost[:k], lost[-1] + 24, 0.4,
                                                        f"seed {seed} start-ups at {lost[:k]} missing")
                break
            except AssertionError as e:
                failures.append(str(e)[:400])
        else:
            pytest.fail("\n".join(failures))


def _misread_switches(rng):
    """A device on some hours a day whose meter misreads in the hour before a switch on 3-5 days, never two
    days in a row: 2.2-30 steps out, beyond the level it switches to or away from it; (values, their rows)."""
    t = np.arange(24 * 80 + 24)
    start, hours = int(rng.integers(6, 12)), int(rng.integers(4, 10))
    # (a step far beyond the noise: a misread near a step no farther than the bound is a glitch that came
    # back, and a glitch that keeps coming is taken)
    off, step = float(rng.uniform(5, 50)), float(rng.uniform(100, 500)) * float(rng.choice([-1, 1]))
    on = (t % 24 >= start) & (t % 24 < start + hours)
    y = np.where(on, off + step, off) + rng.normal(0, 1, t.size) * np.where(on, float(rng.uniform(0.2, 1)), 0.2)
    days = np.cumsum(rng.integers(2, 20, int(rng.integers(3, 6)))) + 3
    rows = []
    for d in days:
        switch_on = bool(rng.integers(2))
        row = 24 * int(d) + (start - 1 if switch_on else start + hours - 1)
        level, to = (off, off + step) if switch_on else (off + step, off)
        k = float(rng.uniform(2.2, 30))
        y[row] = to + (to - level) * k if rng.integers(2) else level + (level - to) * k
        rows.append(row)
    return y, rows


@pytest.mark.parametrize("name", list(_MODELS))
@pytest.mark.parametrize("way", _WAYS)
def test_a_misread_before_a_few_switches_is_missing_however_often_it_comes(name, way):
    # Values left out of a step are the stream's own only where they come at the steps of their way in a
    # row, as a start-up value does every day: a misread before a few switches is missing every time.
    for seed in range(3):
        y, rows = _misread_switches(np.random.default_rng([1830, seed, len(name), len(way)]))
        _assert_as_fed_every_value_with_missing(name, way, y, rows, rows[-1] + 2, 0.6, f"seed {seed} misreads at {rows}")


def _first_pairs(rng, wild):
    """A seasonal stream of a random level, swing and noise (whole numbers at times, or starting with a
    constant stretch or with a stretch of zeros), whose first two readings, or the first two after an outage
    of 64-300 rows, are a wild pair alike (1e6 twice, 999999 and 1e6, two start-up zeros, ten times the level
    twice) or, not wild, its own: (values, rows of the pair where wild)."""
    t = np.arange(1424)
    level = float(rng.uniform(20, 400))
    # (its change from value to value within a twentieth of the level: on that scale ten times the level
    # lies far)
    y = level + level * float(rng.uniform(0.02, 0.1)) * np.sin(2 * np.pi * t / 24 + float(rng.uniform(0, 6)))
    y += rng.normal(0, level * float(rng.uniform(0.002, 0.01)), t.size)
    shape = int(rng.integers(4))
    if shape == 1:
        y = np.round(y)
    elif shape == 2:
        y[:int(rng.integers(2, 6))] = np.round(y[0])
    elif shape == 3 and not wild:
        y[:int(rng.integers(3, 7))] = 0.0  # (two would be start-up zeros)
    at = 0
    if rng.integers(2):
        at = 300 + int(rng.integers(64, 300))
        y[300:at] = np.nan
    if wild:
        y[at:at + 2] = [(1e6, 1e6), (999999.0, 1e6), (0.0, 0.0), (10 * level, 10 * level),
                        (-1e6, -1e6)][int(rng.integers(5))]
        return y, [at, at + 1]
    return y, []


@pytest.mark.parametrize("name", list(_MODELS))
@pytest.mark.parametrize("way", _WAYS)
def test_two_wild_first_readings_alike_are_one_glitch_and_a_streams_own_first_readings_reach_the_model(name, way):
    # The first two readings alike and far from those after them are judged as one first reading: a glitch
    # of two where they lie far from the two after them on the scale of their change. Ordinary first
    # readings (a constant start, whole numbers, a stretch of zeros) all reach the model.
    for seed in range(8):
        y, wild = _first_pairs(np.random.default_rng([1829, seed, len(name), len(way)]), seed % 2 == 0)
        _assert_as_fed_every_value_with_missing(name, way, y, wild, 300 if wild and wild[0] else 200, 0.8,
                                                f"seed {seed} {y[wild]}")


def _heads_with_missing_rows(rng, wild, meter=False):
    """A seasonal stream of a random level, swing and noise (whole numbers at times, its first readings after
    the head alike at times; or, `meter`, whole units that mostly repeat, moving one unit at 2-5 % of the
    rows and within the first readings after the head) whose first reading, or the first after an outage of 64-300 rows, is wild (one or a pair alike:
    1e6, 999999, a start-up 0, ten times the level) or its own, with one to three missing rows among the
    eight after it: (values, rows of the wild readings)."""
    t = np.arange(1424)
    level = float(rng.uniform(20, 400))
    # (its change from value to value within a twentieth of the level, over readings alike too: on that scale
    # a start-up 0 and ten times the level lie far)
    y = level + level * float(rng.uniform(0.02, 0.05)) * np.sin(2 * np.pi * t / 24 + float(rng.uniform(0, 6)))
    y += rng.normal(0, level * float(rng.uniform(0.002, 0.005)), t.size)
    if meter:
        # (at 50 or more: a start-up 0 lies beyond twenty of its changes)
        drift = float(rng.choice([-1.0, 1.0]))
        y = np.round(max(level, 50.0)) + np.cumsum(rng.random(t.size) < rng.uniform(0.02, 0.05)) * drift
    elif rng.integers(2):
        y = np.round(y)
    at = 0
    if rng.integers(2):
        at = 300 + int(rng.integers(64, 300))
        y[300:at] = np.nan
    lead = 1 + int(rng.integers(2)) if wild else 0
    alike = int(rng.integers(3))
    y[at + lead:at + lead + alike] = y[at + lead]
    if wild:
        y[at:at + lead] = [1e6, 999999.0, 0.0, 10 * level][int(rng.integers(4))]
    gaps = at + 1 + rng.choice(8, int(rng.integers(1, 4)), replace=False)
    gaps = gaps[gaps >= at + lead]
    y[gaps] = np.nan
    if meter:
        # (a unit's move within the first four readings after the head: readings alike for longer tell
        # nothing of a first reading, which is then judged as any)
        after = at + lead + np.flatnonzero(np.isfinite(y[at + lead:]))
        y[after[alike + int(rng.integers(1, 4))]:] += drift
    return y, list(range(at, at + lead))


@pytest.mark.parametrize("name", list(_MODELS))
@pytest.mark.parametrize("way", _WAYS)
def test_missing_rows_among_the_first_readings_tell_nothing(name, way):
    # A first reading waits across a missing row for the readings that judge it: a wild one (or a wild pair)
    # is missing wherever rows are missing among the readings after it, on values that mostly repeat too
    # (where readings among the values before an outage wait no longer), and a stream's own first readings
    # all reach the model.
    for seed in range(14):
        y, wild = _heads_with_missing_rows(np.random.default_rng([1832, seed, len(name), len(way)]), seed % 3 > 0,
                                           meter=seed >= 10)
        _assert_as_fed_every_value_with_missing(name, way, y, wild, 300 if wild and wild[0] else 200, 0.8,
                                                f"seed {seed} {y[wild[0] if wild else 0:][:10]}")


@pytest.mark.parametrize("name", list(_MODELS))
def test_readings_in_bursts_after_outages_reach_the_model_by_the_next_row(name):
    # A meter that wakes every 70-90 rows and sends three readings, its first resent (two alike) or its last
    # two alike: a first pair alike and the reading after them wait no longer than the missing row after
    # them, judged as any by the values before the outage, so from that row on the model forecasts as the
    # model fed every value.
    for seed, alike in enumerate((0, 1, 0, 1)):
        rng = np.random.default_rng([1831, seed, len(name)])
        y = list(100 + rng.normal(0, 1, 200))
        ends = []
        while len(y) < 3000:
            y += [np.nan] * int(rng.integers(70, 90))
            burst = list(100 + 20 * np.sin(2 * np.pi * len(y) / 1000) + rng.normal(0, 1, 3))
            burst[alike + 1] = burst[alike]
            y += burst
            ends.append(len(y) + 1)  # (values fed, the missing row after the burst included)
        y = np.asarray(y + [np.nan] * 25)
        n = len(y) - 24
        got = forecasts_where_none_held(_MODELS[name](24), y, "one per call", n, ends)
        ref = forecasts_where_none_held(_MODELS[name](24), y, "one per call", n, ends, every_value=True)
        assert got.keys() == ref.keys() and len(got) == len(ends)
        for c in sorted(got):
            np.testing.assert_array_equal(got[c], ref[c], err_msg=f"seed {seed} at {c}")


def _meter_in_bursts(rng):
    """A meter of whole units that mostly repeat (a level of 5-500 that moves one unit at 2-5 % of the rows:
    most changes 0, no scale to read) that wakes after outages of 64-300 rows and sends three readings, shaped
    a,a,b / a,b,b / a,a,a / a,b,c (b one unit from a) at the level it drifted to: (values, values fed at the
    missing row after each burst)."""
    level = float(rng.integers(5, 500))
    drift = level + np.cumsum(rng.random(4000) < rng.uniform(0.02, 0.05)) * rng.choice([-1.0, 1.0])
    y, ends = list(drift[:300]), []
    while len(y) < 2500:
        y += [np.nan] * int(rng.integers(64, 301))
        a, d = float(drift[len(y)]), float(rng.choice([-1.0, 1.0]))
        y += [[a, a, a + d], [a, a + d, a + d], [a, a, a], [a, a + d, a + 2 * d]][int(rng.integers(4))]
        ends.append(len(y) + 1)
    return np.asarray(y + [np.nan] * 25), ends


@pytest.mark.parametrize("name", list(_MODELS))
def test_bursts_after_outages_on_values_that_mostly_repeat_reach_the_model_by_the_next_row(name):
    # Where no scale was read (values that mostly repeat), a first pair alike and the reading after them, or a
    # first reading and a pair alike after it, wait no longer than the missing row after them where they lie
    # among the values before the outage: from that row on the model forecasts as the model fed every value.
    for seed in range(4):
        y, ends = _meter_in_bursts(np.random.default_rng([1833, seed, len(name)]))
        n = len(y) - 24
        got = forecasts_where_none_held(_MODELS[name](24), y, "one per call", n, ends)
        ref = forecasts_where_none_held(_MODELS[name](24), y, "one per call", n, ends, every_value=True)
        assert got.keys() == ref.keys() and len(got) == len(ends), f"seed {seed}: held at {set(ends) - set(got)}"
        for c in sorted(got):
            np.testing.assert_array_equal(got[c], ref[c], err_msg=f"seed {seed} at {c}")


@pytest.mark.parametrize("name", list(_MODELS))
def test_a_model_saved_while_a_first_reading_waits_goes_on_as_one_never_saved(name):
    # A first reading before readings alike waits with them for one that differs: pickled after any of
    # them, the model goes on to the last digit.
    rng = np.random.default_rng(1828)
    t = np.arange(400)
    day = 50 + 8 * np.sin(2 * np.pi * t / 24) + rng.normal(0, 1, t.size)
    demand = np.where(rng.random(t.size) < 0.3, rng.integers(1, 9, t.size), 0).astype(float)
    for y in (np.r_[3.0, np.zeros(9), demand[10:]], np.r_[7.0, [5.0] * 6, np.round(day[7:])], np.r_[1e6, [50.0] * 4, day[5:]]):
        never = _MODELS[name](24)
        for s in range(300):
            never.update_model(s, float(y[s]))
        want = np.asarray(never.forecast_at_many([float(k) for k in range(300, 324)]))
        for at in range(1, 12):
            model = _MODELS[name](24)
            for s in range(300):
                model.update_model(s, float(y[s]))
                if s + 1 == at:
                    model = pickle.loads(pickle.dumps(model))
            np.testing.assert_array_equal(model.forecast_at_many([float(k) for k in range(300, 324)]), want,
                                          err_msg=f"{y[:3]} pickled after {at}")
