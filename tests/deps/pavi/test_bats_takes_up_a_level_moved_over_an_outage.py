"""BATS takes up a level that moved over an outage within three of its seasons, however it is fed.

Generated streams: a season of 7, 12 or 24 rows (swing 10, noise 0.5-1), BATS trained on 60-240
values, a head of 300-5 000 values, 200-5 000 dark rows over which the level moved by 1-10
swings up or down (or held), then the values after. Fed one value per call, in calls of 24 or in
one call, BATS's forecasts of the next season, made 3, 4, 5 and 6 seasons after the outage, are
each off by less than a tenth of the move (and the noise): the level is taken up; and on their
mean they lie within 1.5 times (and 0.3 of the noise) the mean of the better of two references
given the same values: BATS given only the values after the outage (once it forecasts) and
Holt-Winters given the season.

An outage shorter than what a BATS fit takes leaves the rows before it among those the next
estimate is made on, and the fit in force, whose state holds the old level, is carried through it.
Fed one value per call, the values after it were estimated on only once a block of them (the
training size, or the history's next doubling) showed the fit wrong: 35-96 off three seasons after
the outage, the new level taken up at six to ten. Now the values after such an outage are judged
as soon as they are what the fit in force needs after one (three of its seasons): where the fit
forecasts them off by a level that moved, the parameters are estimated again there; while they
are fewer than a fit of them alone waits for (a training size of several seasons), with the values
before the outage taken at the level they moved to. A model saved and loaded at any row near
that judgement goes on as the one never saved.

Values just after an outage that dip far and come back to the level before it are no level that
moved: once ten of them are back within a deviation of what the fit in force before the outage
forecasts, that fit, its state carried from the row before the outage, is back.
"""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi import forecasters

CHECKS = (3, 4, 5, 6)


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


@pytest.mark.parametrize("c", _cases(), ids=lambda c: "m%d-ts%d-head%d-dark%d-move%+.1f-%s" % (
    c["m"], c["ts"], c["head"], c["dark"], c["move"], c["feed"]))
def test_forecasts_take_up_the_level_after_the_outage(c):
    y, truth, end = _series(c)
    m = c["m"]
    model = forecasters.bats(training_sample_size=c["ts"])
    alone = forecasters.bats(training_sample_size=c["ts"])
    season = forecasters.hws(samples_per_season=m, initial_training_seasons=2)
    pos, apos = 0, end
    got, best = [], []
    for k in CHECKS:
        at = end + k * m
        if c["feed"] == "call":
            model = forecasters.bats(training_sample_size=c["ts"])
            _quiet(model.update_model, list(range(at)), y[:at].tolist())
            season = forecasters.hws(samples_per_season=m, initial_training_seasons=2)
            _quiet(season.update_model, list(range(at)), y[:at].tolist())
        else:
            _quiet(_feed, model, y, pos, at, c["feed"])
            _quiet(_feed, season, y, pos, at, c["feed"])
            pos = at
        _quiet(alone.update_model, list(range(apos, at)), y[apos:at].tolist())
        apos = at
        refs = [r for r in (_mae(alone, at, m, truth), _mae(season, at, m, truth)) if np.isfinite(r)]
        got.append(_mae(model, at, m, truth))
        best.append(min(refs))
    off = [(k, g) for k, g in zip(CHECKS, got) if not g < abs(c["move"]) + c["noise"]]
    assert not off, (off, best)
    assert np.mean(got) <= 1.5 * np.mean(best) + 0.3 * c["noise"], (got, best)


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


def _moved_cases(seed):
    rng = np.random.default_rng(seed)
    return [dict(head=int(rng.integers(2000, 4001)), dark=int(rng.integers(300, 901)),
                 move=float(rng.choice([-1.0, 1.0]) * rng.uniform(40, 100)), noise=float(rng.uniform(1, 3)),
                 seed=int(rng.integers(1 << 30)), feed=("24", "one")[i % 2]) for i in range(8)]


def _moved_case_id(c):
    return "head%d-dark%d-move%+.0f-%s" % (c["head"], c["dark"], c["move"], c["feed"])


