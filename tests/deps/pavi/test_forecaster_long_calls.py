"""The automatic selection over long histories, however they are handed over.

Within a call every candidate estimates its parameters again at most once, at the call's end; the
errors it realised inside the call with the fit that estimate replaces never forecast outside the
call, and the estimate's replay stands in for them. So the selection's choice, and its bounds,
rest on the errors of the fits that forecast: a history longer than the rows a candidate keeps
(10 000) forecasts in one call as in calls of 5 000, and goes on so value by value. A candidate
that fills gaps never scores the values it filled them with, and Holt-Winters across an outage
finds the slow trend where one lies.
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters


def _history(m, n, seed, trend, outage=None):
    rng = np.random.default_rng(seed)
    t = np.arange(n + m)
    truth = rng.uniform(30, 50) + trend * t + rng.uniform(5, 9) * np.sin(2 * np.pi * t / m + rng.uniform(0, 6))
    y = truth + rng.normal(0, 0.8, n + m)
    if outage:
        y[outage[0]:outage[0] + outage[1]] = np.nan
    return y, truth


def _feed(model, y, start, stop, size):
    for s in range(start, stop, size):
        e = min(stop, s + size)
        if size == 1:
            model.update_model(s, float(y[s]))
        else:
            model.update_model(list(range(s, e)), y[s:e].tolist())
    return model


def _answers(model, truth, n, m):
    f = np.asarray(model.forecast_at_many(np.arange(n, n + m)), float)
    assert np.all(np.isfinite(f)), str(model)
    lo, hi = model.bounds_at(float(n), 0.95)
    return float(np.mean(np.abs(f - truth[n:n + m]))), hi - lo


# (season, the selection's training size, its error horizon, length, trend, outage (start, rows)
# or None, seed): hourly values with a daily season and a weekly one (auto(400), as the README's
# weekly road), a slow trend or none, an outage inside, candidates ranked by their one-step errors
# or over a day ahead; lengths just past the 10 000 rows a candidate keeps,
# where a one-call history chose ARIMA or damped Holt by the errors of its candidates' first fits
# (MAE 0.6 to 11 where the calls gave 0.03 to 0.15, bounds up to a half wider).
CASES = [
    (24, 48, 1, 12000, 0.0, None, 1),
    (24, 48, 1, 16000, 0.0, None, 2),
    (24, 48, 1, 12000, 0.0005, None, 3),
    (168, 400, 1, 12000, 0.0, None, 4),
    (168, 400, 1, 16000, 0.0005, None, 5),
    (7, 28, 1, 12000, 0.0002, None, 6),
    (24, 48, 1, 22000, 0.0002, (4500, 2000), 7),
    (168, 400, 1, 14000, 0.0, (5000, 300), 8),
    (168, 400, 24, 16000, 0.0, None, 9),
]


@pytest.mark.parametrize("m, k, e, n, trend, outage, seed", CASES, ids=[
    "m%d e%d n%d trend %g outage %s seed %d" % (c[0], c[2], c[3], c[4], c[5], c[6]) for c in CASES])
def test_a_long_history_in_one_call_chooses_as_in_calls(m, k, e, n, trend, outage, seed):
    y, truth = _history(m, n + 500, seed, trend, outage)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        one = _feed(forecasters.auto(min_training_data=k, error_history_length=e), y, 0, n, n)
        calls = _feed(forecasters.auto(min_training_data=k, error_history_length=e), y, 0, n, 5000)
        got = {"one call": _answers(one, truth, n, m), "calls of 5000": _answers(calls, truth, n, m)}
        # ... and goes on so value by value.
        _feed(one, y, n, n + 500, 1)
        _feed(calls, y, n, n + 500, 1)
        got["one call, 500 one per call"] = _answers(one, truth, n + 500, m)
        got["calls, 500 one per call"] = _answers(calls, truth, n + 500, m)
    for way, twin in (("one call", "calls of 5000"), ("one call, 500 one per call", "calls, 500 one per call")):
        (mae, width), (mae_calls, width_calls) = got[way], got[twin]
        assert mae <= 1.5 * mae_calls + 0.25, (way, got)
        assert abs(width - width_calls) <= 0.15 * width_calls, (way, got)


# A weekly season of hourly values, an outage of 6 000 rows, then 2 000 values: the naive and
# drift candidates had their gaps filled by a line for their estimates, scored the line as if
# forecast, and came out with errors below the noise: the selection forecast a flat line
# (MAE 6) in every way of feeding.
@pytest.mark.parametrize("seed", [40, 41, 42])
def test_values_a_gap_was_filled_with_are_never_scored(seed):
    m, n = 168, 17122
    y, truth = _history(m, n, seed, 0.0002, (9122, 6000))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = _feed(forecasters.auto(min_training_data=400), y, 0, n, 1)
    mae, _ = _answers(model, truth, n, m)
    assert "using naive" not in str(model) and "using drift" not in str(model), str(model)
    assert mae < 1.0, (mae, str(model))


# Holt-Winters over a weekly season of hourly values with an outage inside its fit's rows: the
# error surface has a basin of slow trends at trend gains of about 1e-3, which a search started
# from the grid's lowest gain (0.05) did not reach; the fit took a trend that chases the last
# changes (alpha 0.24, beta 0.16) and forecast the next week 1.3 to 2.9 off (0.15 in the slow basin).
@pytest.mark.parametrize("n, outage", [(8500, (4000, 3000)), (17000, (9000, 6000))])
def test_holt_winters_across_an_outage_finds_the_slow_trend(n, outage):
    errors = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for seed in range(4):
            y, truth = _history(168, n, seed, 0.0002, outage)
            for size in (n, 500):
                model = _feed(forecasters.hws(samples_per_season=168, initial_training_seasons=2), y, 0, n, size)
                errors[seed, size] = round(_answers(model, truth, n, 168)[0], 2)
    assert max(errors.values()) < 0.5, errors
