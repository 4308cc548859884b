"""A far step reached through a slowly ringing settle: every value of the settle reaches an online model.

Hourly values with a daily swing step by 30-10 000 deviations and ring on the way to the new level
(y = level + d (1 + amp cos(w k) dec^k), amp 0.2-0.8, w 0.5-3, dec 0.5-0.85): each value of the settle
lies far out of line from the values before it, but the values after it follow it, so none is a glitch.
One or two glitches inside the settle (right after the step's first value, within it, or before a run
of missing rows) are. So each model, fed through `update_model`, forecasts as the same model fed every
value through the engine's updatable detector (which gives its model each value unjudged) with the
glitches given as missing values: to the last digit fed one value per call or in one call, within 5 % +
0.01 in calls of 50. So too for a glitch beyond every value of the settle before it, on either side,
after a far step (5-1 000 bounds) that settles at once, overshoots or rings: at its 2nd-6th value, just
after the settle or at one of the first readings after a long outage that follows it.
"""

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._online_models import assert_as_fed_every_value, forecasts_where_none_held

_MODELS = {
    "hws given": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "bats(120)": lambda: forecasters.bats(training_sample_size=120),
    "auto(48)": lambda: forecasters.auto(min_training_data=48),
}
_WAYS = ("one per call", "calls of 50", "one call")


def _stream(rng, gaps):
    """(values, rows that are glitches, the step's row, what it is); gaps: missing rows may follow the
    glitches."""
    n, at = 1300, int(rng.integers(700, 900))
    t = np.arange(n + 24)
    sigma = float(10 ** rng.uniform(-1, 0.5))
    level, swing = float(rng.uniform(20, 500)), float(rng.uniform(0, 8)) * sigma
    d = float(rng.choice([-1, 1])) * sigma * float(10 ** rng.uniform(np.log10(30), 4))
    amp, w, dec = float(rng.uniform(0.2, 0.8)), float(rng.uniform(0.5, 3)), float(rng.uniform(0.5, 0.85))
    k = np.clip(t - at, 0, None)
    y = level + swing * np.sin(2 * np.pi * t / 24) + rng.normal(0, sigma, t.size)
    y += np.where(t >= at, d * (1 + amp * np.cos(w * k) * dec ** k), 0.0)
    count = int(rng.integers(0, 3))
    first = at + int(rng.integers(1, 13))
    glitches = list(range(first, first + count))
    for r in glitches:
        to = level + d
        g = float(rng.choice([999999.0, -999999.0, 1e6 * max(abs(to), 1.0), 1e4 * to]))
        if abs(g - to) < 100 * abs(d):
            g = to + float(rng.choice([-1, 1])) * 1e3 * abs(d)
        y[r] = g
    if count and rng.integers(2) and gaps:
        # missing rows after the glitches (fewer than a first value and glitches right after it wait
        # through)
        dark = int(rng.integers(10, 60 if first == at + 1 else 200))
        y[first + count:first + count + dark] = np.nan
        if count == 2 and first == at + 1 and y[first] == y[first + 1]:
            y[first + 1] = 2 * to - y[first]  # (two alike would be a level of two: see the screen's test)
    what = f"step {d / sigma:.0f} sigma {sigma:.3g} amp {amp:.2f} w {w:.2f} dec {dec:.2f} glitches {glitches}"
    return y, glitches, at, what


def _as_fed_every_value(name, way, y, glitches, at, what, first=0):
    """The model fed y through its judgement forecasts as the one fed every value with the glitches missing,
    checked at the values fed from the step's on (fed one per call: every third from `first`)."""
    n = len(y) - 24
    size = {"one per call": 1, "calls of 50": 50, "one call": n}[way]
    checks = [n] if way == "one call" else [c for c in range(first if size == 1 else 0, n + 1, size if size > 1 else 3)
                                            if c >= at]
    given = y.copy()
    given[glitches] = np.nan
    got = forecasts_where_none_held(_MODELS[name](), y, way, n, checks)
    ref = forecasts_where_none_held(_MODELS[name](), given, way, n, checks, every_value=True)
    assert got.keys() <= ref.keys() and len(got) >= 0.8 * len(checks), what
    for c in sorted(got):
        assert_as_fed_every_value(got[c], ref[c], size, f"{what} {c}")