def _errors_each_season_after(c):
    """An hourly daily season (200 + 30 sin) with noise, `head` values, `dark` missing rows over
    which the level moved by `move`, then 30 seasons, fed to bats(training_sample_size=120) by
    `feed`: the mean absolute error of its forecast of the next season over the noise, at every
    season from 6 to 30 after the outage."""
    m, end = 24, c["head"] + c["dark"]
    n = end + 31 * m
    t = np.arange(n + m)
    truth = 200.0 + 30.0 * np.sin(2 * np.pi * t / m)
    truth[end:] += c["move"]
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, c["noise"], n)
    y[c["head"]:end] = np.nan
    model = forecasters.bats(training_sample_size=120)
    pos, got = 0, []
    for k in range(6, 31):
        at = end + k * m
        _quiet(_feed, model, y, pos, at, c["feed"])
        pos = at
        got.append(_mae(model, at, m, truth) / c["noise"])
    return got


@pytest.mark.parametrize("c", _moved_cases(20270106), ids=_moved_case_id)
def test_the_early_estimate_is_made_again_as_the_values_after_double(c):
    # The estimate made where the values after the outage first show the moved level rests on
    # fewer of them than a first fit takes (three seasons of 24 beside a training size of 120):
    # it is made again as they double, so that the fit in force from six seasons on is one of the
    # values after it that a model given them would make. Its forecasts of the next season, taken
    # at every season from 6 to 30 after the outage, stay within 3.5 times the noise (the fit made
    # on three seasons alone, kept, strayed to 4-4.5 times it).
    got = _errors_each_season_after(c)
    assert max(got) < 3.5, [(round(e, 2), k) for k, e in enumerate(got, 6)]


def _weekly_cases():
    rng = np.random.default_rng(20270107)
    out = []
    for _ in range(6):
        c = dict(head=int(rng.integers(2500, 4501)), dark=int(rng.integers(600, 1501)),
                 move=float(rng.choice([-1.0, 1.0]) * rng.uniform(30, 100)), noise=float(rng.uniform(0.5, 1.0)),
                 phase=float(rng.uniform(0, 2 * np.pi)), seed=int(rng.integers(1 << 30)))
        out += [dict(c, feed="one"), dict(c, feed="24")]
    return out


@pytest.mark.parametrize("c", _weekly_cases(), ids=lambda c: "head%d-dark%d-move%+.0f-%s" % (
    c["head"], c["dark"], c["move"], c["feed"]))
def test_a_season_longer_than_the_training_size_takes_up_most_of_the_move(c):
    # A weekly season of hourly values beside a training size of 120: the values after the outage
    # reach what a fit of them alone takes long before a quarter of them could be held out, and
    # that fit is not kept first. The estimate with the values before the outage taken at the
    # level of those after it stands in meanwhile: forecasts of the next week, 2 to 6 weeks after
    # the outage, are off by less than 0.6 of the move on their mean (the fit on the rows as they
    # are, which carries the old level through the outage, stayed 0.6-1 of it off).
    m, end = 168, c["head"] + c["dark"]
    n = end + 6 * m
    t = np.arange(n + m)
    truth = 100.0 + 10.0 * np.sin(2 * np.pi * t / m + c["phase"])
    truth[end:] += c["move"]
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, c["noise"], n)
    y[c["head"]:end] = np.nan
    model = forecasters.bats(training_sample_size=120)
    pos, got = 0, []
    for k in range(2, 7):
        at = end + k * m
        _quiet(_feed, model, y, pos, at, c["feed"])
        pos = at
        got.append(_mae(model, at, m, truth))
    assert np.mean(got) < 0.6 * abs(c["move"]), got


def _short_training_cases():
    rng = np.random.default_rng(20270108)
    out = []
    for _ in range(5):
        c = dict(m=24, ts=int(rng.integers(40, 71)), head=int(rng.integers(2000, 4001)), dark=int(rng.integers(300, 1001)),
                 move=float(rng.choice([-1.0, 1.0]) * rng.uniform(3.0, 10.0)), noise=float(rng.uniform(0.5, 1.0)),
                 phase=float(rng.uniform(0, 2 * np.pi)), seed=int(rng.integers(1 << 30)))
        out += [dict(c, feed="one"), dict(c, feed="24")]
    return out


@pytest.mark.parametrize("c", _short_training_cases(), ids=lambda c: "ts%d-head%d-dark%d-move%+.1f-%s" % (
    c["ts"], c["head"], c["dark"], c["move"], c["feed"]))
def test_a_short_training_size_behind_a_long_history_forecasts_the_moved_level_within_the_noise(c):
    # A training size of two to three seasons behind a history many times it: the first estimate
    # for the moved level is made when three seasons after the outage have come. Made across the
    # step, a fit takes the step for noise of the level and follows the level too closely, its
    # forecasts off by about the noise for seasons (up to 4 times it fed in calls of 24); made
    # with the values before the outage at the new level, its forecasts of the next season, 3 to 6
    # seasons after the outage, are off by less than the noise on every one.
    y, truth, end = _series(c)
    model = forecasters.bats(training_sample_size=c["ts"])
    pos, got = 0, []
    for k in CHECKS:
        at = end + k * c["m"]
        _quiet(_feed, model, y, pos, at, c["feed"])
        pos = at
        got.append(_mae(model, at, c["m"], truth))
    assert max(got) < c["noise"], (got, c["noise"])


