"""BATS fed one value per call goes on over an outage as the model never saved.

An outage shorter than what a BATS fit takes leaves the fit in force, whose state holds the old level,
carried through it; the values after it are judged once, where they reach what that fit needs after an
outage (three of its seasons), and where it forecasts them off by a level that moved the parameters are
estimated again there. That judgement follows from the rows kept alone: a model saved and loaded at any
row near it goes on as the one never saved.
"""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

CHECKS = (3, 4, 6)


def _quiet(fn, *args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kw)


def _cases():
    rng = np.random.default_rng(20270102)
    out = []
    for i in range(18):
        m = int(rng.choice([7, 12, 24]))
        moved = i % 4 != 3
        out.append(dict(
            m=m, ts=int(rng.integers(60, 241)), head=int(rng.integers(300, 5001)),
            dark=int(np.exp(rng.uniform(np.log(200), np.log(5000)))),
            move=float(rng.choice([-1.0, 1.0]) * rng.uniform(1.0, 10.0)) if moved else 0.0,
            noise=float(rng.uniform(0.5, 1.0)), phase=float(rng.uniform(0, 2 * np.pi)), seed=int(rng.integers(1 << 30)),
            feed=("one", "24", "call")[i % 3]))
    return out


def _series(c):
    m, end = c["m"], c["head"] + c["dark"]
    n = end + max(CHECKS) * m
    t = np.arange(n + m)
    truth = 100.0 + 10.0 * np.sin(2 * np.pi * t / m + c["phase"])
    truth[end:] += 10.0 * c["move"]
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, c["noise"], n)
    y[c["head"]:end] = np.nan
    return y, truth, end


def _feed(model, y, a, b, feed):
    if feed == "one":
        for s in range(a, b):
            model.update_model(s, float(y[s]))
    else:
        for s in range(a, b, 24):
            e = min(b, s + 24)
            model.update_model(list(range(s, e)), y[s:e].tolist())


def _mae(model, at, m, truth):
    f = np.asarray(_quiet(model.forecast_at_many, np.arange(at, at + m)), float).ravel()
    return float(np.mean(np.abs(f - truth[at:at + m])))


def _saved_cases():
    rng = np.random.default_rng(20270103)
    return [dict(m=12, ts=int(rng.integers(60, 101)), head=int(rng.integers(800, 1501)),
                 dark=int(rng.integers(300, 1201)), move=float(rng.choice([-1.0, 1.0]) * rng.uniform(3.0, 8.0)),
                 noise=float(rng.uniform(0.5, 1.0)), phase=float(rng.uniform(0, 2 * np.pi)),
                 seed=int(rng.integers(1 << 30))) for _ in range(3)]


@pytest.mark.parametrize("c", _saved_cases(), ids=lambda c: "ts%d-head%d-dark%d-move%+.1f" % (
    c["ts"], c["head"], c["dark"], c["move"]))
def test_saved_at_any_row_near_the_outage_goes_on_as_never_saved(c, tmp_path):
    # Fed one value per call, the model is pickled and saved to a file at every row from just before
    # the values after the outage to just after they reach what the fit needs (where the level that
    # moved is judged): every copy goes on to forecast as the model never saved, to the last digit,
    # and that model has taken the level up.
    m, end = c["m"], c["head"] + c["dark"]
    y, truth, _ = _series(c)
    model = forecasters.bats(training_sample_size=c["ts"])
    need, stop = 3 * m, end + 6 * m
    copies = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(stop):
            model.update_model(s, float(y[s]))
            for copy in copies:
                copy.update_model(s, float(y[s]))
            if end - 2 <= s <= end + need + 2:
                copies.append(pickle.loads(pickle.dumps(model)))
                path = str(tmp_path / ("at%d.qtse" % s))
                model.save(path)
                copies.append(forecasters.load(path))
        expected = np.asarray(model.forecast_at_many(np.arange(stop, stop + m)), float)
        for i, copy in enumerate(copies):
            got = np.asarray(copy.forecast_at_many(np.arange(stop, stop + m)), float)
            assert np.array_equal(got, expected), (end - 2 + i // 2, "pickle" if i % 2 == 0 else "file")
    assert np.mean(np.abs(expected.ravel() - truth[stop:stop + m])) < 0.1 * abs(10.0 * c["move"])
