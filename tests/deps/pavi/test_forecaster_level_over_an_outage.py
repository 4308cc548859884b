"""A level that moved over an outage is taken up by a model that finds its season as by one given it.

Values with a season of 7, 12 or 24, a head of 1 000-2 400 values, an outage of 600-5 000
missing rows in which the level moved by 1-10 swings, then the values at the new level: fed one
value per call, in calls of 50 or in one call, Holt-Winters with the season detected and the
selection forecast, from three seasons after the outage on, within 1.5 times (and a tenth of the
noise) what Holt-Winters given the season forecasts fed alike.

A detected season's fit was sized by the try that found it (up to the whole head before the
outage), and the estimate that takes up the values after an outage waited for that many of them,
where the season given waits for its training seasons: the level stayed where it was for as many
values as the head held (59 off for a month, the season given 0.3 from its second day).

BATS waited for its training sample size of values after the outage (150 of them, six days of an
hourly season) before it estimated again; now for three of the longest season it found. Its fit on
a few seasons of values forecasts up to three times worse than Holt-Winters given the season does
(in one call too, with no outage in the way), so for it a level taken up is also one forecast to
within a fifth of the move (a level not taken up is off by the whole move, at least four noises).
It is fed one value per call and in calls of 50: given the history in one call, its fit is still
made on the values before an outage shorter than its fit window together with those after it.
"""

import functools
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

H = 24
MODELS = {
    "hws season detected": lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "auto(48)": lambda: forecasters.auto(min_training_data=48),
    "bats(150)": lambda: forecasters.bats(training_sample_size=150),
}
# The share of the move within which a model's forecasts count as having taken the level up, where
# they are not within 1.5 times what the season given forecasts (0: only that).
MOVE_SHARE = {"hws season detected": 0.0, "auto(48)": 0.0, "bats(150)": 0.2}
ROAD_FEEDS = {"bats(150)": (1, 50)}
FEEDS = (1, 50, 0)  # one value per call, calls of 50, one call


def _quiet(fn, *args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kw)


def _streams(m, count, seed):
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        noise = float(rng.uniform(0.5, 4.0))
        swing = float(rng.uniform(4.0, 12.0)) * noise
        out.append(dict(m=m, noise=noise, swing=swing, level=float(rng.uniform(-100.0, 500.0)),
                        move=float(rng.choice([-1, 1]) * rng.uniform(1.0, 10.0)) * swing,
                        head=int(rng.choice([1000, 1600, 2400])), dark=int(rng.integers(600, 5001)),
                        phase=float(rng.uniform(0.0, 6.0)), seed=int(rng.integers(1 << 30))))
    return out


def _series(c):
    m, post = c["m"], 10 * c["m"] + 1
    n = c["head"] + c["dark"] + post
    t = np.arange(n + H)
    truth = c["level"] + c["swing"] * np.sin(2 * np.pi * t / m + c["phase"])
    truth[c["head"]:] += c["move"]
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, c["noise"], n)
    y[c["head"]:c["head"] + c["dark"]] = np.nan
    return y, truth


def _checks(c, feed):
    # From three seasons after the outage on (one call: a fit for each, the first and the last).
    start = c["head"] + c["dark"]
    return [start + k * c["m"] for k in ((3, 10) if feed == 0 else (3, 4, 6, 10))]


def _errors(make, c, feed):
    """The mean absolute error of the next H values at each check, the model fed as `feed` says."""
    y, truth = _series(c)

    def mae(model, at):
        f = np.asarray(model.forecast_at_many(np.arange(at, at + H)), float).ravel()
        assert f.size == H and np.all(np.isfinite(f)), f
        return float(np.mean(np.abs(f - truth[at:at + H])))

    out = []
    if feed == 0:
        for at in _checks(c, feed):
            model = make()
            _quiet(model.update_model, list(range(at)), [float(v) for v in y[:at]])
            out.append(mae(model, at))
        return out
    model, done = make(), 0
    for at in _checks(c, feed):
        for s in range(done, at, feed):
            rows = list(range(s, min(at, s + feed)))
            if feed == 1:
                _quiet(model.update_model, rows[0], float(y[rows[0]]))
            else:
                _quiet(model.update_model, rows, [float(y[i]) for i in rows])
        done = at
        out.append(mae(model, at))
    return out


