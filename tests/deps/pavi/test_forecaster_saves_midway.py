"""A model saved and loaded at the end of any call, as a pickle or as its state text, goes on exactly
as the same model never saved: its forecasts, bounds and errors agree to the last digit at every
later call end. A detected season's last try (the training size, and the head size before an
outage, that the online model reads once the season is fitted) was not saved: loaded, the model
took the first try's size, and over recurring outages it went on otherwise (7 of 10 streams of
36 on / 60 off and 30 on / 100 off fed in calls of 20 and pickled halfway, MAE 10.00 against 8.08
in one)."""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs._kernels.engine import forecast as _fc
from quilta_ts_libs.deps.pavi import forecasters
from quilta_ts_libs.deps.pavi.data_structures.forecasting.OnlinePredictor import OnlinePredictor

MODELS = {
    "hws(m, 2 seasons)": lambda m: forecasters.hws(samples_per_season=m, initial_training_seasons=2),
    "hws season detected": lambda m: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "hws multiplicative": lambda m: forecasters.hws(
        samples_per_season=m, initial_training_seasons=2, algorithm_type="multiplicative"
    ),
    "arima()": lambda m: forecasters.arima(),
    "arma()": lambda m: forecasters.arma(),
    "bats(120)": lambda m: forecasters.bats(training_sample_size=120),
    "auto(48)": lambda m: forecasters.auto(min_training_data=48),
}
# Every pattern under every feed for these; the slower ones get two feeds a pattern.
EVERY_FEED = ("hws(m, 2 seasons)", "hws season detected", "hws multiplicative", "bats(120)")


def _missing(pattern, n, rng):
    rows = np.arange(n)
    if pattern == "complete":
        return np.zeros(n, bool)
    if pattern.startswith("outages"):  # recurring: "outages ON/OFF"
        on, off = map(int, pattern.split()[1].split("/"))
        return rows % (on + off) >= on
    if pattern == "a short head, then an outage":
        head, outage = int(rng.integers(8, 30)), int(rng.integers(40, 200))
        return (rows >= head) & (rows < head + outage)
    if pattern == "every 5th missing":
        return rows % 5 == 2
    if pattern == "a fifth missing at random":
        return rng.random(n) < 0.2
    raise AssertionError(pattern)


PATTERNS = ("complete", "outages 36/60", "outages 30/100", "a short head, then an outage", "every 5th missing",
            "a fifth missing at random")
FEEDS = ("calls of 20", "calls of 50", "one value per call for a stretch")