@pytest.mark.parametrize("c", _moved_cases(20270112), ids=_moved_case_id)
def test_a_fit_that_took_the_moved_level_up_goes_on_as_the_values_after_double(c):
    # The first estimate for the moved level, made on three seasons after the outage with the values
    # before it at the new level, forecasts the values that follow as well as it forecast those
    # before the outage: as the values after double, it goes on rather than giving way to a fit of
    # all the rows across the step, which took the step for noise of the level and followed it too
    # closely (the median of the errors below, 0.2-1.4 times the noise). The forecasts of the next
    # season, taken at every season from 6 to 30 after the outage, are off by less than half the
    # noise on their median.
    got = _errors_each_season_after(c)
    assert np.median(got) < 0.5, got


def _step_after_cases():
    rng = np.random.default_rng(20270114)
    return [dict(head=int(rng.integers(2000, 4001)), dark=int(rng.integers(300, 901)),
                 move=float(rng.choice([-1.0, 1.0]) * rng.uniform(30, 60)), step=float(rng.choice([-1.0, 1.0]) * rng.uniform(25, 50)),
                 at=int(rng.integers(30, 101)), seed=int(rng.integers(1 << 30)), feed=("24", "one")[i % 2]) for i in range(8)]


@pytest.mark.parametrize("c", _step_after_cases(), ids=lambda c: "head%d-dark%d-move%+.0f-step%+.0f@%d-%s" % (
    c["head"], c["dark"], c["move"], c["step"], c["at"], c["feed"]))
def test_a_step_soon_after_the_moved_level_is_taken_up_within_two_seasons(c):
    # A level step 30-100 rows after an outage over which the level moved, while the fit made for
    # that level waits for the values after the outage to double: the fit is judged on its latest
    # rows meanwhile, as any fit is, and the step is taken up. The forecasts of the next season,
    # two to four seasons after the step, are off on their mean by less than a quarter of the step
    # and twice the noise (the fit held until the values doubled stayed off by most of the step
    # for up to four seasons).
    m, end = 24, c["head"] + c["dark"]
    at = end + c["at"]
    n = at + 5 * m
    t = np.arange(n + m)
    truth = 100.0 + 10.0 * np.sin(2 * np.pi * t / m)
    truth[end:] += c["move"]
    truth[at:] += c["step"]
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, 1.0, n)
    y[c["head"]:end] = np.nan
    model = forecasters.bats(training_sample_size=120)
    pos, got = 0, []
    for k in range(2, 5):
        _quiet(_feed, model, y, pos, at + k * m, c["feed"])
        pos = at + k * m
        got.append(_mae(model, pos, m, truth))
    assert np.mean(got) < 0.25 * abs(c["step"]) + 2.0, got


def _recurring_cases():
    rng = np.random.default_rng(20270120)
    out = []
    for i in range(6):
        k = int(rng.integers(3, 5))
        out.append(dict(head=int(rng.integers(2000, 3001)), darks=[int(rng.integers(800, 1601)) for _ in range(k)],
                        lits=[int(rng.integers(300, 501)) for _ in range(k)],
                        moves=[float(rng.choice([-1.0, 1.0]) * rng.uniform(20, 40)) for _ in range(k)],
                        noise=float(rng.uniform(0.5, 1.5)), seed=int(rng.integers(1 << 30)), feed=("24", "one")[i % 2]))
    return out