@functools.lru_cache(maxsize=None)
def _given(m, k, feed, seed):
    c = _streams(m, k + 1, seed)[k]
    return tuple(_errors(lambda: forecasters.hws(samples_per_season=m, initial_training_seasons=2), c, feed))


@pytest.mark.parametrize("m, seed", [(7, 1807), (12, 1812), (24, 1824)])
@pytest.mark.parametrize("road", sorted(MODELS))
def test_a_level_moved_over_an_outage_is_taken_up_as_with_the_season_given(road, m, seed):
    far = []
    for k, c in enumerate(_streams(m, 4, seed)):
        for feed in ROAD_FEEDS.get(road, FEEDS):
            given = _given(m, k, feed, seed)
            got = _errors(MODELS[road], c, feed)
            near = MOVE_SHARE[road] * abs(c["move"])
            if any(e > 1.5 * g + 0.1 * c["noise"] and e > near for e, g in zip(got, given)):
                far.append((f"head {c['head']}, {c['dark']} missing, moved {c['move'] / c['swing']:+.1f} swings, "
                            f"feed {feed or 'one call'}", [round(e, 2) for e in got], [round(g, 2) for g in given]))
    assert not far, far


def _held(m, count, seed):
    """A level that held over an outage: heads of 1 000-2 400 values, 600-12 000 missing rows (past
    the rows a fit takes too), fed one value per call, in calls of 24 or of 50."""
    rng = np.random.default_rng(seed)
    out = []
    for c in _streams(m, count, seed):
        c.update(move=0.0, dark=int(rng.choice([600, 3000, 9000, 12000])), feed=int(rng.choice([1, 24, 50])))
        out.append(c)
    return out


@pytest.mark.parametrize("m, seed", [(4, 2804), (7, 2807), (12, 2812), (24, 2824)])
def test_a_level_held_over_an_outage_keeps_the_fit_that_still_forecasts_it(m, seed):
    # The fit carried through the outage forecasts the values after it as well as it did when
    # they began; values that follow it leave it in force, and the forecasts from three seasons on
    # stay within 1.5 times (and a tenth of the noise) what they were at the outage's end. An
    # estimate on the few values after it (a season found waiting only for its training seasons of
    # them) is the poorer model of them: a level held over 10 000 dark rows, calls of 24, went from
    # 0.42 off to 1.28 at the 48th of them. (This guards what the mend above must keep: the same
    # models at the version before it pass too.)
    far = []
    for c in _held(m, 4, seed):
        y, truth = _series(c)
        start = c["head"] + c["dark"]
        for road in sorted(MODELS):
            model, done, got = MODELS[road](), 0, []
            for at in [start] + _checks(c, c["feed"]):
                for s in range(done, at, c["feed"]):
                    rows = list(range(s, min(at, s + c["feed"])))
                    if c["feed"] == 1:
                        _quiet(model.update_model, rows[0], float(y[rows[0]]))
                    else:
                        _quiet(model.update_model, rows, [float(y[i]) for i in rows])
                done = at
                f = np.asarray(model.forecast_at_many(np.arange(at, at + H)), float).ravel()
                assert f.size == H and np.all(np.isfinite(f)), f
                got.append(float(np.mean(np.abs(f - truth[at:at + H]))))
            if any(e > 1.5 * got[0] + 0.1 * c["noise"] for e in got[1:]):
                far.append((road, f"head {c['head']}, {c['dark']} missing, feed {c['feed']}", [round(e, 2) for e in got]))
    assert not far, far


