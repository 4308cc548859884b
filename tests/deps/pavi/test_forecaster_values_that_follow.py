"""Values far out of line that the next values follow are the stream's own: every one reaches the model.

A glitch is a value (or two in a row) far out of line after which the values come back to where they
were; only those reach an online model as missing values. A plateau that comes and goes every season
(a nightly batch job, a device on some hours a day), a counter that resets, a fast ramp after a calm
stretch and a step of any size are followed by the values after them: such values are held until the
next ones tell which they are, then given to the model in order, so from two values after each event on
a model forecasts as the same model fed every value through the engine's updatable detector (which gives
its model each value unjudged), and exactly so wherever no call ends while a value is held.
"""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._online_models import fed_in_steps, without_call_part

_MODELS = {
    "hws given": lambda s: forecasters.hws(samples_per_season=s, initial_training_seasons=2),
    "hws detected": lambda s: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "arima()": lambda s: forecasters.arima(),
    "arma()": lambda s: forecasters.arma(),
    "bats(120)": lambda s: forecasters.bats(training_sample_size=120),
    "auto(48)": lambda s: forecasters.auto(min_training_data=48),
}
_WAYS = ("one per call", "calls of 50", "one call")


def _stream(kind, rng):
    """(values, noiseless truth, season, the events: (first value, values it spans), values scored from)."""
    if kind == "plateau":
        season = int(rng.choice([24, 168]))
        width, edge = int(rng.integers(3, 13)), int(rng.integers(1, 4))
        noise, base = 0.3, 3.0
        height = noise * float(10 ** rng.uniform(2, 4))
        n = 6 * season if season == 168 else 1500
        t = np.arange(n + 48)
        # (the stream starts where the values are quiet: a value or two of a plateau's end before them
        # would be a glitch)
        phase = (t + width + 2 * edge - 1 + int(rng.integers(season - width - 2 * edge + 2))) % season
        # up over `edge` values, `width` values at the top, down over `edge` values
        rise = np.clip((phase + 1) / edge, 0, 1)
        fall = np.clip((width + 2 * edge - 1 - phase) / edge, 0, 1)
        truth = base + height * np.minimum(rise, fall) * (phase < width + 2 * edge - 1)
        y = truth + rng.normal(0, noise, t.size)
        starts = np.flatnonzero(np.abs(np.diff(truth)) > 0.5 * height / edge) + 1
        events = [(int(s), edge) for s in starts]
        return y, truth, season, events, 4 * season if season == 24 else 2 * season + 50
    if kind == "counter":
        n = 1800
        inc = rng.poisson(10, n + 48).astype(float)
        resets = np.cumsum(rng.integers(450, 700, 4))
        total = np.zeros(n + 48)
        acc = 0.0
        for i in range(n + 48):
            if i in resets:
                acc = 0.0
            acc += inc[i]
            total[i] = acc
        return total, total, 24, [(int(r), 1) for r in resets if r < n], 200
    if kind == "ramp":
        n, at, length = 1600, int(rng.integers(700, 1000)), int(rng.integers(20, 80))
        slope = 0.05 * float(rng.uniform(50, 500))
        t = np.arange(n + 48)
        truth = 10.0 + slope * np.clip(t - at + 1, 0, length)
        return truth + rng.normal(0, 0.05, t.size), truth, 24, [(at, 1), (at + length, 1)], 200
    n, at = 1600, int(rng.integers(700, 1000))
    size = float(10 ** rng.uniform(np.log10(30), 4))
    t = np.arange(n + 48)
    truth = 40.0 + size * (t >= at)
    return truth + rng.normal(0, 1.0, t.size), truth, 24, [(at, 1)], 200


def _run(model, y, truth, way, n, checks, every_value=False):
    """Feeds y[:n] one value per call, in calls of 50 or in one call (every_value: through the detector
    that trains its model on every value as it is) and gives, at each check (values fed), the mean
    absolute error of the next 24 forecasts against the truth."""
    want = set(checks)
    out = {}
    for e in fed_in_steps(model, y, way, n, every_value):
        if e in want:
            f = np.asarray(model.forecast_at_many([float(k) for k in range(e, e + 24)]), float)
            out[e] = float(np.mean(np.abs(f - truth[e:e + 24])))
    return out


def _cases(count=14, seed=172):
    rng = np.random.default_rng(seed)
    kinds = ("plateau", "plateau", "counter", "ramp", "step")
    names = tuple(_MODELS)
    return [(kinds[k % len(kinds)], names[int(rng.integers(len(names)))], _WAYS[k % 3], int(rng.integers(1 << 30)))
            for k in range(count)]