@pytest.mark.parametrize("c", _recurring_cases(), ids=lambda c: "head%d-outages%d-%s" % (c["head"], len(c["darks"]), c["feed"]))
def test_recurring_outages_that_move_the_level_behind_a_short_history_each_take_it_up(c):
    # Outages of 800-1 600 rows recur with 300-500 lit rows between, the level moving by 20-40 over
    # each: behind the first, the rows kept before each outage are fewer than a long history, and the
    # estimates for the moved level are made on them (the fit with the values before the outage at
    # the new level, then the fit of the values after it alone as they reach and double what a first
    # fit takes). The forecasts of the next season, 6 to 12 seasons after each outage, are off by
    # less than 8 times the noise on every one and 0.75 of it on their median (a fit carried
    # across the outages, each estimated as after any outage, was off by 6-190 times it at the worst).
    m = 24
    truth_len = c["head"] + sum(c["darks"]) + sum(c["lits"])
    t = np.arange(truth_len + m)
    truth = 100.0 + 10.0 * np.sin(2 * np.pi * t / m)
    y = np.random.default_rng(c["seed"]).normal(0.0, c["noise"], truth_len)
    ends, s = [], c["head"]
    for dark, lit, move in zip(c["darks"], c["lits"], c["moves"]):
        truth[s + dark:] += move
        ends.append(s + dark)
        s += dark + lit
    y += truth[:truth_len]
    for e, dark in zip(ends, c["darks"]):
        y[e - dark:e] = np.nan
    model = forecasters.bats(training_sample_size=120)
    pos, got = 0, []
    for e in ends:
        for k in range(6, 13):
            at = e + k * m
            _quiet(_feed, model, y, pos, at, c["feed"])
            pos = at
            got.append((_mae(model, at, m, truth) / c["noise"], e, k))
    median = float(np.median([g for g, _, _ in got]))
    assert max(got)[0] < 8.0 and median < 0.75, (max(got), median)


def _step_after_fit_cases():
    rng = np.random.default_rng(20270202)
    out = []
    for i in range(12):
        ts = int(rng.choice([30, 60, 120]))
        at = min(ts, 72) + int(rng.integers(10, 61))
        # The rows kept (2 000) hold eight training sizes before the outage: a long history.
        out.append(dict(ts=ts, head=int(rng.integers(2000, 4001)), dark=int(rng.integers(300, 2000 - 8 * ts - at)),
                        move=float(rng.choice([-1.0, 1.0]) * rng.uniform(30, 60)), step=float(rng.choice([-1.0, 1.0]) * rng.uniform(25, 50)),
                        at=at, seed=int(rng.integers(1 << 30)), feed=("one", "24")[i % 2]))
    return out


@pytest.mark.parametrize("c", _step_after_fit_cases(), ids=lambda c: "ts%d-head%d-dark%d-move%+.0f-step%+.0f@%d-%s" % (
    c["ts"], c["head"], c["dark"], c["move"], c["step"], c["at"], c["feed"]))
def test_a_step_after_the_fit_for_the_moved_level_is_taken_up_as_where_the_level_held(c):
    # Behind a long history, the fit made for a level that moved over an outage (with the values
    # before it taken at the level of those after it) is followed by a level step some seasons
    # later: the model goes on as one whose level held over the outage, and takes the step up as
    # that one does. The forecasts of the next season, made every season from the step on, are
    # within three deviations of the noise from a delay at most 1.5 times (and a season) that of
    # the same stream with the level held over the outage, and from the later of the two delays on
    # their mean within 1.5 times (and a fifth of the noise) that stream's. (The rows kept stayed
    # at the old level before the outage: the estimate the step made learnt two levels, and was off
    # by 10-38 for two to six seasons more.)
    _taken_up_as_where_the_level_held(c)


def _taken_up_as_where_the_level_held(c):
    m, end = 24, c["head"] + c["dark"]
    at = end + c["at"]
    checks = list(range(m, 11 * m, m))
    n = at + max(checks)
    t = np.arange(n + m)
    noise = np.random.default_rng(c["seed"]).normal(0.0, 1.0, n)
    res = []
    for move_before in (0.0, c["move"]):
        truth = 100.0 + 10.0 * np.sin(2 * np.pi * t / m) + move_before
        truth[end:] += c["move"] - move_before
        truth[at:] += c["step"]
        y = truth[:n] + noise
        y[c["head"]:end] = np.nan
        model = forecasters.bats(training_sample_size=c["ts"])
        pos, got = 0, []
        for k in checks:
            _quiet(_feed, model, y, pos, at + k, c["feed"])
            pos = at + k
            got.append(_mae(model, pos, m, truth))
        res.append(np.array(got))

    def delay(errs):
        late = [i for i in range(len(errs)) if np.all(errs[i:] < 3.0)]
        return checks[late[0]] if late else np.inf

    moved, held = res
    assert delay(moved) <= 1.5 * delay(held) + m, (moved, held)
    since = checks.index(max(delay(moved), delay(held)))
    assert np.mean(moved[since:]) <= 1.5 * np.mean(held[since:]) + 0.2, (moved, held)


