"""A period that is not a whole number of values is shown as a whole number near one of its multiples.

Tides of 12.42 hours read hourly, months of 29.53 days read daily, cycles of 4.5 or 5.5 values: the period picker
gives a whole number near the period (12, 30, 4 or 5), whose profile slips a share of a value every season and
forecasts far worse than the whole number nearest twice, three or four times the period (25, 59, 9, 11). Three
faults kept the detected season at the rounding or worse: the picker sharpened a period that is not whole on the
comb of its multiples, which sharpens whole periods only (it read 5.5 as 4 and 4.5 as 6, and the period the climb
then estimated beside that reading was not the values' own); a whole number near a multiple slips too (25 against
two tides by 0.16 a season: a whole tide over 80 seasons), so that its profile over all the values held nothing
and it is judged on the latest values it slips a little over; and what such a season adds to the rounding, which
slips faster, differs from one stretch of the values to the next, where its own profile comes again in each.

The cases: periods of 4.3-13.6 values, at least 0.3 from the nearest whole number, a sine or a peak a period,
noise 2-10 % of the swing, complete or 1-5 % missing at random, 70-150 periods; fed in one call, in calls of 50
and one value per call. Holt-Winters with its season detected shows the whole number nearest a multiple of the
period (twice to four times) that lies within a quarter of a whole number, forecasting within 1.2 x Holt-Winters
given it plus the noise, or forecasts within 1.2 x the best of Holt-Winters given each of those plus a tenth of
the noise.
"""

import re

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._season_feeds import fed, next_error, season_shown


def _period(rng):
    while True:
        p = float(rng.uniform(4.3, 13.6))
        if abs(p - round(p)) >= 0.3:
            return p


def _series(seed):
    rng = np.random.default_rng(seed)
    p = _period(rng)
    n = int(p * rng.uniform(70, 150))
    h = 2 * int(np.ceil(4 * p))
    t = np.arange(n + h)
    phase = (t / p + rng.uniform(0, 1)) % 1.0
    level, swing = rng.uniform(50, 500), rng.uniform(10, 40)
    if rng.random() < 0.5:
        truth = level + swing / 2 * np.sin(2 * np.pi * phase)
    else:
        d = np.minimum(phase, 1 - phase)
        truth = level + swing * np.exp(-(d / rng.uniform(1 / 8, 1 / 4)) ** 2)
    noise = swing * rng.uniform(0.02, 0.1)
    y = truth[:n] + rng.normal(0, noise, n)
    if rng.random() < 0.5:
        y[rng.choice(np.arange(1, n - 1), int(n * rng.uniform(0.01, 0.05)), replace=False)] = np.nan
    return p, y, truth[n:], noise


def _near_multiples(p):
    return sorted({round(k * p) for k in (2, 3, 4) if abs(k * p - round(k * p)) <= 0.25})


@pytest.mark.parametrize("feed", [None, 50, "one value per call"], ids=["one call", "calls of 50", "one value per call"])
@pytest.mark.parametrize("k", range(10))
def test_a_period_not_whole_is_shown_near_a_multiple(k, feed):
    p, y, future, noise = _series(51000 + k)
    n = len(y)
    given = {c: next_error(fed(forecasters.hws(samples_per_season=c, initial_training_seasons=2), y, feed), n, future)
             for c in _near_multiples(p)}
    model = fed(forecasters.hws(samples_per_season=-1, initial_training_seasons=2), y, feed)
    season, err = season_shown(model), next_error(model, n, future)
    near = season in given and err <= 1.2 * given[season] + noise
    as_good = err <= 1.2 * min(given.values()) + 0.1 * noise
    assert near or as_good, (round(p, 3), n, season, round(err, 3), {c: round(e, 3) for c, e in given.items()})


@pytest.mark.parametrize("k", range(40))
def test_the_picker_reads_a_period_not_whole_as_its_rounding_or_near_a_multiple(k):
    # The first season the picker lists for values of a period that is not whole lies within a value of the
    # period (its rounding, either side) or is the whole number nearest one of the multiples it looks at.
    p, y, _, _ = _series(52000 + k)
    found = forecasters.period_picker().get_multi_season_length(4, np.nan_to_num(y, nan=float(np.nanmean(y))).tolist())
    assert found, (round(p, 3), found)
    assert abs(found[0] - p) < 1 or found[0] in _near_multiples(p), (round(p, 3), len(y), found)


