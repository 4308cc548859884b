"""A glitch beside an event (a plateau's edge, a step, a counter's reset) is missing and no more.

Each value out of line is judged against what was held before it: a glitch that comes as the first,
second or third value of a new level, or just before it, is missing, while the values of the level
reach the model once the next values follow them; a run of missing values after a glitch tells nothing
about it, so it stays missing however long the gap. From two values after the event and the glitch on,
a model forecasts as the same model fed every value but the glitch through the engine's updatable
detector (which gives its model each value unjudged).
"""

import numpy as np
import pytest

# (the streams and the feeds of the tests of values that follow)
from . import test_forecaster_values_that_follow as _follow

_MODELS, _WAYS, _run, _stream = _follow._MODELS, _follow._WAYS, _follow._run, _follow._stream

_GLITCHES = {
    "999999": lambda v: 999999.0,
    "-999999": lambda v: -999999.0,
    "1e200": lambda v: 1e200,
    "x10": lambda v: 10.0 * v,
    "x1000": lambda v: 1000.0 * v,
}


def _cases(count=24, seed=1172):
    rng = np.random.default_rng(seed)
    kinds = ("plateau", "step", "counter")
    names, glitches = tuple(_MODELS), tuple(_GLITCHES)
    return [(kinds[k % 3], names[int(rng.integers(len(names)))], _WAYS[k % 2], glitches[k % len(glitches)],
             int(rng.integers(-2, 4)), int(rng.integers(1 << 30))) for k in range(count)]


def _compare(name, way, y, clean, truth, season, events, first, marks):
    n = len(y) - 48
    settled = np.ones(n + 1, bool)
    for e, span in events:
        settled[e:e + span + 2] = False
    for g in marks:
        settled[g:g + 3] = False
    size = {"one per call": 1, "calls of 50": 50}[way]
    checks = [c for c in range(first, n + 1) if settled[c] and (c % size == 0 or c == n)]
    if size == 1:
        checks = checks[::7]
    got = _run(_MODELS[name](season), y, truth, way, n, checks)
    ref = _run(_MODELS[name](season), clean, truth, way, n, checks, every_value=True)
    assert got.keys() == ref.keys() and got
    for c in sorted(got):
        if np.isnan(ref[c]):
            assert np.isnan(got[c]), (c, got[c])
        else:
            assert got[c] <= 1.05 * ref[c] + 0.01, (c, got[c], ref[c])


@pytest.mark.parametrize("kind, name, way, glitch, offset, seed", _cases())
def test_a_glitch_beside_an_event_is_missing_and_the_event_reaches_the_model(kind, name, way, glitch, offset, seed):
    rng = np.random.default_rng(seed)
    y, truth, season, events, first = _stream(kind, rng)
    if kind == "plateau" and name == "hws detected" and season == 168:
        name = "hws given"  # (a weekly season is detected from more weeks than these)
    y, clean = y.copy(), y.copy()
    # one glitch (glitches that keep coming beside each day's edge are the stream's own)
    later = [e for e, _ in events if e > first]
    g = later[int(rng.integers(len(later)))] + offset
    bad = _GLITCHES[glitch](y[g])
    far = 100 * np.max(np.abs(np.diff(y)))
    if min(abs(bad - y[g - 1]), abs(bad - y[g + 1])) <= far:
        # (x10 of a value near 0, or within what the stream's own steps reach, lies in line with
        # the values: no glitch; x10 of a value beyond them is)
        bad = _GLITCHES[glitch](far)
    y[g] = bad
    clean[g] = np.nan
    _compare(name, way, y, clean, truth, season, events, first, [g])


@pytest.mark.parametrize("gap", [63, 64, 65, 150])
@pytest.mark.parametrize("name, way", [("hws given", "one per call"), ("bats(120)", "one per call"),
                                       ("auto(48)", "calls of 50"), ("arima()", "calls of 50")])
def test_a_glitch_followed_by_a_long_gap_stays_missing(name, way, gap):
    rng = np.random.default_rng(gap)
    t = np.arange(1548)
    truth = 50 + 10 * np.sin(2 * np.pi * t / 24)
    y = truth + rng.normal(0, 1, t.size)
    at = int(rng.integers(600, 800))
    y[at + 1:at + 1 + gap] = np.nan
    clean = y.copy()
    y[at] = 999999.0
    clean[at] = np.nan
    _compare(name, way, y, clean, truth, 24, [(at, gap + 1)], 200, [])