@pytest.mark.parametrize("kind, name, way, seed", _cases())
def test_values_the_next_ones_follow_reach_the_model_as_every_value_does(kind, name, way, seed):
    rng = np.random.default_rng(seed)
    y, truth, season, events, first = _stream(kind, rng)
    n = len(y) - 48
    if kind == "plateau" and name == "hws detected" and season == 168:
        name = "hws given"  # (a weekly season is detected from more weeks than these)
    # two values after each event on (after its last value where it spans several)
    settled = np.ones(n + 1, bool)
    for e, span in events:
        settled[e:e + span + 2] = False
    if way == "one call":
        n = int(np.flatnonzero(settled)[-1])
    size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
    checks = [c for c in range(first, n + 1) if settled[c] and (c % size == 0 or c == n)]
    if size == 1:
        checks = checks[::7]
    got = _run(_MODELS[name](season), y, truth, way, n, checks)
    ref = _run(_MODELS[name](season), y, truth, way, n, checks, every_value=True)
    assert got.keys() == ref.keys() and got
    for c in sorted(got):
        # exactly where no call ended while a value was held before c
        crossed = any(e <= b < e + span + 2 for e, span in events for b in range(size, c, size))
        if np.isnan(ref[c]):
            assert np.isnan(got[c]), (c, got[c])  # (no forecast before the first fit)
        elif size > 1 and not crossed:
            assert got[c] == ref[c], (c, got[c], ref[c])
        else:
            assert got[c] <= 1.05 * ref[c] + 0.01, (c, got[c], ref[c])


def _as_version_12(ints, reals, count):
    """A state's fields as version 12 laid them out: the times of the `count` values held, and the
    first reading held, the missing rows since the last value and the reads of the scale (version
    14), left out."""
    i = np.frombuffer(ints, dtype=np.int64)
    r = np.frombuffer(reals, dtype=np.float64)
    end = len(i) - count  # (after the count of values held)
    reads, outs, n = int(i[end - 6]), int(i[end - 4]), int(i[end - 3])
    at = len(r) - count - n - 1 - 2 * outs - 1 - reads
    # (and the first readings out of line counted apart, version 15, and each glitch's size, version
    # 16: the glitches' times alone; the swing of the first values after the reads, version 16, left out)
    # (the glitches' entries: a whole time and a size >= 0; not the first readings' (times below 0), nor
    # those of the values left out of a step (sizes below 0) or of the steps with none left out (times
    # and a quarter))
    pairs = r[at + reads + 1:at + reads + 1 + 2 * outs].reshape(-1, 2)
    kept = pairs[(pairs[:, 0] >= 0) & (pairs[:, 0] == np.floor(pairs[:, 0])) & (pairs[:, 1] >= 0), 0]
    head = i[:end].copy()
    head[end - 4] = len(kept)
    r = np.r_[r[:at + reads], kept, r[at + reads + 1 + 2 * outs:]]
    return np.r_[head[:end - 9], head[end - 5:]].tobytes(), np.r_[r[:at], r[at + reads:]].tobytes()


@pytest.mark.parametrize("name", ["hws given", "arima()", "bats(120)", "auto(48)"])
def test_values_held_at_a_save_go_on_to_the_last_digit(name):
    # Pickled while one or two values out of line are held (a plateau's first values, a glitch), the
    # copy goes on exactly as the model never pickled; a state of version 12 (no times held: what it
    # held had reached the model as missing values) loads holding nothing.
    from quilta_ts_libs._native import engine_forecast as ef

    rng = np.random.default_rng(len(name))
    n = 700
    t = np.arange(n + 24)
    truth = np.where(t % 24 < 5, 90.0, 3.0)
    y = truth + rng.normal(0, 0.3, t.size)
    y[400] = 999999.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = _MODELS[name](24)
        model.update_model(list(range(300)), y[:300].tolist())
        for at in (312, 361, 400):  # a plateau's first value given, the second of the next; a glitch
            while model._j_fm.getLastTimeUpdated() < at:
                k = model._j_fm.getLastTimeUpdated() + 1
                model.update_model(k, float(y[k]))
            kind, _, ints, reals, children = model._j_fm.__getstate__()
            held = np.frombuffer(ints, dtype=np.int64)
            assert held[-1] == at  # (the state ends in the times of the values held)
            # Version 12 kept the values it held without their times (it had given them as missing
            # values): such a state loads holding nothing.
            count = 1 if held[-2] == 1 else 2
            assert held[-1 - count] == count
            v12 = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
            v12.__setstate__((kind, 12, *_as_version_12(ints, reals, count), without_call_part(children)))
            assert np.frombuffer(v12.__getstate__()[2], dtype=np.int64)[-1] == 0
            copy = pickle.loads(pickle.dumps(model))
            for m in (model, copy):
                for k in range(at + 1, at + 30):
                    m.update_model(k, float(y[k]))
            ahead = [float(k) for k in range(at + 30, at + 54)]
            np.testing.assert_array_equal(copy.forecast_at_many(ahead), model.forecast_at_many(ahead))
            model = copy
        for k in range(430, n):
            model.update_model(k, float(y[k]))
    kind, version, ints, reals, children = model._j_fm.__getstate__()
    i = np.frombuffer(ints, dtype=np.int64)
    assert version == 17 and i[-1] == 0  # nothing held
    old = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
    old.__setstate__((kind, 12, *_as_version_12(ints, reals, 0), without_call_part(children)))
    ahead = [float(k) for k in range(n, n + 24)]
    assert [old.forecastAt(a) for a in ahead] == [model._j_fm.forecastAt(a) for a in ahead]