# A whole season that is odd, with a peaked or square profile, puts power at half of it (2.5 for 5, 7.5 for
# 15), a hint that is not whole. It is a harmonic of the season already found, and is read on the comb of its
# multiples as any harmonic, which takes it to the season or to a shorter harmonic of it, both merged away:
# read as its hill's lag it came out as a season of its own (5 as [5, 3], 15 as [15, 8]), and BATS, fitting
# that second season, forecast worse.
ODD_SEASONS = (5, 9, 15, 25, 27)


def _odd_season(seed, seasons=(20, 61), least=0):
    rng = np.random.default_rng(seed)
    m = int(rng.choice(ODD_SEASONS))
    n = m * max(int(rng.integers(*seasons)), -(-least // m))
    h = 2 * m
    phase = (np.arange(n + h) / m + rng.uniform()) % 1.0
    swing = rng.uniform(10, 40)
    if rng.random() < 0.5:
        shape = swing * np.exp(-(np.minimum(phase, 1 - phase) / rng.uniform(0.08, 0.15)) ** 2)
    else:
        shape = np.where(phase < 0.5, swing / 2, -swing / 2)
    truth = rng.uniform(50, 500) + shape
    return m, truth[:n] + rng.normal(0, swing * rng.uniform(0.02, 0.1), n)


def _halves(m, seasons):
    return [s for s in seasons if s != m and abs(s - m / 2) < 1]


def test_the_picker_lists_no_half_of_an_odd_whole_season():
    listed = []
    for k in range(60):
        m, y = _odd_season(61000 + k)
        found = forecasters.period_picker().get_multi_season_length(4, y.tolist())
        if not found or found[0] != m or _halves(m, found):
            listed.append((k, m, len(y) // m, found))
    assert not listed, listed


@pytest.mark.parametrize("k", range(6))
def test_bats_fits_no_half_of_an_odd_whole_season(k):
    # (BATS fits first on 120 values, and forecasts from there)
    m, y = _odd_season(62000 + k, seasons=(20, 31), least=160)
    model = fed(forecasters.bats(training_sample_size=120), y, None)
    shown = re.findall(r"seasons=\[([^\]]*)\]", str(model))
    seasons = [int(s) for s in shown[-1].replace(" ", "").split(",") if s] if shown else []
    assert m in seasons and not _halves(m, seasons), (m, len(y) // m, str(model))


# A whole season with two peaks about half a season apart puts most of its power at half of it (12.5 for 25),
# which the picker reads as 12 or 13. Over 5-8 seasons the period estimate beside that reading cannot be told
# from the reading itself (over 150 values 12.5 and 13 part by 0.46 of a turn), and the season twice it is then
# judged over all the values as any longer season, as it was before such seasons were judged on their latest
# values: left unjudged, the season was shown as its half and forecast five to twenty times worse.
def _two_peaks(seed):
    rng = np.random.default_rng(seed)
    m = int(rng.integers(9, 28))
    n = m * int(rng.integers(5, 9))
    phase = (np.arange(n + 2 * m) % m) / m
    a, w = rng.uniform(0.4, 0.6), rng.uniform(0.04, 0.1)
    d1, d2 = np.minimum(phase, 1 - phase), np.minimum(np.abs(phase - a), 1 - np.abs(phase - a))
    h1, h2 = rng.uniform(20, 40), rng.uniform(10, 30)
    truth = 100 + h1 * np.exp(-(d1 / w) ** 2) + h2 * np.exp(-(d2 / w) ** 2)
    noise = rng.uniform(0.02, 0.1) * (h1 + h2) / 2
    return m, truth[:n] + rng.normal(0, noise, n), truth[n:], noise


def test_a_short_history_of_a_season_with_two_peaks_is_not_shown_as_a_half_that_forecasts_worse():
    halves = []
    for k in range(80):
        m, y, future, noise = _two_peaks(63000 + k)
        n = len(y)
        model = fed(forecasters.hws(samples_per_season=-1, initial_training_seasons=2), y, None)
        season = season_shown(model)
        if season is None or abs(season - m / 2) >= 1:
            continue
        # (the half of an even season, whole, may forecast as well: the two peaks lie about half apart)
        given = next_error(fed(forecasters.hws(samples_per_season=m, initial_training_seasons=2), y, None), n, future)
        err = next_error(model, n, future)
        if err > 1.2 * given + noise:
            halves.append((k, m, n // m, season, round(err, 2), round(given, 2)))
    assert not halves, halves
