"""Outages that recur stay recurring beside a few stray missing values.

Real streams that go dark for most of every period of rows (the first `on` rows of each `period`
observed) also drop a reading now and then. Gaps recur where they recur: one value missing in the
complete rows before the outages, among them or after them, a few scattered over the stream, or 0.1-0.5 %
missing at random, leave the outages judged as outages, and the season Holt-Winters detects is the values'
own, not the pattern the outages make bridged by lines (a season of their period and the values' season
together). The test that the gaps recur once spanned from the first gap to the last: a stray gap stretched
it over complete values that observe every phase, and Holt-Winters took a season of 49, 62, 106 or 504 for
a daily season of 24, 4-7 off inside the outages, and the selection forecast without a season, about 1 off.

The cases: seasons of 7, 24 and 168 values, duty cycles from a sixth to two fifths with periods prime to
the season, each stray pattern; one call, calls of 50 and one value per call; Holt-Winters with its season
detected and the selection, each within a small factor of Holt-Winters given the season, during the
outages and after them.
"""

import itertools
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

H = 24
LENGTHS = {7: 1800, 24: 4000, 168: 6000}
CYCLES = {7: [(36, 96), (10, 60), (17, 46), (9, 31)],
          24: [(17, 46), (9, 31), (6, 17), (13, 39), (30, 101)],
          168: [(17, 46), (9, 31), (20, 53)]}
STRAYS = ("before", "among", "after", "few", "random")


