"""The season a series shows does not depend on how its values were cut into calls.

Holt-Winters with its season detected tries for a season at growing sizes when fed one value per call (16, 32,
..., 256, 512 values) and at the end of each call otherwise: every try judges the values it has seen by the
same rule. A slow cycle is not a season: statsmodels' monthly el Nino sea temperatures fed one value per call
showed a season of 24 from the try at 256 values until 512 (the next year forecast at MASE 0.36 at 480 months
against 0.19 at 12), where one call and calls of 50 showed 12. On its first 208 to 271 months the sea warmed and
cooled about every other year, and the longer profile's test counted months that are mostly the month before as
independent values (1e-9 where 3e-4 to 1e-2 is left once that is taken out).

The cases: el Nino cut at 264 to 480 months; generated years of 12 months beside a slow cycle whose every
turn lasts 30 to 60 months, its amplitude drifting, with autocorrelated noise; and profiles with two peaks a
season (a day of 24 hours, a week of 168, a year of 12) where the picker finds the half first, at sizes every
feed's last try can show them at. Fed in one call, in calls of 50 and one value per call, each shows the season
its values have.
"""

import re

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._season_feeds import fed

FEEDS = ["one call", "calls of 50", "one value per call"]


def _season(model):
    found = re.findall(r"season[s]?=\[?(-?\d+)", str(model))
    return int(found[-1]) if found else None


def _fed_season(y, feed):
    model = forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
    return _season(fed(model, y, {"one call": None, "calls of 50": 50}.get(feed, feed)))


@pytest.fixture(scope="module")
def elnino():
    datasets = pytest.importorskip("statsmodels.datasets")
    return datasets.elnino.load_pandas().data.drop(columns=["YEAR"]).to_numpy(dtype=float).ravel()


def _turns(rng, n):
    # Turns of the slow cycle of 30 to 60 months each, drawn again where they hold the pace of a season that
    # the year divides (the cycle's start never drifts half a turn from that pace over the values): such values
    # show that season.
    while True:
        turns = [int(rng.integers(30, 61))]
        while sum(turns) < n:
            turns.append(int(rng.integers(30, 61)))
        starts = np.cumsum([0] + turns[:-1])
        if all(_arc(starts % p, p) >= p / 2 for p in (24, 36, 48, 60)):
            return turns


def _arc(points, period):
    # The shortest arc of a circle of the period that holds all the points.
    x = np.sort(points)
    return period - np.max(np.diff(np.r_[x, x[0] + period]))


def _slow_cycle(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(260, 600))
    t = np.arange(n)
    a = rng.uniform(1, 2)
    year = a * (np.cos(2 * np.pi * t / 12 + rng.uniform(0, 6))
                + rng.uniform(0, 0.4) * np.cos(4 * np.pi * t / 12 + rng.uniform(0, 6)))
    phase = rng.uniform(0, 6) + np.cumsum(np.concatenate([np.full(k, 2 * np.pi / k) for k in _turns(rng, n)]))[:n]
    # Its swing drifts at random between a quarter and three quarters of the year's.
    drift = np.cumsum(rng.normal(0, 0.05, n))
    swing = a * (0.5 + 0.25 * np.sin(drift + rng.uniform(0, 6)))
    phi, e = rng.uniform(0.3, 0.8), rng.normal(0, a * rng.uniform(0.1, 0.4), n)
    noise = np.zeros(n)
    for i in range(n):
        noise[i] = (phi * noise[i - 1] if i else 0.0) + e[i]
    return 25 + year + swing * np.sin(phase) + noise


def _bump(t, season, at, width):
    d = np.abs(t % season - at)
    return np.exp(-(np.minimum(d, season - d) / width) ** 2)


def _two_peaks(kind, gaps, seed):
    rng = np.random.default_rng(seed)
    m, n = {"daily": (24, 1100), "weekly": (168, 2100), "monthly": (12, 200)}[kind]
    if kind == "daily":
        c1 = rng.uniform(0, 24)
        c2, w = c1 + rng.uniform(9, 15), rng.uniform(1.2, 3.0, 2)
    elif kind == "weekly":
        d1 = int(rng.integers(0, 7))
        c1 = 24 * d1 + rng.uniform(8, 16)
        c2, w = 24 * ((d1 + int(rng.integers(2, 5))) % 7) + rng.uniform(8, 16), rng.uniform(4, 10, 2)
    else:
        c1 = rng.uniform(0, 12)
        c2, w = c1 + rng.uniform(5, 7), rng.uniform(0.7, 1.5, 2)
    level = rng.uniform(50, 500)
    a = level * rng.uniform(0.2, 0.5, 2)
    t = np.arange(n)
    y = level + a[0] * _bump(t, m, c1, w[0]) + a[1] * _bump(t, m, c2 % m, w[1])
    y += rng.normal(0, (y.max() - y.min()) * rng.uniform(0.01, 0.1), n)
    if gaps:
        y[rng.choice(n, max(1, int(n * rng.uniform(0.001, 0.05))), replace=False)] = np.nan
    return m, y


@pytest.mark.parametrize("feed", FEEDS)
def test_el_nino_shows_its_year_however_fed(elnino, feed):
    shown = {n: _fed_season(elnino[:n], feed) for n in (264, 300, 360, 420, 480)}
    assert set(shown.values()) == {12}, shown


@pytest.mark.parametrize("feed", FEEDS)
def test_a_year_beside_a_slow_cycle_keeps_its_season_however_fed(feed):
    shown = {seed: _fed_season(_slow_cycle(4400 + seed), feed) for seed in range(12)}
    assert set(shown.values()) == {12}, shown


@pytest.mark.parametrize("feed", FEEDS)
@pytest.mark.parametrize("kind, gaps, seed", [("daily", False, 1), ("daily", True, 2), ("weekly", False, 3),
                                              ("weekly", True, 4), ("monthly", False, 5), ("monthly", True, 6)])
def test_two_peaks_a_season_show_the_whole_season_however_fed(kind, gaps, seed, feed):
    m, y = _two_peaks(kind, gaps, 7700 + seed)
    assert _fed_season(y, feed) == m