def _multiplicative_errors(c):
    """Mean absolute error of the next 48 values 40 and 80 seasons after the outage, a
    multiplicative detected season fed one value per call."""
    m, n0, dark = 24, c["head"], c["dark"]
    checks = [n0 + dark + k * m for k in (40, 80)]
    t = np.arange(checks[-1] + 48)
    truth = c["level"] + c["swing"] * np.sin(2 * np.pi * t / m + c["phase"])
    truth[n0:] += c["move"]
    y = truth + np.random.default_rng(c["seed"]).normal(0.0, c["noise"], t.size)
    y[n0:n0 + dark] = np.nan
    model = forecasters.hws(samples_per_season=-1, initial_training_seasons=2, algorithm_type="multiplicative")
    out, done = [], 0
    for at in checks:
        for i in range(done, at):
            _quiet(model.update_model, i, float(y[i]))
        done = at
        f = np.asarray(model.forecast_at_many(np.arange(at, at + 48)), float).ravel()
        out.append(float(np.mean(np.abs(f - truth[at:at + 48]))))
    return out


def test_a_multiplicative_detected_season_stays_on_a_level_that_moved_over_an_outage():
    # Fitted on only its training seasons of the values after the outage, the multiplicative
    # factors took the moved level up and went off it again for tens of seasons (3-15 off at the
    # 40th, 1.2-5 at the 80th, where waiting for as many values as the season was found on is
    # within a noise by the 80th).
    rng = np.random.default_rng(3924)
    far = []
    for _ in range(4):
        noise = float(rng.uniform(0.8, 1.2))
        c = dict(noise=noise, swing=20.0, level=100.0, move=float(rng.uniform(1.8, 2.2)) * 20.0,
                 head=int(rng.choice([1200, 3000])), dark=int(rng.choice([3000, 4000])),
                 phase=float(rng.uniform(0.0, 6.0)), seed=int(rng.integers(1 << 30)))
        got = _multiplicative_errors(c)
        if got[-1] > 1.0 * noise:
            far.append((f"head {c['head']}, {c['dark']} missing, noise {noise:.2f}", [round(e, 2) for e in got]))
    assert not far, far


def _recurring(seed):
    """An hourly season held through outages of 90-120 rows every 290-410 rows, the first reading
    after each at zero or half the level; the values, the truth, the first readings' rows and the
    checks three seasons after each outage from row 1 800 on."""
    rng = np.random.default_rng(seed)
    n, m = 3000, 24
    noise = float(rng.uniform(0.7, 1.3))
    c = dict(noise=noise, level=float(rng.uniform(30.0, 90.0)), swing=8.0 * noise * float(rng.uniform(0.8, 1.25)),
             phase=float(rng.uniform(0.0, 6.0)), every=int(rng.integers(290, 411)), dark=int(rng.integers(90, 121)),
             first=float(rng.choice([0.0, 0.5])), seed=int(rng.integers(1 << 30)))
    t = np.arange(n + H)
    truth = c["level"] + c["swing"] * np.sin(2 * np.pi * t / m + c["phase"])
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, noise, n)
    firsts = list(range(c["every"], n - 3 * m - H, c["every"]))
    for at in firsts:
        y[at - c["dark"]:at] = np.nan
        y[at] = c["first"] * truth[at]
    return c, y, truth, firsts, [at + 3 * m for at in firsts if at >= 1800]


def _bats_one_value_per_call(y, truth, checks):
    model, done, out = forecasters.bats(training_sample_size=120), 0, []
    for at in checks:
        for i in range(done, at):
            _quiet(model.update_model, i, float(y[i]))
        done = at
        f = np.asarray(model.forecast_at_many(np.arange(at, at + H)), float).ravel()
        assert f.size == H and np.all(np.isfinite(f)), f
        out.append(float(np.mean(np.abs(f - truth[at:at + H]))))
    return out


