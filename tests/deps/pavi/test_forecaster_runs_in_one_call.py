"""A run of missing rows inside one call forecasts as the same rows handed over in calls.

Within a call an estimate waits for the call's end. Where a run of missing rows as long as a head
before an outage came inside the call once the history had doubled since the fit, and the values
after it are too few to stand alone (held for, or with the rows before them pushed out by the run),
an estimate on the rows kept would be made on the few values left, or wait for them, leaving the fit the call began with (made on its first values) to
forecast. The same rows in calls of 500 were estimated on before the run. So the estimate at such
a call's end is made on the rows before the run, as at the end of a call that ended where it
began, and its fit steps through the rest of the call's rows. Over generated cases (seasons 7, 24 and 168, lengths
8 000 to 60 000, runs of 100 to 12 000 rows at the end or inside, a slow trend or none) the forecast
after one call is within noise of the forecast after calls of 500, and so is the forecast after
one call of the values and a second of the missing tail. Values after the run that can stand alone
are learnt from, in one call as in calls.
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

RUNS = [100, 1000, 2100, 9900, 12000]


def _history(m, n, run, inner, trend, seed):
    """n rows of values with a season of m (the last `run` of them missing, or `run` missing rows
    ending a few rows before the end: fewer values after them than a fit waits for), and the truth
    over the next season."""
    rng = np.random.default_rng(seed)
    t = np.arange(n + m)
    truth = rng.uniform(30, 50) + trend * t + rng.uniform(5, 9) * np.sin(2 * np.pi * t / m + rng.uniform(0, 6))
    y = truth[:n] + rng.normal(0, 0.8, n)
    if inner:
        after = int(rng.integers(5, 40))
        y[n - after - run:n - after] = np.nan
        y[n - int(rng.integers(0, after)):] = np.nan  # a short missing tail, or none
    else:
        y[n - run:] = np.nan
    return y, truth[n:]


def _generated(count, seed):
    rng = np.random.default_rng(seed)
    seasons = {7: 28, 24: 48, 168: 400}  # the season and the selection's training size
    for i in range(count):
        m = int(rng.choice(list(seasons)))
        run = int(rng.choice(RUNS))
        n = int(rng.choice([8000, 12000, 20000, 30000] if i else [60000])) + run
        yield m, seasons[m], n, run, bool(rng.integers(0, 2)), float(rng.choice([0.0, 0.0002])), 100 + i


def _fed(make, y, ways):
    n = len(y)
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if "one call" in ways:
            out["one call"] = make()
            out["one call"].update_model(list(range(n)), y.tolist())
        if "calls of 500" in ways:
            out["calls of 500"] = model = make()
            for s in range(0, n, 500):
                model.update_model(list(range(s, min(n, s + 500))), y[s:s + 500].tolist())
        if "values, then the missing rows" in ways:
            # One call up to the last observed value, a second call of the rows after it.
            last = int(np.flatnonzero(np.isfinite(y))[-1]) + 1
            out["values, then the missing rows"] = model = make()
            model.update_model(list(range(last)), y[:last].tolist())
            if last < n:
                model.update_model(list(range(last, n)), y[last:].tolist())
    return out


def _mae(model, n, truth):
    f = np.asarray(model.forecast_at_many(np.arange(n, n + len(truth))), float)
    assert np.all(np.isfinite(f)), str(model)
    return float(np.mean(np.abs(f - truth)))


def _within_noise(got, twin="calls of 500"):
    # Noise 0.8: a forecast off by a third of it where the calls are close, or three times theirs.
    for way, mae in got.items():
        assert mae <= 3.0 * got[twin] + 0.3, (way, got)


# The selection at c8940826 and before this rule: one call forecast with its ARIMA candidate or
# damped Holt fitted on the first values (MAE 0.5 to 5.3 where calls of 500 gave 0.02 to 0.2).
CASES = list(_generated(14, 7))


@pytest.mark.parametrize("m, k, n, run, inner, trend, seed", CASES, ids=[
    "m%d n%d %s run %d trend %g seed %d" % (c[0], c[2], "inner" if c[4] else "tail", c[3], c[5], c[6])
    for c in CASES])
def test_the_selection_given_a_run_in_one_call_forecasts_as_in_calls(m, k, n, run, inner, trend, seed):
    y, truth = _history(m, n, run, inner, trend, seed)
    models = _fed(lambda: forecasters.auto(min_training_data=k), y,
                  ("one call", "calls of 500", "values, then the missing rows"))
    _within_noise({way: _mae(model, n, truth) for way, model in models.items()})


# The single models over the same roads: BATS given 30 000 values and a missing tail of 1 000 in
# one call forecast with its first fit (MAE 6.2 where calls of 500 gave 0.06).
SINGLE = {
    "hws(24, 2)": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "hws season detected": lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "arima()": lambda: forecasters.arima(),
    "bats(120)": lambda: forecasters.bats(training_sample_size=120),
}


@pytest.mark.parametrize("road", sorted(SINGLE))
@pytest.mark.parametrize("run, inner", [(1000, False), (2100, False), (9900, True)])
def test_a_single_model_given_a_run_in_one_call_forecasts_as_in_calls(road, run, inner):
    n = 30000 + run
    y, truth = _history(24, n, run, inner, 0.0002, 2)
    models = _fed(SINGLE[road], y, ("one call", "calls of 500"))
    _within_noise({way: _mae(model, n, truth) for way, model in models.items()})


def _moved(h, run, after, shift, seed):
    """h values, a run of missing rows, then `after` values at a level moved by `shift`; the truth
    over the next day."""
    rng = np.random.default_rng(seed)
    n = h + run + after
    t = np.arange(n + 24)
    truth = 40.0 + 8.0 * np.sin(2 * np.pi * t / 24) + shift * (t >= h + run)
    y = truth[:n] + rng.normal(0, 0.8, n)
    y[h:h + run] = np.nan
    return y, truth[n:]


# Values after the run that can stand alone are learnt from in one call, as in shorter calls: a
# level that moved by 10 shows in the forecast. Before this rule one call stepped the fit made on
# the rows before the run through them (BATS 3.7 to 9.2 off, the selection 6.3 to 16).
MOVED = [(make, h, run, after, shift)
         for make, hs in (("bats(48)", (3000, 12000)), ("auto(48)", (12000, 30000)))
         for h in hs for run, after, shift in ((1000, 60, 10.0), (49, 500, -10.0), (1000, 500, 10.0))]
MODELS = {"bats(48)": lambda: forecasters.bats(training_sample_size=48),
          "auto(48)": lambda: forecasters.auto(min_training_data=48)}


@pytest.mark.parametrize("make, h, run, after, shift", MOVED,
                         ids=["%s %d + %d missing + %d moved %+g" % c for c in MOVED])
def test_values_after_a_run_that_can_stand_alone_are_learnt_from_in_one_call(make, h, run, after, shift):
    y, truth = _moved(h, run, after, shift, h + run + after)
    model = _fed(MODELS[make], y, ("one call",))["one call"]
    assert _mae(model, len(y), truth) < 1.5


# Two runs in one call, the level held, the values between them too few for a fit: one call
# forecasts as calls of 500 (before, an estimate the rows before the last run held back left the
# estimate due at the call's end undone: BATS 10.6 to 32.6 off).
TWO_RUNS = [(12000, 300, 40, 50, 0), (12000, 600, 30, 60, 20), (12000, 600, 30, 200, 20), (12000, 2500, 30, 200, 20)]


@pytest.mark.parametrize("make", sorted(MODELS))
@pytest.mark.parametrize("h, run1, between, run2, after", TWO_RUNS,
                         ids=["%d + %d missing + %d + %d missing + %d" % c for c in TWO_RUNS])
def test_two_runs_in_one_call_forecast_as_in_calls(make, h, run1, between, run2, after):
    y, truth = _moved(h + run1 + between, run2, after, 0.0, h + run1)
    y[h:h + run1] = np.nan
    models = _fed(MODELS[make], y, ("one call", "calls of 500"))
    _within_noise({way: _mae(model, len(y), truth) for way, model in models.items()})
