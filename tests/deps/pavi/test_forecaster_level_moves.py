"""A level that moves in a stream is taken up as the same values given in one call take it.

Holt-Winters, BATS and ARIMA fitted on a level that held have smoothing gains near zero (or no
difference): their state does not follow a level that moves, and the window rule waited for the
rows a fit takes (10 000 for Holt-Winters) before it saw the fit wrong, so fed in calls or one value
per call they forecast as far off as the level moved for thousands of values, where the same values
in one call forecast at the new level. The one-step errors after such a move are biased to one side:
judged in blocks of what a fit afresh waits for, they show the fit wrong within two blocks.
"""

import warnings

import numpy as np
import pytest

from ._online_models import MODELS

H = 24
# What a fit afresh waits for: the blocks the errors since a fit are judged in.
BLOCK = {"hws(24, 2)": 48, "hws season detected": 48, "arima()": 122, "arma()": 122, "bats(120)": 120,
         "auto(48)": 122}


def _quiet(fn, *args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kw)


def _feed(model, y, size):
    for s in range(0, len(y), size):
        rows = list(range(s, min(len(y), s + size)))
        if size == 1:
            model.update_model(rows[0], float(y[rows[0]]))
        else:
            model.update_model(rows, [float(y[i]) for i in rows])
    return model


def _mae(model, truth, at):
    f = np.asarray(model.forecast_at_many(np.arange(at, at + H)), float).ravel()
    assert f.size == H and np.all(np.isfinite(f)), f
    return float(np.mean(np.abs(f - truth[at:at + H])))


def _series(head, post, move, seed, spikes=0):
    rng = np.random.default_rng(seed)
    n = head + post
    t = np.arange(n + H)
    truth = rng.uniform(20, 80) + rng.uniform(4, 10) * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    truth[head:] += move
    y = truth[:n] + rng.normal(0, 0.6, n)
    if spikes:
        at = head + rng.choice(post, size=spikes, replace=False)
        y[at] += rng.choice([-1, 1]) * 7.5 * 0.6  # of one sign
    return y, truth


def _moved_cases():
    rng = np.random.default_rng(1413)
    for road in sorted(MODELS):
        for k in range(3):
            head = int(rng.choice([2000, 5000, 12000]))
            move = float(rng.choice([-1, 1]) * rng.uniform(3, 15))  # 5 to 25 noise deviations
            size = int(rng.choice([1, 50])) if road != "auto(48)" else 50
            yield pytest.param(road, head, move, size, int(rng.integers(1000)),
                               id=f"{road}|{head} values|moved {move:+.1f}|calls of {size}")


@pytest.mark.parametrize("road, head, move, size, seed", list(_moved_cases()))
def test_a_level_that_moved_is_taken_up_in_calls_as_in_one_call(road, head, move, size, seed):
    # Two blocks and a day after the move the model fed in calls forecasts about as well as the
    # same values given in one call (or, where that one call's fit itself misses the move, as a
    # model given only the values after it).
    post = 2 * BLOCK[road] + H
    y, truth = _series(head, post, move, seed)
    n = head + post
    fed = _mae(_quiet(_feed, MODELS[road](), y, size), truth, n)
    one = _mae(_quiet(_feed, MODELS[road](), y, n), truth, n)
    alone = _mae(_quiet(_feed, MODELS[road](), y[head:], post), np.r_[truth[head:]], post)
    assert fed <= 1.5 * min(one, alone) + 0.5, (fed, one, alone)


