"""The selection and its Holt-Winters candidate through and after outages that recur.

Values dark for most of every period of rows (the first `on` rows of each `period` observed), bridged
across their gaps by lines, make a pattern of their own: the level of each line follows the phase of the
season at which its gap begins and ends, so the season search found a season of the outages' period and
the values' season together (336 for a season of 7 dark 60 of every 96 rows), some of whose positions the
values never observe, or one near a fraction of it. A detected season's fit on it forecast inside the gaps
from the wrong positions, off by several times the noise, and the selection, which ranks its candidates
on the values observed, forecast with it; after the outages that fit learnt its positions slowly and the
selection turned to ARIMA. The season is now read off the mean profiles of the observed values: a shorter
season found beside it (on the values bridged by lines, or with their gaps on the line through them) whose
profile the longer one's does not clearly improve on, then the shortest season dividing it so, is taken.
Through and after such outages Holt-Winters with its season detected, and the selection, forecast within a
small factor of Holt-Winters given the values' own season, as they do on the same values without outages.
Values whose troughs come near zero are judged about their line alone: in their logarithm a longer season
took up the troughs and forecast 0.4 off where the season of 7 is 0.004 off.
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

N, FIRST, LAST, H = 16000, 1000, 14000, 24


def _series(season, on, period, seed):
    t = np.arange(N + H)
    truth = 40 + 8 * np.sin(2 * np.pi * t / season)
    y = truth[:N] + np.random.default_rng(seed).normal(0, 0.8, N)
    dark = (t[:N] > FIRST) & (t[:N] < LAST) & (t[:N] % period >= on)
    y[dark] = np.nan
    return y, truth


def _errors(models, y, truth, call):
    # The mean absolute error of the next H values against the truth, at every 100th row from where
    # the last estimate before the end of the outages has come: during them and after them.
    errs = {name: {"during": [], "after": []} for name in models}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, N, call):
            rows = list(range(s, min(N, s + call)))
            for m in models.values():
                if call == 1:
                    m.update_model(s, float(y[s]))
                else:
                    m.update_model(rows, y[rows].tolist())
            e = rows[-1] + 1
            if e % 100 or e < 12400 or LAST <= e < LAST + 300:
                continue
            part = "during" if e < LAST else "after"
            for name, m in models.items():
                f = np.asarray(m.forecast_at_many(np.arange(e, e + H)), float).ravel()
                errs[name][part].append(float(np.mean(np.abs(f - truth[e:e + H]))))
    return {name: {part: np.mean(v) for part, v in parts.items()} for name, parts in errs.items()}


def _cases():
    # (season, rows observed, period, call, seed): duty cycles from a seventh to two fifths, periods prime
    # to the season and not; one value per call and calls of 50. The season found on the bridged values
    # was a multiple of the values' season (336, 105, 600), near a fraction of their common multiple
    # (223, 50, 102) or of the outages' period (63).
    for season, on, period, call, seed in [(7, 36, 96, 1, 19873), (7, 10, 60, 1, 38262), (24, 30, 100, 1, 43219),
                                           (24, 40, 130, 50, 57395), (24, 17, 46, 50, 1470), (24, 13, 39, 1, 17181),
                                           (12, 30, 100, 50, 13059), (12, 31, 68, 1, 1121)]:
        yield pytest.param(season, on, period, call, seed, id=f"m={season}|{on}/{period}|call={call}|seed={seed}")


@pytest.mark.parametrize("season, on, period, call, seed", list(_cases()))
def test_the_selection_keeps_its_best_candidate_through_and_after_recurring_outages(season, on, period, call, seed):
    y, truth = _series(season, on, period, seed)
    models = {
        "auto(48)": forecasters.auto(min_training_data=48),
        "hws season detected": forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
        "hws given": forecasters.hws(samples_per_season=season, initial_training_seasons=2),
    }
    errs = _errors(models, y, truth, call)
    best = errs["hws given"]
    for name in ("auto(48)", "hws season detected"):
        for part in ("during", "after"):
            assert errs[name][part] <= 3 * best[part] + 0.1, (name, part, errs)


def _near_zero_window(k):
    # Values whose troughs come near zero (1.2 + sin over a season of 7, floored at 0.02) through the
    # outages above, as a fit after them sees them: a window of 2 000-10 000 rows ending after them.
    rng = np.random.default_rng(100 + k)
    on, period = [(36, 96), (10, 60), (17, 46), (9, 31)][k % 4]
    sigma = float(rng.uniform(0.05, 0.2))
    end = int(rng.integers(LAST + 100, N + 1))
    t = np.arange(end - int(rng.integers(2000, 10001)), end)
    y = np.maximum(1.2 + np.sin(2 * np.pi * t / 7) + rng.normal(0, sigma, t.size), 0.02)
    y[(t > FIRST) & (t < LAST) & (t % period >= on)] = np.nan
    return y, 1.2 + np.sin(2 * np.pi * np.arange(end, end + H) / 7)


def test_values_whose_troughs_come_near_zero_keep_their_season_after_recurring_outages():
    # In the logarithm the troughs near zero lie far out and a longer season (336, a multiple of the
    # values' and the outages' periods) could take them up: such values are judged about their line.
    off = []
    for k in range(60):
        y, future = _near_zero_window(k)
        errs = {}
        for name, season in (("given", 7), ("detected", -1)):
            model = forecasters.hws(samples_per_season=season, initial_training_seasons=2)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                model.update_model(list(range(len(y))), y.tolist())
            f = np.asarray(model.forecast_at_many(np.arange(len(y), len(y) + H)), float).ravel()
            errs[name] = float(np.mean(np.abs(f - future)))
        if not errs["detected"] <= 3 * errs["given"] + 0.01:
            off.append((k, str(model), errs))
    assert not off, off
