"""A week of daily values with two busy days three and four days apart is a season of 7.

Two busy days whose distances around the week are 3 and 4 days (or 2 and 5) put most of the week's power at a
period of 3.5 days (or 2.33), which is no whole number of values: the period picker read it as 3 or 4 (or found
nothing, the autocorrelation at 3 and 4 being low), and the climb to a longer season looked only at whole
multiples of that (6, 9, 8, 12), never at 7. Holt-Winters with its season detected showed 3, 4 or none, 5-350
times as far off as Holt-Winters given the week. The whole numbers nearest the multiples of a period that is not
whole are the longer seasons looked at (7 for 3.5), under the same tests as every longer season.

The cases: daily values with two busy days 2-4 days apart (heights and widths varied, a slow rise or none, noise
1-10 % of the swing, 120-1 000 days), complete, 0.1-5 % missing at random and through outages that recur; fed in
one call, in calls of 50 and one value per call. Holt-Winters with its season detected and the selection show 7
and forecast the next two weeks within 1.2 x Holt-Winters given the week plus the noise.
"""


import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._season_feeds import fed, next_error, season_shown


def _series(gaps, seed):
    rng = np.random.default_rng(seed)
    n, h = int(rng.integers(120, 1001)), 14
    t = np.arange(n + h)
    day1 = int(rng.integers(0, 7))
    day2 = (day1 + int(rng.integers(2, 5))) % 7
    level = rng.uniform(50, 500)
    truth = level + (level * rng.uniform(0, 1e-3) * t if rng.random() < 0.5 else 0.0)
    for day, height in ((day1, rng.uniform(0.25, 0.4)), (day2, rng.uniform(0.1, 0.2))):
        # A busy day, its shoulder on the day after it (none to half as busy).
        truth = truth + level * height * ((t % 7 == day) + rng.uniform(0, 0.5) * (t % 7 == (day + 1) % 7))
    swing = level * 0.4
    noise = swing * rng.uniform(0.01, 0.1)
    y = truth[:n] + rng.normal(0, noise, n)
    if gaps == "random":
        y[rng.choice(n, max(1, int(n * rng.uniform(0.001, 0.05))), replace=False)] = np.nan
    elif gaps == "recurring":
        period = int(rng.choice([23, 31, 46]))
        dark = int(rng.integers(2, 6))
        r = np.arange(n)
        y[(r > n // 10) & (r < n - n // 5) & (r % period < dark)] = np.nan
    return y, truth[n:], noise


@pytest.mark.parametrize("feed", [None, 50, "one value per call"], ids=["one call", "calls of 50", "one value per call"])
@pytest.mark.parametrize("gaps, k", [(gaps, k) for gaps in ("none", "random", "recurring") for k in range(4)])
def test_a_week_with_two_busy_days_is_a_season_of_seven(gaps, k, feed):
    y, future, noise = _series(gaps, 18000 + 10 * k + len(gaps))
    n = len(y)
    given = next_error(fed(forecasters.hws(samples_per_season=7, initial_training_seasons=2), y, feed), n, future)
    off = []
    for name, model in (("hws season detected", forecasters.hws(samples_per_season=-1, initial_training_seasons=2)),
                        ("auto(48)", forecasters.auto(min_training_data=48))):
        fed(model, y, feed)
        season, err = season_shown(model), next_error(model, n, future)
        if season != 7 or not err <= 1.2 * given + noise:
            off.append((name, season, round(err, 2), round(given, 2), n))
    assert not off, off
