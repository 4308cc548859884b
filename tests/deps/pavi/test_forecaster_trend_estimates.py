"""Estimates over a long stream come ever further apart, and a fit carried through a long run of missing
rows is judged afterwards as any fit is.

A trend that ARIMA and ARMA (no difference) do not follow keeps their one-step errors on one side: the
blocks of errors since a fit show it wrong again and again. A block that makes an estimate doubles the
block of the fits after it where its errors lie on the side the last such block's did (errors on the other
side are judged at the fresh length and start it afresh), and the block halves back only once the history has doubled since, so the
estimates such values keep asking for come further apart as the history grows: a few per doubling of
the history (the window rule's share of the history makes at most six), where a block that started
afresh after each estimate made them at a constant rate, more and more per doubling.

A fit carried through a run of missing rows longer than the rows a fit takes drifts by its small trend:
once the early judgement of the values after the run is over, their errors are judged in blocks as
those after any fit, so an offset that a shorter run would have shown is shown after a long one too.
"""

import functools
import re
import warnings

import numpy as np
import pytest

from quilta_ts_libs._native import engine_forecast as ef

from ._online_models import MODELS, learning_fields


def _params(model):
    # What a model shows of its fit, without the count of its updates: it changes at an estimate.
    return re.sub(r"updates=\d+", "", str(model))


def _estimates_per_doubling(name, trend, season, seed, n=1 << 16, call=50):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = rng.uniform(20, 60) + trend * t + 8 * np.sin(2 * np.pi * t / season + rng.uniform(0, 6)) + rng.normal(0, 0.8, n)
    model = MODELS[name]()
    at, last = [], None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, n, call):
            model.update_model(list(range(s, min(n, s + call))), y[s:s + call].tolist())
            shown = _params(model)
            if shown != last:
                at.append(min(n, s + call))
                last = shown
    at = np.asarray(at)
    return [int(((at > 1 << k) & (at <= 2 << k)).sum()) for k in (14, 15)]


def _trend_cases():
    rng = np.random.default_rng(1470)
    cases = []
    for name, trend, season in [("arima()", 1e-4, 24), ("arima()", 2e-4, 7), ("arma()", 1e-4, 168),
                                ("arma()", 2e-4, 24)]:
        cases.append(pytest.param(name, trend, season, int(rng.integers(1 << 16)), id=f"{name}|{trend:g}|m={season}"))
    return cases


@pytest.mark.parametrize("name, trend, season, seed", _trend_cases())
def test_estimates_on_a_trend_the_model_does_not_follow_come_further_apart(name, trend, season, seed):
    counts = _estimates_per_doubling(name, trend, season, seed)
    # At most a few per doubling, and no more in the later doubling than a couple over the earlier.
    assert max(counts) <= 8 and counts[1] <= counts[0] + 2, counts


def _after_run_mae(name, run, move, seed, head=1500, call=100, after=700):
    rng = np.random.default_rng(seed)
    n = head + run + after
    t = np.arange(n)
    truth = 10 + 3 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    truth[head + run:] += move
    y = truth + rng.normal(0, 1, n)
    y[head:head + run] = np.nan
    model = MODELS[name]()
    errors = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.update_model(list(range(head)), y[:head].tolist())
        for s in range(head, head + run, 1000):
            e = min(head + run, s + 1000)
            model.update_model(list(range(s, e)), y[s:e].tolist())
        for s in range(head + run, n, call):
            e = min(n, s + call)
            if s - (head + run) >= 100:
                f = np.asarray(model.forecast_at_many(np.arange(s, e)), float)
                errors.append(np.abs(f - truth[s:e]))
            model.update_model(list(range(s, e)), y[s:e].tolist())
    return float(np.concatenate(errors)[:500].mean())


@pytest.mark.parametrize("name", ["hws(24, 2)", "auto(48)"])
@pytest.mark.parametrize("run", [10100, 20000])
def test_a_fit_carried_through_a_long_run_is_judged_after_it_as_after_any_fit(name, run):
    # Where the level held, the forecasts over values 100-600 after the run stay within what a fit on
    # those values makes (0.25-0.55 of a noise deviation), whatever the fit's trend drifted to over
    # the run: before, 5-7 of 20 seeds stayed 0.6-1.2 off.
    maes = np.array([_after_run_mae(name, run, 0.0, seed) for seed in range(20)])
    assert (maes > 0.6).sum() <= 1, np.round(maes, 2)
    assert np.median(maes) < 0.5, np.round(maes, 2)


def test_a_level_that_moved_over_a_long_run_is_still_taken_up():
    # The blocks after the run leave the early judgement of a moved level as it was.
    maes = np.array([_after_run_mae("hws(24, 2)", 10100, 3.0, seed) for seed in range(10)])
    assert np.median(maes) < 0.5 and maes.max() < 0.7, np.round(maes, 2)


@functools.cache
def _state_after_a_block():
    # A fit on 3 000 values in one call, then 300 values one at a time: two blocks (and parts) of the
    # fresh length judged since the fit, the third being filled. Made once for the file's tests: a
    # state is strings, numbers, bytes and tuples, which none of them can change.
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm())
    t = np.arange(3300)
    y = 40 + 8 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(3).normal(0, 0.8, t.size)
    ef.update_many(model, t[:3000], y[:3000])
    for k in range(3000, 3300):
        model.updateModel(ef.TimeUnits.Undefined, int(t[k]), float(y[k]))
    return model.__getstate__()