def _step_among_the_first_values_cases():
    rng = np.random.default_rng(20270203)
    out = []
    for i in range(12):
        ts = int(rng.choice([60, 120]))
        need = min(ts, 72)
        at = int(rng.integers(24, need))
        # The rows kept (2 000) hold eight training sizes before the outage while the fit for the
        # moved level is made and judged (up to three times the values it needs after the outage).
        out.append(dict(ts=ts, head=int(rng.integers(2000, 4001)), dark=int(rng.integers(300, 2000 - 8 * ts - 3 * need)),
                        move=float(rng.choice([-1.0, 1.0]) * rng.uniform(30, 60)), step=float(rng.choice([-1.0, 1.0]) * rng.uniform(25, 50)),
                        at=at, seed=int(rng.integers(1 << 30)), feed=("one", "24")[i % 2]))
    return out


@pytest.mark.parametrize("c", _step_among_the_first_values_cases(), ids=lambda c: "ts%d-head%d-dark%d-move%+.0f-step%+.0f@%d-%s" % (
    c["ts"], c["head"], c["dark"], c["move"], c["step"], c["at"], c["feed"]))
def test_a_step_among_the_values_that_show_the_moved_level_is_taken_up_as_where_the_level_held(c):
    # The level steps a season or more after an outage over which it moved, before the values after
    # the outage are as many as the fit in force needs to judge them: the fit for the moved level is
    # made on values that hold two levels. The values before the outage are taken at the level the
    # values after it first came at, the step left among the values observed, and the model takes it
    # up as the one whose level held over the outage does (as in the test above). (Moved by the mean
    # of all the values after the outage, the rows kept stood between the two levels, and the
    # estimates made on them learnt the step for noise of the level: 5-30 off for hundreds of rows.)
    _taken_up_as_where_the_level_held(c)


def _moved_each_time_cases():
    rng = np.random.default_rng(20270103)
    out = []
    for i in range(16):
        k = int(rng.integers(2, 5))
        moves, level = [], 0.0
        for j in range(k):
            # A third of the moves after the first go back to the level before the outages.
            move = -level if j > 0 and level != 0.0 and rng.random() < 1 / 3 else float(rng.choice([-1.0, 1.0]) * rng.uniform(10.0, 100.0))
            moves.append(move)
            level += move
        out.append(dict(head=int(rng.integers(2000, 4001)), darks=[int(np.exp(rng.uniform(np.log(300), np.log(3000)))) for _ in range(k)],
                        lits=[int(rng.integers(300, 701)) for _ in range(k)], moves=moves, noise=float(rng.uniform(0.5, 1.5)),
                        seed=int(rng.integers(1 << 30)), feed=("one", "24")[i % 2]))
    return out


def _after_each_outage(c, make, held=False):
    # The mean MAE of the next season's forecasts, made every season from three seasons after each
    # outage until the next one.
    m = 24
    n = c["head"] + sum(c["darks"]) + sum(c["lits"])
    t = np.arange(n + m)
    truth = 100.0 + 10.0 * np.sin(2 * np.pi * t / m)
    ends, s = [], c["head"]
    for dark, lit, move in zip(c["darks"], c["lits"], c["moves"]):
        if not held:
            truth[s + dark:] += move
        ends.append(s + dark)
        s += dark + lit
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, c["noise"], n)
    for e, dark in zip(ends, c["darks"]):
        y[e - dark:e] = np.nan
    model = make()
    pos, out = 0, []
    for e, lit in zip(ends, c["lits"]):
        errs = []
        for at in range(e + 3 * m, e + lit - m + 1, m):
            _quiet(_feed, model, y, pos, at, c["feed"])
            pos = at
            errs.append(_mae(model, at, m, truth))
        out.append(float(np.mean(errs)))
    return np.array(out)


@pytest.mark.parametrize("c", _moved_each_time_cases(), ids=lambda c: "head%d-darks%s-%s" % (
    c["head"], "-".join(map(str, c["darks"])), c["feed"]))
def test_outages_that_recur_behind_a_long_history_each_take_up_the_moved_level(c):
    # Behind a long history, 2-4 outages of 300-3 000 rows with 300-700 lit rows between, the level
    # moving by 1-10 swings over each (some moves back to the first level). From three seasons after
    # each outage that follows another, BATS forecasts the next season, on the mean until the next
    # outage, within 1.5 times (and a tenth of the noise) Holt-Winters given the season on the same
    # values or BATS on the same stream with the level held, whichever errs more. (The first outage
    # is one as any other behind a long history: see the tests above.) Rows kept that held two
    # outages and two levels gave an estimate that learnt the step for a trend, carried far through
    # the next outage: off by 1-30 after some; rows taken at the level after one outage but not
    # after the next, or moved by what a fit's trend carried through the dark rows, ran away alike.
    got = _after_each_outage(c, lambda: forecasters.bats(training_sample_size=120))[1:]
    held = _after_each_outage(c, lambda: forecasters.bats(training_sample_size=120), held=True)[1:]
    hws = _after_each_outage(c, lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2))[1:]
    assert np.all(got <= 1.5 * np.maximum(held, hws) + 0.1 * c["noise"]), (got, held, hws)