@pytest.mark.parametrize("road", sorted(MODELS))
@pytest.mark.parametrize("per_block", [4])
def test_spikes_of_one_sign_where_the_level_held_leave_the_fit_in_force(road, per_block):
    # One spike adds at most a clipped error to a block, and one error of its sign: spikes of one
    # sign, four per block, where the level held, forecast as the model that saw none of
    # them (fed the same way).
    post = 3 * BLOCK[road]
    y, truth = _series(3000, post, 0.0, 7, spikes=per_block * post // BLOCK[road])
    clean, _ = _series(3000, post, 0.0, 7)
    n = 3000 + post
    size = 50 if road == "auto(48)" else 1
    spiked = _mae(_quiet(_feed, MODELS[road](), y, size), truth, n)
    ref = _mae(_quiet(_feed, MODELS[road](), clean, size), truth, n)
    assert spiked <= 1.5 * ref + 0.3, (spiked, ref)


def _long_cases():
    rng = np.random.default_rng(1414)
    for road in sorted(MODELS):
        for k in range(2):
            head = int(rng.choice([10100, 12000, 20000]))
            post = int(rng.choice([2 * BLOCK[road] + H, 2000]))
            move = float(rng.choice([-1, 1]) * rng.uniform(3, 15))
            yield pytest.param(road, head, post, move, int(rng.integers(1000)),
                               id=f"{road}|{head}+{post} values|moved {move:+.1f}")


@pytest.mark.parametrize("road, head, post, move, seed", list(_long_cases()))
def test_a_history_longer_than_a_fit_takes_in_one_call_takes_up_a_level_that_moved_in_it(road, head, post, move,
                                                                                        seed):
    # Holt-Winters estimates a long batch on its first 10 000 values and filters the rest with the
    # parameters found: a level that moved after them was forecast as far off as it moved (in
    # calls too). The rows filtered after those estimated on are judged as values after a fit
    # are: the forecast is about as good as that of the same history with the level unmoved.
    y, truth = _series(head, post, move, seed)
    n = head + post
    one = _mae(_quiet(_feed, MODELS[road](), y, n), truth, n)
    step = np.where(np.arange(truth.size) >= head, move, 0.0)
    held = _mae(_quiet(_feed, MODELS[road](), y - step[:n], n), truth - step, n)
    assert one <= 1.5 * held + 0.5, (one, held)


@pytest.mark.parametrize("road", ["hws(24, 2)", "hws season detected", "auto(48)"])
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_one_wild_value_in_a_stream_does_not_leave_a_fit_made_on_it(road, seed):
    # A value 100 times the level leaves errors biased to one side while the state forgets it: the
    # block after it made an estimate on rows ending just after it, a fit erring two thousand times
    # worse than the one in force, which then stood (15-28 off for thousands of values; one value
    # per call before, and the same values in one call, recover). Such a fit is not taken.
    rng = np.random.default_rng(seed)
    n, at = 12000, int(rng.integers(5000, 8000))
    t = np.arange(n + H)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + seed)
    y = truth[:n] + rng.normal(0, 1, n)
    y[at] = 4000.0
    end = at + 2900
    fed = _mae(_quiet(_feed, MODELS[road](), y[:end], 1), truth, end)
    one = _mae(_quiet(_feed, MODELS[road](), y[:end], end), truth, end)
    assert fed <= 1.5 * one + 0.5, (fed, one)


@pytest.mark.parametrize("run, seed", [(1000, 1), (3000, 2), (8000, 1)])
def test_a_level_that_moved_after_an_outage_is_forecast_as_from_the_values_after_it(run, seed):
    # 100 000 values one per call, an outage shorter than what a fit takes halfway, the level 7
    # noise deviations higher after it. The block right after the outage estimated on rows that
    # were nearly all from before the move, and that fit stood for the rest of the stream (mean
    # error over its last 20 000 values 0.15-0.39 against 0.03-0.05 for a model given only the
    # values after the outage). The estimate on the values after it alone follows once they fill
    # the rows a fit takes.
    n, at = 100000, 50000
    rng = np.random.default_rng(seed)
    t = np.arange(n + H)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24)
    truth[at + run:] += 7
    y = truth[:n] + rng.normal(0, 1, n)
    y[at:at + run] = np.nan
    errors = []
    for first in (0, at + run):
        model = MODELS["hws(24, 2)"]()
        e = []
        for i in range(first, n):
            _quiet(model.update_model, i, float(y[i]))
            if i >= n - 20000 and i % 1000 == 999:
                e.append(_mae(model, truth, i + 1))
        errors.append(float(np.mean(e)))
    whole, alone = errors
    assert whole <= 1.5 * alone + 0.05, (whole, alone)