# The counts a stream can only move by one a value (the history's rows, the missing rows since the
# last observed one, the errors since the fit, those of the block judged and of the part being filled
# and the one before it) and the history's rows when the block last changed, which never pass the rows.
_COUNTS = ("rows", "missing run", "errors since the fit", "block errors", "block rows", "part errors",
           "errors of the part before")


def test_the_learning_fields_are_read_where_the_state_holds_them():
    # The history's 3 300 rows, the fit's 3 000, no run of missing rows; 300 errors since the fit, the
    # 299 after the first judged in blocks and parts of 122: 55 in the block and the part being filled,
    # 122 in the part before it.
    ints = np.frombuffer(_state_after_a_block()[2], dtype=np.int64)
    at = learning_fields(ints)
    got = {name: int(ints[at[name]]) for name in ("rows", "fit rows", "rows kept", "missing run", "shared rows",
                                                  "errors since the fit", "block", "block errors", "part errors",
                                                  "errors of the part before", "values since a step")}
    assert got == {"rows": 3300, "fit rows": 3000, "rows kept": 2000, "missing run": 0, "shared rows": 0,
                   "errors since the fit": 300, "block": 122, "block errors": 55, "part errors": 55,
                   "errors of the part before": 122, "values since a step": 0}, got


@pytest.mark.parametrize("field", _COUNTS)
@pytest.mark.parametrize("value", [(1 << 62) + 1, (1 << 63) - 1])
def test_a_state_with_counts_no_stream_reaches_is_refused(field, value):
    kind, version, ints, reals, children = _state_after_a_block()
    i = np.frombuffer(ints, dtype=np.int64).copy()
    i[learning_fields(i)[field]] = value
    model = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
    with pytest.raises(ValueError):
        model.__setstate__((kind, version, i.tobytes(), reals, children))
    # The state as saved loads and goes on.
    fine = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
    fine.__setstate__(_state_after_a_block())
    fine.updateModel(ef.TimeUnits.Undefined, 3300, 40.0)
    assert np.isfinite(fine.forecastAt(3310.0))


@pytest.mark.parametrize("field", ["part errors", "errors of the part before"])
def test_a_part_count_past_what_a_part_holds_is_refused(field):
    # A part completes at the fresh length (122 values for ARIMA), or a little past it after a call's
    # run: a count far past it is refused at the load, where it once loaded and one value later left a
    # state that every save refused (the count moved on past the load's bound).
    kind, version, ints, reals, children = _state_after_a_block()
    i = np.frombuffer(ints, dtype=np.int64).copy()
    at = learning_fields(i)
    for value, loads in ((122, True), (1 << 20, False), (1 << 40, False)):
        i[at[field]] = value
        if field == "part errors":
            i[at["part sign"]] = 0
        model = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
        if loads:
            model.__setstate__((kind, version, i.tobytes(), reals, children))
            for t in range(3300, 3500):
                model.updateModel(ef.TimeUnits.Undefined, t, 40.0)
                model.__getstate__()
        else:
            with pytest.raises(ValueError, match=f"integer field {at[field]} = {value} outside"):
                model.__setstate__((kind, version, i.tobytes(), reals, children))


def _moves_up_and_down_mae(name, seed, head=10000, every=3000, moves=5, size=5.0, after=600, call=50, signs=None):
    rng = np.random.default_rng(seed)
    n = head + every * moves
    t = np.arange(n + 24)
    truth = 10 + 2 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    for k in range(moves):
        truth[head + k * every:] += size * (signs[k] if signs else (1 if k % 2 == 0 else -1))
    y = truth[:n] + rng.normal(0, 1, n)
    model = MODELS[name]()
    maes = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, n, call):
            model.update_model(list(range(s, s + call)), y[s:s + call].tolist())
            if s + call >= head and (s + call - head) % every == after:
                f = np.asarray(model.forecast_at_many(np.arange(s + call, s + call + 24)), float)
                maes.append(float(np.mean(np.abs(f - truth[s + call:s + call + 24]))))
    return maes


@pytest.mark.parametrize("name", ["arima()", "arma()", "bats(120)"])
def test_levels_that_move_up_and_down_are_each_taken_up(name):
    # Each move is biased to the other side from the last: the block starts afresh rather than
    # doubling, so the fifth move is taken up as soon as the first (600 rows after each: a fit
    # whose block had doubled four times, to 16 times its length, had not seen the later moves).
    for seed in (0, 1):
        maes = _moves_up_and_down_mae(name, seed)
        assert len(maes) == 5 and max(maes) < 1.0, (seed, np.round(maes, 2))


@pytest.mark.parametrize("name", ["arima()", "arma()"])
def test_a_move_back_after_moves_one_way_is_taken_up_as_the_first(name):
    # Two moves up double the block; the move down after them is judged at the fresh length.
    for seed in (0, 1):
        maes = _moves_up_and_down_mae(name, seed, moves=3, signs=(1, 1, -1))
        assert len(maes) == 3 and maes[0] < 1.0 and maes[2] < 1.0, (seed, np.round(maes, 2))
