"""Holt-Winters never runs off over gaps that recur after a long outage.

A stream dark for 600-1 800 rows, then observed for a while, then dark for most of every period of rows: the fit
made on the few rows after the long outage can take a fast trend (a trend gain of 0.36 on a season of 12), and
the filter's steps over the later gaps then corrected the slope by its steady gains, though a gap of g rows had
made its error g times larger in the level: the filter diverged until the next fit, and a stream near 300
forecast 7e14. Over missing values the level and slope now carry the uncertainty the prediction-only steps leave,
and the value after a gap corrects them by the Kalman gains for it: forecasts stay within the range the values
and their season allow, however the stream is fed and whatever the fit.

The cases: peaked profiles of seasons 7, 12 and 24 (two bumps of varied heights and widths, levels 50-500,
noise 0.5-2 % of the level), one long outage, recurring outages of periods prime to the season after it; fed one
value per call and in calls of 20-100; the season given and detected. No forecast of the next 48 values at a
call end after the long outage lies further from the middle of the values seen than 10 times their range. (Of
54 such streams three ran off with the season given, by 220 to 3e11 times their range: 1, 14 and 41, which the
sample holds.)
"""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

H = 48


def _stream(k):
    rng = np.random.default_rng(7500 + k)
    season = (7, 12, 24)[k % 3]
    n = int(rng.integers(3600, 5200))
    phase = (np.arange(n) % season) / season
    level = rng.uniform(50, 500)
    c, w = rng.uniform(0.1, 0.9, 2), rng.uniform(0.04, 0.15, 2)
    a = level * rng.uniform(0.1, 0.3, 2)
    truth = level + a[0] * np.exp(-((phase - c[0]) / w[0]) ** 2) + a[1] * np.exp(-((phase - c[1]) / w[1]) ** 2)
    y = truth + rng.normal(0, rng.uniform(0.005, 0.02) * level, n)
    start, length = int(rng.integers(100, 400)), int(rng.integers(600, 1800))
    y[start:start + length] = np.nan
    period = int(rng.choice([17, 29, 31, 41, 46, 57, 113]))
    on = int(period * rng.uniform(0.2, 0.45))
    first, last = start + length + int(rng.integers(50, 300)), n - int(rng.integers(300, 700))
    r = np.arange(n)
    y[(r >= first) & (r < last) & (r % period >= on)] = np.nan
    return season, y, start + length, int(rng.integers(20, 101))


def _worst(model, y, after, call):
    # The largest distance of a forecast from the middle of the values seen, in their range, at the call ends
    # after the long outage (one value per call: every tenth).
    n = len(y)
    worst = 0.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, n, call):
            rows = list(range(s, min(n, s + call)))
            if call == 1:
                model.update_model(s, float(y[s]))
            else:
                model.update_model(rows, y[rows].tolist())
            end = rows[-1] + 1
            if end < after or (call == 1 and end % 10):
                continue
            f = np.asarray(model.forecast_at_many(np.arange(end, end + H)), float).ravel()
            seen = y[:end][np.isfinite(y[:end])]
            middle, spread = (seen.max() + seen.min()) / 2, seen.max() - seen.min()
            worst = max(worst, float(np.max(np.abs(f - middle))) / spread)
    return worst


@pytest.mark.parametrize("detected", [False, True], ids=["season given", "season detected"])
@pytest.mark.parametrize("k", [*range(8), 14, 41])
def test_forecasts_stay_in_range_over_gaps_after_a_long_outage(k, detected):
    season, y, after, call = _stream(k)
    off = []
    for c in (1, call):
        model = forecasters.hws(samples_per_season=-1 if detected else season, initial_training_seasons=2)
        worst = _worst(model, y, after, c)
        if not worst <= 10:
            off.append((season, c, round(worst, 1)))
    assert not off, off


def test_a_save_inside_the_gaps_goes_on_to_the_last_digit():
    # The uncertainty the gaps leave is part of the state: a copy saved inside a gap, or on the value after it,
    # forecasts as the model itself from there on.
    season, y, after, _ = _stream(1)
    model = forecasters.hws(samples_per_season=season, initial_training_seasons=2)
    gap = next(i for i in range(after + 300, len(y)) if np.isnan(y[i]) and np.isfinite(y[i - 1]))
    copies = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for i, v in enumerate(y.tolist()):
            model.update_model(i, v)
            if i in (gap + 2, gap + 40):
                copies.append((i, pickle.loads(pickle.dumps(model))))
        for i, copy in copies:
            for j in range(i + 1, len(y)):
                copy.update_model(j, float(y[j]))
            np.testing.assert_array_equal(np.asarray(copy.forecast_at_many(np.arange(len(y), len(y) + H)), float),
                                          np.asarray(model.forecast_at_many(np.arange(len(y), len(y) + H)), float))