# The forecasts' MAE, the next 24 values at 48 and 168 rows after the outage, of each case below, as
# this engine gave them before BATS chose the values after an outage (ARIMA's, the second of each
# four, as it gives them since its filter carries the levels over missing values: before, 13.414826,
# 2.871633; 3.096148, 3.327373; 1.808304, 2.746887; 55.719977, 4.281329). The values after the
# outage given in calls are learnt one at a time, as one per call: the figures at 168 rows moved by
# at most 0.014, and the selection's behind a moved level from 0.950662 to 0.613162.
_KEPT_AS_BEFORE = (
    (1.860009, 0.579990), (8.649190, 2.866624), (7.909061, 2.027503), (0.299729, 0.299480),
    (0.683231, 0.229707), (11.331366, 2.665646), (4.198487, 0.668696), (2.057403, 0.613162),
    (0.292155, 0.331302), (1.996093, 2.804349), (0.234421, 0.149990), (0.255206, 0.256473),
    (7.264395, 1.605690), (34.615324, 4.281730), (3.328960, 1.201359), (2.081361, 0.279652),
)


def _keeps_what_it_learnt_cases():
    rng = np.random.default_rng(182)
    out = []
    for i, before in enumerate(_KEPT_AS_BEFORE):
        out.append(dict(model=("hws", "arima", "arma", "auto")[i % 4], head=int(rng.integers(1200, 2600)),
                        dark=int(np.exp(rng.uniform(np.log(100), np.log(3000)))), shape=("dip", "move", "held")[(i // 4) % 3],
                        size=float(rng.uniform(20, 60)) * float(rng.choice([-1, 1])), span=int(rng.integers(10, 41)),
                        k=int(rng.integers(12, 40)), seed=int(rng.integers(1 << 30)), before=before))
    return out


_KEEPS = {
    "hws": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "arima": forecasters.arima, "arma": forecasters.arma,
    "auto": lambda: forecasters.auto(min_training_data=120),
}


@pytest.mark.parametrize("c", _keeps_what_it_learnt_cases(), ids=lambda c: "%s-%s-dark%d-k%d" % (c["model"], c["shape"], c["dark"], c["k"]))
def test_models_that_keep_what_the_values_before_taught_them_answer_after_an_outage_as_before(c):
    # Holt-Winters given the season, ARIMA, ARMA and the selection keep what the values before an
    # outage taught them: BATS's choice of the values after one (their level taken up early, its fit
    # made again as they double, a biased wait ended) is none of theirs. Hourly 200 + 30 sin, noise 3,
    # a head of 1 200-2 600 values, 100-3 000 dark rows, then the level as before, moved by 20-60, or
    # off by as much for the first 10-40 values only; the rows to 12-40 values after the outage in one
    # call, then calls of 24 (learnt as one value per call). Their forecasts are those they gave before: the bias of the values after
    # the outage ended the wait for them, or a fit made on them went on past where it would have been
    # made again (the selection 0.30 -> 1.79 off at +48 behind a dip).
    end = c["head"] + c["dark"]
    n = end + 192
    t = np.arange(n + 24)
    truth = 200.0 + 30.0 * np.sin(2 * np.pi * t / 24)
    if c["shape"] == "dip":
        truth[end:end + c["span"]] += c["size"]
    elif c["shape"] == "move":
        truth[end:] += c["size"]
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, 3.0, n)
    y[c["head"]:end] = np.nan
    model = _KEEPS[c["model"]]()
    pos = end + c["k"]
    _quiet(model.update_model, list(range(pos)), y[:pos].tolist())
    got = []
    for at in (end + 48, end + 168):
        _quiet(_feed, model, y, pos, at, "24")
        pos = at
        got.append(_mae(model, at, 24, truth))
    np.testing.assert_allclose(got, c["before"], rtol=1e-5, atol=2e-6)


def _held_each_time_cases():
    rng = np.random.default_rng(20270104)
    out = []
    for i in range(96):
        k = int(rng.integers(3, 5))
        out.append(dict(ts=int(rng.choice([30, 30, 120])), head=int(rng.integers(1500, 3001)),
                        darks=[int(np.exp(rng.uniform(np.log(600), np.log(1500)))) for _ in range(k)],
                        lits=[int(rng.integers(200, 501)) for _ in range(k)], noise=float(rng.uniform(0.5, 1.5)),
                        phase=float(rng.uniform(0, 2 * np.pi)), seed=int(rng.integers(1 << 30)), feed=("one", "one", "24")[i % 3]))
    return out


@pytest.mark.parametrize("c", _held_each_time_cases(), ids=lambda c: "ts%d-darks%s-lits%s-%s" % (
    c["ts"], "-".join(map(str, c["darks"])), "-".join(map(str, c["lits"])), c["feed"]))
def test_outages_that_recur_over_a_level_that_held_take_up_no_level(c):
    # Hourly 100 + 10 sin, noise 0.5-1.5, 3-4 outages of 600-1 500 rows with 200-500 lit rows between,
    # the level holding over each; BATS trained on 30 or 120 values. After every outage, the first
    # or a later one, the next season's forecasts made one, two and three seasons after it are off
    # the stream by less than 1.5 times its noise on their mean: no step is taken up. The rows kept
    # that held several outages were taken at a level the fit read over the last of them, its
    # seasons replayed from rows other than those it was made on and out of step with them: up to
    # 22 times the noise off after the third.
    m = 24
    n = c["head"] + sum(c["darks"]) + sum(c["lits"])
    t = np.arange(n + m)
    truth = 100.0 + 10.0 * np.sin(2 * np.pi * t / m + c["phase"])
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, c["noise"], n)
    ends, s = [], c["head"]
    for dark, lit in zip(c["darks"], c["lits"]):
        y[s:s + dark] = np.nan
        ends.append(s + dark)
        s += dark + lit
    model = forecasters.bats(training_sample_size=c["ts"])
    pos, got = 0, []
    for e in ends:
        for at in (e + m, e + 2 * m, e + 3 * m):
            _quiet(_feed, model, y, pos, at, c["feed"])
            pos = at
            got.append(_mae(model, at, m, truth))
    assert max(got) < 1.5 * c["noise"], np.round(got, 2)