def _far_from_without_the_firsts(y, truth, firsts, checks, noise):
    """BATS fed one value per call beside BATS fed alike with the first readings missing: the errors
    of both where the first are beyond 1.5 times the second and a noise and a quarter (each reading
    taken leaves a wake in the state), else None."""
    without = y.copy()
    without[firsts] = np.nan
    got, ref = _bats_one_value_per_call(y, truth, checks), _bats_one_value_per_call(without, truth, checks)
    if any(g > 1.5 * r + 1.25 * noise for g, r in zip(got, ref)):
        return [round(g, 2) for g in got], [round(r, 2) for r in ref]
    return None


@pytest.mark.parametrize("seeds", [range(0, 8), range(8, 16), range(16, 24)])
def test_bad_first_readings_after_recurring_outages_leave_bats_on_its_season(seeds):
    # The bad first readings after recurring outages are taken as values from the third on. An
    # estimate made on rows that hold a few of them found a damped trend without the season (its
    # one-step errors over the rows several times those of the fit in force) and was kept: fed one
    # value per call BATS forecast up to 18 off from there on, where fed the same values without the
    # first readings it forecasts within a noise. From three seasons after each outage it now stays
    # within 1.5 times (and a noise and a quarter: each reading taken leaves a wake in the state)
    # what BATS fed alike without them forecasts.
    far = []
    for seed in seeds:
        c, y, truth, firsts, checks = _recurring(seed)
        if (off := _far_from_without_the_firsts(y, truth, firsts, checks, c["noise"])) is not None:
            far.append((seed, f"every {c['every']}, {c['dark']} dark, first readings x{c['first']}", *off))
    assert not far, far


def _after_a_long_run(seed):
    """An hourly season, values quantised to a half, with zeros as the first readings after two
    outages of 100-600 rows, a run of 2 000-2 600 missing rows, 380-460 values, then an outage of
    350-450 rows after which the first reading (the third zero) is taken; the values, the truth, the
    zeros' rows and the checks 300-900 rows after the last of them."""
    rng = np.random.default_rng(seed)
    m = 24
    noise = float(rng.uniform(0.7, 1.3))
    c = dict(noise=noise, level=float(rng.uniform(30.0, 90.0)), swing=8.0 * noise * float(rng.uniform(0.8, 1.25)),
             phase=float(rng.uniform(0.0, 6.0)), seed=int(rng.integers(1 << 30)))
    # values and outages in turn
    parts = [int(rng.integers(450, 550)), int(rng.integers(100, 600)), int(rng.integers(300, 400)), int(rng.integers(100, 600)),
             int(rng.integers(300, 400)), int(rng.integers(2000, 2600)), int(rng.integers(380, 460)), int(rng.integers(350, 450)),
             1000]
    n = sum(parts)
    t = np.arange(n + H)
    truth = c["level"] + c["swing"] * np.sin(2 * np.pi * t / m + c["phase"])
    y = np.round((truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, noise, n)) * 2) / 2
    firsts, at = [], 0
    for k, length in enumerate(parts[:-1]):
        at += length
        if k % 2 == 1:
            y[at - length:at] = np.nan
            if k != 5:
                y[at] = 0.0
                firsts.append(at)
    c["parts"] = parts
    return c, y, truth, firsts, [firsts[-1] + d for d in (300, 500, 700, 900)]


@pytest.mark.parametrize("seeds", [range(0, 8), range(8, 16)])
def test_a_bad_first_reading_among_the_values_after_a_long_run_leaves_bats_on_its_season(seeds):
    # The estimate on the values after a long run of missing rows, made once they have doubled
    # (or by a block whose errors the zero's wake biased), learnt from the zero among them a fit
    # without the season that forecast them one step ahead several times worse than the fit in force
    # had as they came, and was taken: BATS fed one value per call forecast up to 11 off, where fed
    # the same values without the zeros it forecasts within a noise. It now stays within 1.5 times
    # (and a noise and a quarter) what BATS fed alike without them forecasts.
    far = []
    for seed in seeds:
        c, y, truth, firsts, checks = _after_a_long_run(seed)
        if (off := _far_from_without_the_firsts(y, truth, firsts, checks, c["noise"])) is not None:
            far.append((seed, c["parts"], *off))
    assert not far, far