def _series(season, on, period, stray, seed):
    n = LENGTHS[season]
    first, last = n // 10, n - n // 5
    t = np.arange(n + H)
    truth = 40 + 8 * np.sin(2 * np.pi * t / season)
    rng = np.random.default_rng(seed)
    y = truth[:n] + rng.normal(0, 0.8, n)
    y[(t[:n] > first) & (t[:n] < last) & (t[:n] % period >= on)] = np.nan
    if stray == "before":
        rows = [int(rng.integers(1, first))]
    elif stray == "among":  # in the observed rows of one of the outages' periods
        rows = [first + period * int(rng.integers(1, (last - first) // period)) + int(rng.integers(0, on))]
    elif stray == "after":
        rows = [int(rng.integers(last + 1, n - 1))]
    elif stray == "few":
        rows = rng.choice(n, 5, replace=False)
    else:
        rows = rng.choice(n, max(1, int(n * rng.uniform(0.001, 0.005))), replace=False)
    y[list(rows)] = np.nan
    return y, truth, last


def _errors(models, y, truth, last, call):
    # The mean absolute error of the next H values against the truth: after one call, its end; fed in
    # parts, at every 50th row over the last eighth of the outages and after them.
    n = len(y)
    errs = {name: {"during": [], "after": []} for name in models}
    step = n if call is None else call
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, n, step):
            rows = list(range(s, min(n, s + step)))
            for m in models.values():
                if call == 1:
                    m.update_model(s, float(y[s]))
                else:
                    m.update_model(rows, y[rows].tolist())
            e = rows[-1] + 1
            if call is not None and (e % 50 or e < last - n // 8 or last <= e < last + n // 40):
                continue
            for name, m in models.items():
                f = np.asarray(m.forecast_at_many(np.arange(e, e + H)), float).ravel()
                err = float(np.mean(np.abs(f - truth[e:e + H])))
                if call is None:
                    errs[name]["during"].append(err)
                errs[name]["during" if e < last else "after"].append(err)
    return {name: {part: float(np.mean(v)) for part, v in parts.items()} for name, parts in errs.items()}


def _grid():
    return [(season, on, period, stray) for season, cycles in CYCLES.items()
            for (on, period), stray in itertools.product(cycles, STRAYS)]


# (call, how many cases of the grid): a seeded sample of it on each road.
ROADS = {"one call": (None, 24), "calls of 50": (50, 14), "value by value": (1, 10)}


@pytest.mark.parametrize("road", list(ROADS))
def test_outages_that_recur_keep_the_season_beside_a_few_stray_missing_values(road):
    call, count = ROADS[road]
    grid = _grid()
    rng = np.random.default_rng(len(road))
    picked = sorted(rng.choice(len(grid), count, replace=False))
    off = []
    for k in picked:
        season, on, period, stray = grid[k]
        y, truth, last = _series(season, on, period, stray, 1000 + k)
        models = {
            "hws given": forecasters.hws(samples_per_season=season, initial_training_seasons=2),
            "hws season detected": forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
            "auto(48)": forecasters.auto(min_training_data=48),
        }
        errs = _errors(models, y, truth, last, call)
        best = errs["hws given"]
        for name in ("hws season detected", "auto(48)"):
            for part in ("during", "after"):
                if not errs[name][part] <= 3 * best[part] + 0.1:
                    off.append((grid[k], name, part, round(errs[name][part], 2), round(best[part], 2)))
    assert not off, off



def _one_outage(k):
    # Growing values with a daily season shifted to cross zero (10·e^{g t}(1 + a sin) - 30) or left
    # positive, one outage of 3-10 days, and beside it 0.5-3 % of the values missing at random.
    rng = np.random.default_rng(6600 + k)
    m = 24
    n = int(rng.integers(30 * m, 60 * m))
    g = float(rng.uniform(0.5, 2.0)) / n * 3
    a = float(rng.uniform(0.1, 0.4))
    t = np.arange(n + 2 * m)
    truth = 10 * np.exp(g * t) * (1 + a * np.sin(2 * np.pi * t / m + rng.uniform(0, 6.3))) - 30 * (k % 7 > 0)
    y = truth[:n] + 10 * np.exp(g * t[:n]) * rng.normal(0, 0.02, n)
    length = int(rng.integers(3 * m, 10 * m))
    at = int(rng.integers(n // 4, n // 2))
    y[at:at + length] = np.nan
    stray = y.copy()
    stray[rng.choice(n - 1, max(1, int(n * rng.uniform(0.005, 0.03))), replace=False)] = np.nan
    return y, stray, truth[n:]


def test_one_outage_beside_stray_missing_values_does_not_recur():
    # One outage makes one gap, however its phases line up with a stray missing value a period past
    # it (a phase of a fifteenth of its length dark through it and at that value): with stray gaps or
    # without, it never recurs by itself, and the season detected beside the stray gaps forecasts as
    # the one detected beside the outage alone does. Such a phase once read as outages that recur,
    # and the season taken was 2 for a daily 24, two to twelve times as far off.
    off = []
    for k in range(230, 300, 4):
        errs = []
        alone, stray, fut = _one_outage(k)
        for y in (alone, stray):
            model = forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                model.update_model(list(range(len(y))), y.tolist())
                f = np.asarray(model.forecast_at_many(np.arange(len(y), len(y) + len(fut))), float).ravel()
            errs.append(float(np.mean(np.abs(f - fut))))
        if not errs[1] <= 1.5 * errs[0] + 1:
            off.append((k, round(errs[1], 2), round(errs[0], 2)))
    assert not off, off


@pytest.mark.parametrize("season, on, period", [(24, 9, 31), (24, 17, 46), (24, 6, 17), (24, 13, 39),
                                                (7, 10, 60), (7, 9, 31)])
def test_outages_that_recur_after_one_long_outage_keep_the_season(season, on, period):
    # One long outage, then complete rows, then outages that recur: the long one may hold more missing
    # values than all of the others, but it is one gap against one a period, and the outages still
    # recur. Holt-Winters with its season detected forecasts as it does given the season, where it
    # took a season of the outages' period and the values' one together, several times as far off.
    n = 5500
    rng = np.random.default_rng(season * 100 + period)
    long_from, long_to = 300, 300 + int(rng.integers(2200, 2500))
    first, last = long_to + 500, n - 300
    t = np.arange(n + H)
    truth = 40 + 8 * np.sin(2 * np.pi * t / season)
    y = truth[:n] + rng.normal(0, 0.8, n)
    y[(t[:n] > first) & (t[:n] < last) & (t[:n] % period >= on)] = np.nan
    y[long_from:long_to] = np.nan
    assert np.isnan(y[long_from:long_to]).sum() > np.isnan(y[first:last]).sum()
    errs = []
    for s in (season, -1):
        model = forecasters.hws(samples_per_season=s, initial_training_seasons=2)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.update_model(list(range(n)), y.tolist())
            f = np.asarray(model.forecast_at_many(np.arange(n, n + H)), float).ravel()
        errs.append(float(np.mean(np.abs(f - truth[n:]))))
    assert errs[1] <= 3 * errs[0] + 0.1, errs