def _stream(m, pattern, n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = 50 + 10 * np.sin(2 * np.pi * t / m + rng.uniform(0, 6)) + 0.01 * t + rng.normal(0, 1, n)
    y[_missing(pattern, n, rng)] = np.nan
    return y


def _calls(feed, n, seed):
    """The (first, end) rows of each call."""
    if feed.startswith("calls of"):
        size = int(feed.split()[-1])
        return [(s, min(n, s + size)) for s in range(0, n, size)]
    start = int(np.random.default_rng(seed).integers(0, 100))
    end = min(n, start + 150)
    return ([(s, min(start, s + 20)) for s in range(0, start, 20)] + [(s, s + 1) for s in range(start, end)]
            + [(s, min(n, s + 50)) for s in range(end, n, 50)])


def _saved_and_loaded(model, k):
    """The model through a pickle (even calls) or through its state text (odd calls)."""
    if k % 2 == 0:
        return pickle.loads(pickle.dumps(model))
    return OnlinePredictor(None, None, j_fm=_fc.deserialize_model(_fc.serialize_model(model._j_fm)))


def _seen(model, end, m):
    ats = np.arange(end, end + 2 * m + 6, dtype=float)
    return (np.asarray(model.forecast_at_many(ats), float), np.asarray(model.bounds_at_many(ats, 0.9), float),
            np.array([model.error_at(float(a)) for a in ats[:: max(1, m // 2)]]))


def _update(model, y, first, end):
    if end - first == 1:
        model.update_model(first, float(y[first]))
    else:
        model.update_model(list(range(first, end)), [float(v) for v in y[first:end]])


def _cases():
    out = []
    for i, name in enumerate(MODELS):
        slow = name not in EVERY_FEED
        for j, pattern in enumerate(PATTERNS):
            feeds = [FEEDS[(i + j + d) % len(FEEDS)] for d in (0, 1)] if slow else FEEDS
            for k, feed in enumerate(feeds):
                seed = 100 * i + 10 * j + k
                m = (4, 12, 24)[(j + k) % 3]
                n = int(np.random.default_rng(seed).integers(300, 700 if slow else 1200))
                out.append(pytest.param(name, m, pattern, feed, n, seed, id=f"{name}-m{m}-{pattern}-{feed}-{n}"))
    # ARIMA fitted at a call end on a head of 10 values and 10 after an outage of 60 rows (fewer
    # observed values than its training size of 39, a run longer than it between them): the rows
    # kept for its refit hold a run the training size marks whose first row's time the model does
    # not know (its refit then starts at the initial time), which its load refused.
    for name in ("arima()", "arma()"):
        out.append(pytest.param(name, 12, "head 10, then 60 missing", "calls of 20", 373, 0, id=f"{name}-head 10/60"))
    return out


@pytest.mark.parametrize("name, m, pattern, feed, n, seed", _cases())
def test_a_model_saved_at_every_call_end_goes_on_as_the_one_never_saved(name, m, pattern, feed, n, seed):
    if pattern == "head 10, then 60 missing":
        y = _stream(m, "complete", n, seed)
        y[10:70] = np.nan
    else:
        y = _stream(m, pattern, n, seed)
    kept, saved = MODELS[name](m), MODELS[name](m)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for k, (first, end) in enumerate(_calls(feed, n, seed)):
            _update(kept, y, first, end)
            _update(saved, y, first, end)
            saved = _saved_and_loaded(saved, k)
            for what, a, b in zip(("forecasts", "bounds", "errors"), _seen(kept, end, m), _seen(saved, end, m)):
                assert np.array_equal(a, b, equal_nan=True), (
                    f"{what} differ after the call ending at row {end}: {a[:4]} against {b[:4]} saved")
        assert kept.is_initialized()


# Fed in calls and then one value at a time, a model keeps the errors of its last call's rows,
# which estimates made while the values come one at a time read as a call's rows that showed a
# step. A save did not hold them: the copy pickled after the last call went on otherwise than the
# model never pickled (ARMA with a second step 150-250 values after a first: the copy 2-4 off where
# the model never pickled was hundreds off; 28 of 540 such roads differed). Hourly values (level
# 40, a daily swing of 8, noise 1), a step of 10-60 either way 30 to 70 days in and, after 64-300
# values, a second one or the level back; calls of 7, 20 or 50 until up to three days before the
# first step, then one value per call; the copy pickled after the last call forecasts the next
# day as the model never pickled, to the last digit, at every 12th row after.
def _calls_then_values_cases():
    rng = np.random.default_rng(1373)
    names = ("arma()", "arima()", "auto(48)", "bats(120)", "hws season detected")
    for i in range(30):
        yield pytest.param(names[i % len(names)], (7, 20, 50)[i % 3], ("second step", "level back")[(i // 3) % 2],
                           int(rng.integers(1 << 16)), id=f"{names[i % len(names)]}-case{i}")


@pytest.mark.parametrize("name, call, kind, seed", list(_calls_then_values_cases()))
def test_a_model_saved_after_its_last_call_goes_on_one_value_at_a_time_as_the_one_never_saved(name, call, kind, seed):
    rng = np.random.default_rng(seed)
    at = 24 * int(rng.integers(30, 70)) + int(rng.integers(24))
    n = at + 12 * 24
    t = np.arange(n + 24)
    truth = 40 + 8 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    size = float(rng.choice([-1, 1]) * rng.uniform(10, 60))
    truth[at:] += size
    later = at + int(rng.integers(64, 300))
    truth[later:] += -size if kind == "level back" else float(rng.choice([-1, 1]) * rng.uniform(10, 60))
    y = truth[:n] + rng.normal(0, 1, n)
    switch = (at - int(rng.integers(0, 73))) // call * call
    kept = MODELS[name](24)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, switch, call):
            kept.update_model(list(range(s, s + call)), y[s:s + call].tolist())
        copy = pickle.loads(pickle.dumps(kept))
        for i in range(switch, n):
            for model in (kept, copy):
                model.update_model(i, float(y[i]))
            if (i + 1) % 12 == 0:
                ahead = np.arange(i + 1, i + 25)
                a, b = (np.asarray(m.forecast_at_many(ahead), float) for m in (kept, copy))
                assert np.array_equal(a, b, equal_nan=True), (f"after row {i}", a[:3], b[:3])