def _cases(count=24, seed=4141):
    rng = np.random.default_rng(seed)
    names = tuple(_MODELS)
    return [pytest.param(names[k % len(names)], _WAYS[(k // len(names)) % 3], int(rng.integers(1 << 30)),
                         id=f"{names[k % len(names)]}-{_WAYS[(k // len(names)) % 3]}-{k}") for k in range(count)]


@pytest.mark.parametrize("name, way, seed", _cases())
def test_every_value_of_a_ringing_settle_reaches_the_model(name, way, seed):
    rng = np.random.default_rng(seed)
    # (the model fed every value in calls of 50 is no reference over a run of missing rows: hws runs
    # off there)
    y, glitches, at, what = _stream(rng, gaps=way != "calls of 50")
    # from the step's first value on, where the settle's values and the glitches are judged
    _as_fed_every_value(name, way, y, glitches, at, what, first=at)


def _largest_read(y, within=600):
    """The largest bound any read of the screen's scale can give over the latest `within` values of y
    (missing rows aside): over every 32 changes in a row, 100 median and 30 high (80 %) changes."""
    v = y[np.isfinite(y)][-within:]
    c = np.abs(np.diff(v))
    w = np.sort(np.lib.stride_tricks.sliding_window_view(c, 32), axis=1)
    return float(np.max(np.maximum(100 * w[:, 15], 30 * w[:, 24]))) if len(w) else 0.0


def _glitch_stream(rng, gaps):
    """(values, the glitch's row, the step's row, what it is): a level 20-100 deviations off zero, a far
    step of 5-1 000 bounds (the bound read off the changes before it) that settles at once, overshoots
    or rings, and a glitch beyond the settle's own values (the value before the step, the step's values,
    those after it and their lines carried on): on the step's side 1.5-10 times the new level, 2-10
    bounds beyond or 999999, or as far across the values before, two bounds past at least (the largest
    bound any read of the values before it can give); at the step's 2nd-6th value, just after the
    settle or (gaps) at the 1st-4th reading after a long outage that follows the settle."""
    n, at = 1300, int(rng.integers(700, 900))
    t = np.arange(n + 24)
    sigma = float(10 ** rng.uniform(-1, 0.5))
    sign = float(rng.choice([-1, 1]))
    level, swing = float(rng.uniform(20, 100)) * sigma, float(rng.uniform(0, 8)) * sigma
    y = level + swing * np.sin(2 * np.pi * t / 24) + rng.normal(0, sigma, t.size)
    change = np.sort(np.abs(np.diff(y[:at])))
    bound = max(100 * change[change.size // 2], 30 * change[change.size * 4 // 5])
    d = sign * bound * float(10 ** rng.uniform(np.log10(5), 3))
    k = np.clip(t - at, 0, None)
    kind = ("at once", "overshoot", "ring")[int(rng.integers(3))]
    amp, w, dec = float(rng.uniform(0.2, 0.8)), float(rng.uniform(0.5, 3)), float(rng.uniform(0.5, 0.85))
    if kind == "ring":
        shape = amp * np.cos(w * k) * dec ** k
        what = f"ring amp {amp:.2f} w {w:.2f} dec {dec:.2f}"
    elif kind == "overshoot":
        o1, o2 = float(rng.uniform(0.1, 0.6)), float(rng.uniform(0, 0.3))
        shape = np.where(k == 0, o1, np.where(k == 1, o2, 0.0))
        what = f"overshoot {o1:.2f} {o2:.2f}"
    else:
        shape, what = 0.0 * k, "at once"
    y += np.where(t >= at, d * (1 + shape), 0.0)
    end = 2
    while kind == "ring" and amp * abs(d) * dec ** end > 0.5 * bound:
        end += 1
    where = ("step", "settle", "outage" if gaps else "settle")[int(rng.integers(3))]
    if where == "outage":
        # (the settled values from 3 past the settle's end, then 64-600 missing rows (values still held
        # when an outage starts wait through it, and go out as missing where it is longer than they can))
        start = at + end + int(rng.integers(3, 7))
        dark = int(rng.integers(64, min(600, n - 200 - start)))  # (200 values after it at least)
        y[start:start + dark] = np.nan
        g = start + dark + int(rng.integers(0, 4))
        what += f" outage {dark} from +{start - at}"
    else:
        g = at + (int(rng.integers(1, 6)) if where == "step" else end + int(rng.integers(0, 3)))
    seen = y[at - 1:g][np.isfinite(y[at - 1:g])]
    lines = 2 * seen[1:] - seen[:-1]
    reach = max(np.max(sign * seen), np.max(sign * lines))
    back = max(np.max(-sign * seen), np.max(-sign * lines))
    most = max(bound, _largest_read(y[:g]))
    pick, times = int(rng.integers(3)), float(rng.uniform(2, 10))
    v = [sign * 999999.0, float(rng.uniform(1.5, 10)) * (level + d), sign * (reach + times * most)][pick]
    if sign * v < reach + 2 * most:
        v = 10 * (level + d)
    if sign * v < reach + 2 * most:
        v = sign * (reach + times * most)
    if rng.integers(3) == 0:
        # (across the values before, as far beyond where the values came from)
        v = -sign * (back + (max(999999.0 - back, 2 * most) if pick == 0 else times * most))
    y[g] = v
    return y, g, at, f"{what} step {d / bound:.0f} bounds sigma {sigma:.3g} glitch {v:.6g} at +{g - at}"


@pytest.mark.parametrize("name, way, seed", _cases(count=60, seed=5353))
def test_a_glitch_beyond_an_overshooting_settle_is_missing_to_the_model(name, way, seed):
    rng = np.random.default_rng(seed)
    # (the model fed every value in calls of 50 is no reference over a run of missing rows)
    y, g, at, what = _glitch_stream(rng, gaps=way != "calls of 50")
    _as_fed_every_value(name, way, y, [g], at, what)
