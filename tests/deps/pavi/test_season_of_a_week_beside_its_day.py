"""A week with two busy days three and four days apart is a season of a week, however many values a day holds.

Half-hourly values with busy Mondays and Thursdays (or any two days three and four days apart) show the day (48)
and 3.5 days (168), which the day does not divide, or the day alone: the climb from the day looked only at its
whole multiples (96, 144) and at found seasons it divides, and Holt-Winters with its season detected kept the day,
5-50 times as far off as given the week. The longer seasons looked at are every season the picker lists and the
shortest season both it and the first divide (336), and the picker looks for the week where 3.5 days is no whole
number of the day found. Hourly weeks with two busy days through outages that recur showed 3.5 days (84) fed in
calls until 2 200-3 200 rows: the three stretches that must agree on what the week adds, each holding under two
weeks with half its values dark, rarely observed a position twice. Where a stretch holds fewer than two seasons
or the gaps recur, a position observed once counts and the stretches are compared beyond the noise their few
values leave (through outages that recur, each beside the other two pooled).

Fed in calls or one value per call, the tries on 900-2 400 values showed the day or 334 where one call on all the
values showed the week: their stretches of 2-4 weeks were compared as they stood, each position's figure mostly
noise (they are compared beyond it wherever a stretch holds fewer than four seasons); 2 % missing left a position of
the week observed once (a position may be observed once fewer than the training seasons where a gap took a value);
and the picker read 3.5 days as 167, 169 or 171 (the multiples of the day nearest the multiples of a season it does
not divide are looked at, and a season climbed to is the whole number, within what the reading could be off by,
whose profile leaves the least about it).

The cases: half-hourly weeks (5-20 of them, a daily wave or none, complete or 2 % missing; one call, calls of
50 and one value per call) show 336 and forecast within 1.2 x Holt-Winters given the week plus the noise; hourly weeks of 1 700-2 100
rows dark 40-65 % of the time from their tenth on show 168 in one call, in calls of 50 and one value per call
(learnt one value at a time, the last try that found no season came at 1 024 rows and the next at 2 048, after the
values' end: a try that found none is made again at half as many rows again); BATS on hourly weeks,
complete or 2 % missing, takes 168 (it took the picker's 84 and 24 or 56) within 1.5 x Holt-Winters given the week
plus the noise.
"""

import re

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._season_feeds import fed, next_error, season_shown


def _bump(t, m, at, width):
    d = np.abs(t % m - at)
    return np.exp(-(np.minimum(d, m - d) / width) ** 2)


def _series(per_day, gaps, seed):
    rng = np.random.default_rng(seed)
    m = 7 * per_day
    n = int(rng.integers(5 * m, 20 * m)) if gaps != "recurring" else int(rng.integers(1700, 2101))
    t = np.arange(n + m)
    level = rng.uniform(50, 500)
    day1 = int(rng.integers(0, 7))
    day2 = (day1 + int(rng.choice([3, 4]))) % 7
    truth = level + (rng.choice([0.0, 0.2]) * level * np.cos(2 * np.pi * t / per_day + rng.uniform(0, 6)))
    for day in (day1, day2):
        at = per_day * (day + rng.uniform(0.3, 0.7))
        truth = truth + level * rng.uniform(0.2, 0.5) * _bump(t, m, at, per_day * rng.uniform(0.15, 0.4))
    noise = float(np.ptp(truth)) * rng.uniform(0.01, 0.1)
    y = truth[:n] + rng.normal(0, noise, n)
    if gaps == "random":
        y[rng.random(n) < 0.02] = np.nan
    elif gaps == "recurring":
        period = int(rng.choice([17, 31, 39, 46]))
        on = int(period * rng.uniform(0.35, 0.6))
        r = np.arange(n)
        y[(r > n // 10) & (r % period >= on)] = np.nan
    return m, y, truth[n:], noise


@pytest.mark.parametrize("call", [None, 50, 1], ids=["one call", "calls of 50", "one value per call"])
@pytest.mark.parametrize("gaps, k", [(gaps, k) for gaps in ("none", "random") for k in range(8)])
def test_half_hourly_weeks_with_two_busy_days_are_a_season_of_336(gaps, k, call):
    m, y, future, noise = _series(48, gaps, 33000 + 100 * k + 48 + len(gaps))
    n = len(y)
    given = next_error(fed(forecasters.hws(samples_per_season=m, initial_training_seasons=2), y, call), n, future)
    model = fed(forecasters.hws(samples_per_season=-1, initial_training_seasons=2), y, call)
    season, err = season_shown(model), next_error(model, n, future)
    assert season == m and err <= 1.2 * given + noise, (season, round(err, 2), round(given, 2), n)


@pytest.mark.parametrize("call", [None, 50, 1], ids=["one call", "calls of 50", "one value per call"])
@pytest.mark.parametrize("k", range(6))
def test_hourly_weeks_through_outages_that_recur_are_a_season_of_168(k, call):
    m, y, future, noise = _series(24, "recurring", 33000 + 100 * k + 24 + len("recurring"))
    model = fed(forecasters.hws(samples_per_season=-1, initial_training_seasons=2), y, call)
    assert season_shown(model) == m, (str(model), len(y))


@pytest.mark.parametrize("gaps, k", [(gaps, k) for gaps in ("none", "random") for k in range(3)])
def test_bats_takes_the_week_of_hourly_weeks_with_two_busy_days(gaps, k):
    # BATS took the picker's two first seasons (84 and 24 or 56): its seasons are those Holt-Winters shows.
    m, y, future, noise = _series(24, gaps, 34000 + 100 * k + len(gaps))
    n = len(y)
    given = next_error(fed(forecasters.hws(samples_per_season=m, initial_training_seasons=2), y, None), n, future)
    model = fed(forecasters.bats(training_sample_size=n), y, None)
    seasons = [int(s) for s in re.findall(r"seasons=\[([\d, ]*)\]", str(model))[-1].split(",") if s.strip()]
    err = next_error(model, n, future)
    assert seasons[:1] == [m] and err <= 1.5 * given + noise, (seasons, round(err, 2), round(given, 2), n)
