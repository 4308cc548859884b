"""A season with two peaks is detected whole, never as its half.

A daily load with a morning and an evening peak, a week with two busy days or a year with two high seasons puts
most of its power at the second harmonic: the period picker lists the half first (12 before 24 for the day, 84
for the week, 6 for the year), and sometimes not the whole at all. Holt-Winters with its season detected took
the half and forecast both peaks as their average, 13-75 off where Holt-Winters given the season was 0.1-2.7
off. The season a season divides whose profile explains the values clearly better (the test that already keeps
a longer season over a shorter one dividing it, made upward) is the values' season.

The cases: two peaks of varied heights and widths 9-15 hours apart on hourly values (with the day's own wave
beside them), two busy days 2-4 days apart on hourly values, two high seasons 5-7 months apart on monthly
values; noise 1-10 % of the swing; complete, 0.1-5 % missing at random, and (daily) through outages that recur;
one call and calls of 50. Holt-Winters with its season detected and the selection take the season the values
have and forecast within 1.2 x Holt-Winters given it plus the noise; sine profiles keep their seasons.
"""


import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._season_feeds import fed, next_error, season_shown

SEASONS = {"daily": 24, "weekly": 168, "monthly": 12}


def _bump(t, season, at, width):
    d = np.abs(t % season - at)
    return np.exp(-(np.minimum(d, season - d) / width) ** 2)


def _series(kind, gaps, seed):
    rng = np.random.default_rng(seed)
    m = SEASONS[kind]
    if kind == "daily":
        n, h = int(rng.integers(1500, 4000)), 48
        c1 = rng.uniform(0, 24)
        c2, w = c1 + rng.uniform(9, 15), rng.uniform(1.2, 3.0, 2)
    elif kind == "weekly":
        n, h = int(rng.integers(2000, 4000)), 168
        d1 = int(rng.integers(0, 7))
        c1 = 24 * d1 + rng.uniform(8, 16)
        c2, w = 24 * ((d1 + int(rng.integers(2, 5))) % 7) + rng.uniform(8, 16), rng.uniform(4, 10, 2)
    else:
        n, h = int(rng.integers(120, 300)), 24
        c1 = rng.uniform(0, 12)
        c2, w = c1 + rng.uniform(5, 7), rng.uniform(0.7, 1.5, 2)
    level = rng.uniform(50, 500)
    a = level * rng.uniform(0.2, 0.5, 2)
    t = np.arange(n + h)
    truth = level + a[0] * _bump(t, m, c1, w[0]) + a[1] * _bump(t, m, c2 % m, w[1])
    if kind == "daily":
        truth += 0.1 * level * np.cos(2 * np.pi * t / m + rng.uniform(0, 2 * np.pi))
    noise = (truth.max() - truth.min()) * rng.uniform(0.01, 0.1)
    y = truth[:n] + rng.normal(0, noise, n)
    if gaps == "random":
        y[rng.choice(n, max(1, int(n * rng.uniform(0.001, 0.05))), replace=False)] = np.nan
    elif gaps == "recurring":
        period = int(rng.choice([17, 31, 39, 46]))
        on = int(period * rng.uniform(0.35, 0.6))
        r = np.arange(n)
        y[(r > n // 10) & (r < n - n // 5) & (r % period >= on)] = np.nan
    return m, y, truth[n:], noise


CASES = ([("daily", gaps, k) for gaps in ("none", "random", "recurring") for k in range(3)]
         + [("weekly", gaps, k) for gaps in ("none", "random") for k in range(2)]
         + [("monthly", gaps, k) for gaps in ("none", "random") for k in range(3)])


@pytest.mark.parametrize("call", [None, 50], ids=["one call", "calls of 50"])
@pytest.mark.parametrize("kind, gaps, k", CASES)
def test_a_season_with_two_peaks_is_detected_whole(kind, gaps, k, call):
    m, y, future, noise = _series(kind, gaps, 9100 + 100 * k + 10 * len(kind) + len(gaps))
    n = len(y)
    given = next_error(fed(forecasters.hws(samples_per_season=m, initial_training_seasons=2), y, call), n, future)
    off = []
    for name, model in (("hws season detected", forecasters.hws(samples_per_season=-1, initial_training_seasons=2)),
                        ("auto(48)", forecasters.auto(min_training_data=48))):
        fed(model, y, call)
        season, err = season_shown(model), next_error(model, n, future)
        if season != m or not err <= 1.2 * given + noise:
            off.append((name, season, round(err, 2), round(given, 2)))
    assert not off, off


@pytest.mark.parametrize("m, harmonic, seed", [(24, 0.0, 1), (24, 0.3, 2), (12, 0.0, 3), (7, 0.2, 4), (168, 0.0, 5)])
def test_sine_profiles_keep_theirseason_shown(m, harmonic, seed):
    # A sine, or a sine with a weaker second harmonic, is one peak a season: no longer season explains it better.
    rng = np.random.default_rng(seed)
    n = max(20 * m, 400)
    t = np.arange(n)
    y = 100 + 10 * np.sin(2 * np.pi * t / m) + 10 * harmonic * np.sin(4 * np.pi * t / m + 1) + rng.normal(0, 1, n)
    model = fed(forecasters.hws(samples_per_season=-1, initial_training_seasons=2), y, None)
    assert season_shown(model) == m


@pytest.mark.parametrize("seed", range(6))
def test_a_year_whose_third_is_stronger_keeps_itsseason_shown(seed):
    # Monthly sales with a December peak, a yearly wave and a stronger wave of four months (wine sales): the
    # picker lists 4 before 12, and Holt-Winters forecast the four-month wave alone, five times as far off.
    rng = np.random.default_rng(seed)
    n = 176
    t = np.arange(n + 24)
    truth = (25000 + 30 * t + 6000 * np.exp(-((t % 12 - 11) / 1.0) ** 2)
             + 2500 * np.cos(2 * np.pi * t / 4 + rng.uniform(0, 6)) + 1500 * np.cos(2 * np.pi * t / 12 + rng.uniform(0, 6)))
    y = truth[:n] + rng.normal(0, 1500, n)
    future = truth[n:]
    given = next_error(fed(forecasters.hws(samples_per_season=12, initial_training_seasons=2), y, None), n, future)
    for model in (forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
                  forecasters.auto(min_training_data=48)):
        fed(model, y, None)
        assert season_shown(model) == 12 and next_error(model, n, future) <= 1.2 * given + 1500, str(model)