def _dip_cases():
    # An outage the level held over, the first 10-40 values after it 20-80 below (a device that
    # restarts, a sensor that settles), then the level as before.
    rng = np.random.default_rng(20270102)
    out = []
    for i in range(24):
        ts = (8, 30, 120)[i % 3]
        head = 24 * int(rng.integers(20, 40) if ts == 8 else rng.integers(25, 60))
        out.append(dict(ts=ts, head=head, dark=int(rng.integers(150, 601)), dip=int(rng.integers(10, 41)),
                        depth=float(rng.uniform(20.0, 80.0)), feed=("one", "24")[(i // 3) % 2],
                        seed=int(rng.integers(1 << 30)), earlier=None))
    # The same after an earlier outage, 150-500 values before, whose first values dipped as well
    # or did not, where the dip outlasts the values the early estimate after the latest outage is
    # made on (BATS trained on 8 or 30 values; with fewer, or with 120, that estimate is made once
    # the values are back, on rows that hold the dip).
    for i in [i for i in range(24) if out[i]["ts"] < out[i]["dip"]]:
        c = dict(out[i])
        c.update(earlier=(int(rng.integers(150, 601)), int(rng.integers(150, 501)),
                          int(rng.integers(10, 41)) if i % 2 else 0, float(rng.uniform(20.0, 80.0))),
                 seed=int(rng.integers(1 << 30)))
        out.append(c)
    return out


@pytest.mark.parametrize("c", _dip_cases(), ids=lambda c: "ts%d-head%d-dark%d-dip%d-depth%.0f-%s%s" % (
    c["ts"], c["head"], c["dark"], c["dip"], c["depth"], c["feed"],
    "-after-dark%d-lit%d-dip%d" % c["earlier"][:3] if c["earlier"] else ""))
def test_values_that_come_back_after_a_dip_over_an_outage_forecast_the_level_as_before(c):
    # The first values after the outage (the latest) show a level that moved; those after them come
    # back to the level before it: no move stands. From a season and a half after they came back the forecasts
    # lie nearer the level before the outage than a quarter of the dip (where a level taken as
    # moved is off by the whole dip). Copies pickled halfway through the outage, on the first value
    # back and five values later (while the values since are judged) go on to the last digit.
    dark0, lit0, dip0, depth0 = c["earlier"] or (0, 0, 0, 0.0)
    first = c["head"] + dark0 + lit0
    end = first + c["dark"]
    back = end + c["dip"]
    n = back + 73
    t = np.arange(n + 24)
    truth = 100.0 + 10.0 * np.sin(2 * np.pi * t / 24)
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, 1.0, n)
    y[end:back] -= c["depth"]
    y[c["head"] + dark0:c["head"] + dark0 + dip0] -= depth0
    y[c["head"]:c["head"] + dark0] = np.nan
    y[first:end] = np.nan
    model = forecasters.bats(training_sample_size=c["ts"])
    half = first + c["dark"] // 2
    _quiet(_feed, model, y, 0, half, c["feed"])
    copies = [pickle.loads(pickle.dumps(model))]
    # (The fit's state before the outage is an optional child of the saved state: the state without
    # it, laid out as version 16, loads and goes on as a model that kept none.)
    kind, version, ints, reals, children = model._j_fm.__getstate__()
    assert version == 17 and [ch[0] for ch in children][-1] == "outage_fit"
    v16 = type(model._j_fm).__new__(type(model._j_fm))
    v16.__setstate__((kind, 16, ints, reals, tuple(ch for ch in children[:-1] if ch[0] != "slide")))
    for m in (model, copies[0]):
        _quiet(_feed, m, y, half, back + 1, c["feed"])
    for k in range(half, back + 1):
        _quiet(v16.updateModel, ef.TimeUnits.Undefined, k, float(y[k]))
    assert np.isfinite(v16.forecastAt(float(back + 24))) and v16.__getstate__()[1] == 17
    copies.append(pickle.loads(pickle.dumps(model)))
    for m in (model, *copies):
        _quiet(_feed, m, y, back + 1, back + 6, "one")
    copies.append(pickle.loads(pickle.dumps(model)))
    pos, got = back + 6, []
    for after in (36, 72):
        for m in (model, *copies):
            _quiet(_feed, m, y, pos, back + after, c["feed"])
        pos = back + after
        got.append(_mae(model, pos, 24, truth))
        for m in copies:
            assert _mae(m, pos, 24, truth) == got[-1]
    assert max(got) < c["depth"] / 4, np.round(got, 2)


def test_a_fit_kept_before_an_outage_pickles_in_calls_and_goes_on_as_one_value_per_call():
    # An outage whose first values dip, then a step of the stream's own 10-200 values on, fed in
    # daily calls: while the fit before the outage is kept, the saved state holds it as an optional
    # child. Pickled at every call end from before the outage's end to twenty calls after the step,
    # the model goes on as the one never pickled and as the one fed one value per call, to the last
    # digit.
    kept_fit = 0
    for i in range(6):
        rng = np.random.default_rng(7100 + i)
        ts, call, dark = (8, 30)[i % 2], (20, 24)[i // 2 % 2], int(rng.choice([300, 600]))
        head, dip = 2400, int(rng.integers(10, 40))
        at = head + dark + dip + int(rng.integers(10, 200))
        n = at + 20 * call
        t = np.arange(n + 24)
        truth = 200 + 30 * np.sin(2 * np.pi * t / 24)
        truth[at:] += float(rng.uniform(20, 300)) * rng.choice([-1, 1])
        y = truth + rng.normal(0, 3, n + 24)
        y[head + dark:head + dark + dip] -= float(rng.uniform(20, 80))
        y[head:head + dark] = np.nan
        kept, copy = forecasters.bats(training_sample_size=ts), forecasters.bats(training_sample_size=ts)
        one = forecasters.bats(training_sample_size=ts)
        for s in range(0, n - call + 1, call):
            for m in (kept, copy):
                _quiet(m.update_model, list(range(s, s + call)), y[s:s + call].tolist())
            for k in range(s, s + call):
                _quiet(one.update_model, k, float(y[k]))
            if s + call >= head + dark - call:
                kinds = [ch[0] for ch in copy._j_fm.__getstate__()[4]]
                kept_fit += "outage_fit" in kinds
                copy = pickle.loads(pickle.dumps(copy))
            ahead = np.arange(s + call, s + call + 24)
            a = np.asarray(_quiet(kept.forecast_at_many, ahead), float)
            b = np.asarray(_quiet(copy.forecast_at_many, ahead), float)
            c = np.asarray(_quiet(one.forecast_at_many, ahead), float)
            assert np.array_equal(a, b, equal_nan=True) and np.array_equal(a, c, equal_nan=True), (i, s + call)
    assert kept_fit >= 2, kept_fit
