"""A source back from an outage longer than what a model's fit takes, over generated cases (each
model, runs from what a fit takes to far beyond it, the level held and moved, one call, calls and
one value per call, several seeds):

- through the run the model forecasts with the fit it had, as that fit forecast from the run's
  start, and right after it too (bounds and judgements included);
- once the values after the run show that fit wrong, or reach the rows it was made on, the model
  is estimated on them alone and forecasts as a model given only those values;
- what it keeps does not grow with the run;
- detectors over each model catch spikes after the run as before it; one that holds anomalies
  back keeps flagging a level that moved, and its `max_consecutive` is the way out.
"""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._online_models import FIT_ROWS, MODELS

H = 24
# What a fit of the values after a long run alone waits for (the window they are judged over).
WINDOW = {"hws(24, 2)": 48, "hws season detected": 48, "arima()": 122, "arma()": 122, "bats(120)": 120,
          "auto(48)": 122}  # (the selection's candidates: 48 to 122)


def _truth(n, seed, moved_at=None):
    """Hourly values with a daily season; from `moved_at` on another level and season."""
    rng = np.random.default_rng(seed)
    t = np.arange(n + H)
    level, swing, phase = rng.uniform(20, 80), rng.uniform(4, 10), rng.uniform(0, 6)
    truth = level + swing * np.sin(2 * np.pi * t / 24 + phase)
    if moved_at is not None:
        after = t >= moved_at
        truth[after] = level + rng.choice([-1, 1]) * rng.uniform(8, 15) + \
            rng.uniform(4, 10) * np.sin(2 * np.pi * t[after] / 24 + rng.uniform(0, 6))
    return truth, rng


def _series(head, run, post, seed, moved=False):
    n = head + run + post
    truth, rng = _truth(n, seed, head + run if moved else None)
    y = truth[:n] + rng.normal(0, 0.6, n)
    y[head:head + run] = np.nan
    return y, truth


def _feed(model, y, size, first=0, last=None):
    """Rows first..last-1 in calls of `size` counted from row 0 (1: one value per call)."""
    last = len(y) if last is None else last
    for s in range(0, last, size):
        rows = [i for i in range(s, min(last, s + size)) if i >= first]
        if not rows:
            continue
        if size == 1:
            model.update_model(rows[0], float(y[rows[0]]))
        else:
            model.update_model(rows, [float(y[i]) for i in rows])
    return model


def _quiet(fn, *args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kw)


def _forecast(model, at):
    return np.asarray(model.forecast_at_many(np.arange(at, at + H)), float).ravel()


def _mae(f, truth, at):
    assert f.size == H and np.all(np.isfinite(f)), f
    return float(np.mean(np.abs(f - truth[at:at + H])))


def _run_cases():
    rng = np.random.default_rng(141)
    for road, F in FIT_ROWS.items():
        for extra in (0, F // 2 + 1, 2 * F):
            head = int(rng.integers(6, 20)) * 100
            size = int(rng.choice([head, 100, 50]))
            yield pytest.param(road, head, F + extra, size, int(rng.integers(1000)),
                               id=f"{road}|{head}+{F + extra} NaN|calls of {size}")


@pytest.mark.parametrize("road, head, run, size, seed", list(_run_cases()))
def test_through_a_long_run_the_fit_forecasts_as_from_the_runs_start(road, head, run, size, seed):
    # A run of missing rows as long as what a fit takes forgot the fit: no forecast through it, nor
    # for the first 39 to 120 values after it. The fit goes on: the rows of the run beyond what a
    # fit takes only move it on in time, and its forecasts are those it made at the last call's
    # end before the run reached that length (estimates before then are made on the values
    # before the run, as in any run).
    y, _ = _series(head, run, 0, seed)
    n = len(y)
    through = _quiet(_feed, MODELS[road](), y, size)
    before = _quiet(_feed, MODELS[road](), y, size, last=(head + FIT_ROWS[road] - 1) // size * size)
    np.testing.assert_allclose(_forecast(through, n), _forecast(before, n), rtol=1e-6, atol=1e-6)
    low, high = through.bounds_at(float(n), 0.9)
    assert np.isfinite(low) and np.isfinite(high) and low < high


def _after_cases():
    rng = np.random.default_rng(1410)
    for road, F in FIT_ROWS.items():
        W = WINDOW[road]
        for moved in (False, True):
            for k in range(1 if moved else 2):
                run = F + int(rng.choice([0, 37, 3 * F]))
                size = int(rng.choice([1, 50, 100])) if road != "auto(48)" else int(rng.choice([50, 100]))
                posts = (0, W // 2, 2 * W + 10) if moved else (0, W // 2, W, 2 * W + 10)
                yield pytest.param(road, run, moved, size, posts, int(rng.integers(1000)),
                                   id=f"{road}|1500+{run} NaN|{'moved' if moved else 'held'}|calls of {size}|{k}")


@pytest.mark.parametrize("road, run, moved, size, posts, seed", list(_after_cases()))
def test_after_a_long_run_the_fit_goes_on_until_the_values_after_it_show_it_wrong(road, run, moved, size, posts,
                                                                                     seed):
    # 1 500 values, the run, then values of the same level or of another: forecasts at every count
    # of values after the run. Where the level held they are never worse than the fit's own
    # forecast from the run's start (beyond noise) and, once the values after the run fill the
    # window, about as good as those of a model that saw no outage; where it moved, once they
    # fill it twice, about as good as those of a model given only them (fed the same way).
    head = 1500
    y, truth = _series(head, run, max(posts), seed, moved)
    start = _quiet(_feed, MODELS[road](), y, size, last=head)
    model = _quiet(_feed, MODELS[road](), y, size, last=head + run)
    fed = head + run
    W = WINDOW[road]
    for post in posts:
        at = head + run + post
        _quiet(_feed, model, y, size, fed, at)
        fed = at
        mae = _mae(_forecast(model, at), truth, at)
        low, high = model.bounds_at(float(at), 0.9)
        assert np.isfinite(low) and np.isfinite(high), (post, low, high)
        if not moved:
            far = _mae(_forecast(start, at), truth, at)
            assert mae <= 1.5 * far + 0.5, (post, mae, far)
            if post >= W:
                ahead = np.concatenate([y[:head], y[head + run:at]])
                unbroken = _quiet(_feed, MODELS[road](), ahead, size)
                ref = _mae(_forecast(unbroken, len(ahead)), truth[head + run - head:], len(ahead))
                assert mae <= 1.5 * ref + 0.5, (post, mae, ref)
        elif post >= 2 * W:
            alone = _quiet(_feed, MODELS[road](), y, size, head + run, at)
            ref = _mae(_forecast(alone, at), truth, at)
            assert mae <= 1.5 * ref + 0.5, (post, mae, ref)


def _early_cases():
    rng = np.random.default_rng(1411)
    for road in ("arima()", "arma()"):
        F = FIT_ROWS[road]
        for k in range(3):
            run = F + int(rng.choice([0, 37, 3 * F]))
            size = int(rng.choice([1, 50]))
            yield pytest.param(road, run, size, int(rng.integers(1000)),
                               id=f"{road}|1500+{run} NaN|calls of {size}|{k}")


@pytest.mark.parametrize("road, run, size, seed", list(_early_cases()))
def test_a_level_that_moved_is_shown_wrong_once_a_fit_of_the_values_after_the_run_would_forecast(road, run, size,
                                                                                                 seed):
    # ARIMA and ARMA fit 39 values, but judged the values after a long run over the 122 rows of
    # their first refit: where the level moved by 13-25 noise deviations they forecast 24 hours
    # 10-13 off for the first 120-150 values after the run, where a model given only those values
    # forecast after 39 (1.5-1.9). Their errors' bias shows the fit wrong as soon as such a model
    # forecasts: 60 and 90 values after the run the model forecasts about as well as one given
    # only them (fed the same way). Where the level held, spikes of 7.5 noise deviations among
    # those values leave the fit in force, as good as its forecast from the run's start.
    head = 1500
    for moved in (True, False):
        y, truth = _series(head, run, 90, seed, moved)
        if not moved:
            rng = np.random.default_rng(seed)
            at = head + run + np.array([21, 30, 44, 52, 67, 81])
            y[at] += rng.choice([-1, 1], at.size) * 7.5 * 0.6
        start = _quiet(_feed, MODELS[road](), y, size, last=head)
        model = _quiet(_feed, MODELS[road](), y, size, last=head + run)
        fed = head + run
        for post in (60, 90):
            at = head + run + post
            _quiet(_feed, model, y, size, fed, at)
            fed = at
            mae = _mae(_forecast(model, at), truth, at)
            if moved:
                alone = _quiet(_feed, MODELS[road](), y, size, head + run, at)
                ref = _mae(_forecast(alone, at), truth, at)
            else:
                ref = _mae(_forecast(start, at), truth, at)
            assert mae <= 1.5 * ref + 0.5, (moved, post, mae, ref)


def _finding_cases():
    rng = np.random.default_rng(1412)
    for k in range(12):
        run = int(rng.choice([10000, 12000, 15000, 30000]))
        post = int(rng.integers(16, 48))
        moved = float(rng.choice([0.0, 3.0, -3.0]))
        size = int(rng.choice([0, 500, 50]))  # 0: the whole series in one call
        yield pytest.param(run, post, moved, size, int(rng.integers(1000)),
                           id=f"3000+{run} NaN+{post}|level {moved:+g}|{'one call' if size == 0 else f'calls of {size}'}")


@pytest.mark.parametrize("run, post, moved, size, seed", list(_finding_cases()))
def test_a_season_still_found_as_rows_come_keeps_its_fit_until_the_values_after_a_run_fill_the_window(
        run, post, moved, size, seed):
    # Holt-Winters detecting its season fits 16 values at first, but a fit of so few finds no
    # season: judged that early, a level moved by 5 noise deviations (or a few values that looked
    # biased) after a long run re-estimated the model on 16-47 values, which forecast 24 hours
    # 20-30 off where the fit kept through the run was 3 off. Until the values after the run fill
    # the window such a model forecasts no worse than that fit.
    head = 3000
    n = head + run + post
    truth, rng = _truth(n, seed)
    truth[head + run:] += moved
    y = truth[:n] + rng.normal(0, 0.6, n)
    y[head:head + run] = np.nan
    model = _quiet(_feed, MODELS["hws season detected"](), y, size or n)
    start = _quiet(_feed, MODELS["hws season detected"](), y, size or n, last=head)
    mae, kept = _mae(_forecast(model, n), truth, n), _mae(_forecast(start, n), truth, n)
    assert mae <= 1.5 * kept + 0.5, (mae, kept)


@pytest.mark.parametrize("road", ["hws(24, 2)", "arima()"])
def test_the_values_after_a_long_run_that_reach_the_fits_rows_make_a_model_given_only_them(road):
    # A fit made on 384 rows (Holt-Winters, one value per call: fits at 48, 96, 192, 384) or 312
    # (ARIMA: 39, 78, 156, 312), a run far longer than what a fit takes, then as many values of the
    # same level: the estimate on them alone comes as a model given only them makes its own, and
    # from then on the two forecast alike.
    made_on = {"hws(24, 2)": 384, "arima()": 312}[road]
    head, run = 500, 3 * FIT_ROWS[road]
    y, _ = _series(head, run, made_on + 30, 7)
    whole = _quiet(_feed, MODELS[road](), y, 1)
    alone = _quiet(_feed, MODELS[road](), y, 1, head + run)
    np.testing.assert_allclose(_forecast(whole, len(y)), _forecast(alone, len(y)), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("road, run", [(road, FIT_ROWS[road] + extra) for road in sorted(MODELS)
                                       for extra in (0, 2 * FIT_ROWS[road])])
def test_one_call_over_a_long_run_forecasts_as_a_call_that_ends_where_the_run_begins(road, run):
    # Within a call the estimates wait for its end, when the rows before a long run have left
    # those kept: the selection given 3 000 values, 30 000 missing rows and a few values in one
    # call forecast 37 off from its candidates' first fits on 48 values (in calls 0.2). The
    # estimate due is made on the rows before the run, as at the end of a call that ended there.
    head = 3000
    for post in (0, 10):
        y, truth = _series(head, run, post, 21 + post)
        n = len(y)
        one = _quiet(_feed, MODELS[road](), y, n)
        two = _quiet(_feed, MODELS[road](), y, n, last=head)
        _quiet(two.update_model, list(range(head, n)), [float(v) for v in y[head:]])
        mae, ref = _mae(_forecast(one, n), truth, n), _mae(_forecast(two, n), truth, n)
        assert mae <= 1.5 * ref + 0.5, (post, mae, ref)


@pytest.mark.parametrize("road", sorted(MODELS))
def test_a_model_pickled_inside_or_after_a_long_run_goes_on_as_never_pickled(road):
    # Pickled inside the run, just after it, while the bias of the values after it is summed,
    # inside the window they are judged over and past it (level moved): the copy answers as the
    # model never pickled, to the digit.
    import pickle

    F, W = FIT_ROWS[road], WINDOW[road]
    head, run = 1200, F + 500
    y, truth = _series(head, run, 3 * W, 5, moved=True)
    n = len(y)
    for cut in (head + F + 100, head + run + 1, head + run + 30, head + run + W // 2 + 3, head + run + W + 7):
        kept = _quiet(_feed, MODELS[road](), y, 50, last=cut)
        copy = pickle.loads(pickle.dumps(kept))
        for model in (kept, copy):
            _quiet(_feed, model, y, 50, cut)
        np.testing.assert_array_equal(_forecast(copy, n), _forecast(kept, n))
        assert copy.bounds_at(float(n), 0.9) == kept.bounds_at(float(n), 0.9)


@pytest.mark.parametrize("tail", [0, 100, 1500])
def test_the_bats_block_fitted_on_a_frame_with_a_long_outage_forecasts(tail):
    # 1 000 values, 2 500 missing rows, then `tail` values, fitted once: predict raised
    # NotFittedError (the fit on the values before the run was forgotten).
    import pandas as pd

    from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.bats import BATS

    head, run = 1000, 2500
    y, truth = _series(head, run, tail, 3)
    block = _quiet(BATS(training_sample_size=120, prediction_horizon=H).fit, pd.DataFrame({"v": y}))
    n = len(y)
    f = np.asarray(_quiet(block.predict, pd.DataFrame({"v": truth[n:n + H]}, index=range(n, n + H))), float)
    assert np.all(np.isfinite(f)), f


# ---- detectors after a long outage --------------------------------------------------------------
DETECTED = {"arima()": 2500, "hws(24, 2)": 10000, "bats(120)": 2500, "auto(48)": 10000}


def _spiked(run, seed, spikes=6):
    y, truth = _series(3000, run, 400, seed)
    rng = np.random.default_rng(seed + 1)
    at = 3000 + run + np.sort(rng.choice(np.arange(20, 400, 10), spikes, replace=False)) + rng.integers(0, 5, spikes)
    y[at] += rng.choice([-1, 1], spikes) * 7.5 * 0.6
    return y, set(at.tolist())


@pytest.mark.parametrize("road", sorted(DETECTED))
def test_detectors_catch_spikes_after_a_long_outage(road):
    # An updatable detector (0.99) over arima() trained on 3 000 hourly values caught 1 of 6
    # spikes of 7.5 noise deviations in the 400 values after a 2 500-row outage (6 of 6 before
    # the outage rule forgot the fit), value by value and in one batch alike.
    run = DETECTED[road]
    caught, alarms = {"per value": 0, "batch": 0}, {"per value": 0, "batch": 0}
    for seed in range(3):
        y, spikes = _spiked(run, seed)
        start = 3000 + run
        t = np.arange(start, start + 400)
        # (the batch's model a copy of the one fed for the detector of single values)
        fed = _quiet(_feed, MODELS[road](), y, 500, last=start)
        batch = forecasters.updatable_anomaly_detector(pickle.loads(pickle.dumps(fed)), 0.99)
        per = forecasters.updatable_anomaly_detector(fed, 0.99)
        flags = {"per value": [bool(_quiet(per.is_anomaly, int(i), float(y[i]))) for i in t],
                 "batch": _quiet(batch.is_anomaly_many, t, y[t]).tolist()}
        for how, f in flags.items():
            hit = {int(i) for i, a in zip(t, f) if a}
            caught[how] += len(hit & spikes)
            alarms[how] += len(hit - spikes)
    assert all(c >= 16 for c in caught.values()) and all(a <= 0.05 * 3 * 400 for a in alarms.values()), (caught, alarms)


@pytest.mark.parametrize("road", sorted(DETECTED))
def test_a_detector_holding_anomalies_back_needs_max_consecutive_after_a_moved_level(road):
    # Anomalies held back reach the model as missing rows: after an outage the level moved, the
    # values are anomalies and the model sees few of them, so the detector flags most of the first
    # 300 values (arima() 0.78, auto(48) 0.91). The few it lets through teach the model the level
    # slowly, value by value as in one call (from some 350 values on; 0.69 and 0.43 of the last
    # 300 flagged). With max_consecutive it lets a run of anomalies through, the model learns the
    # new level at once and the flags stop (0.01 and 0.0 of the last 300).
    run = DETECTED[road]
    y, _ = _series(3000, run, 600, 11, moved=True)
    start = 3000 + run
    t = np.arange(start, start + 600)
    early, late = {}, {}
    fed = pickle.dumps(_quiet(_feed, MODELS[road](), y, 500, last=start))
    for max_c in (0, 5):
        model = pickle.loads(fed)
        det = forecasters.updatable_anomaly_detector(model, 0.99, max_consecutive=max_c, update_anomalies=False)
        flags = np.asarray(_quiet(det.is_anomaly_many, t, y[t]), bool)
        early[max_c], late[max_c] = float(np.mean(flags[:300])), float(np.mean(flags[300:]))
    assert early[0] >= 0.7 and late[5] <= min(0.1, late[0] / 4), (early, late)


def _beyond_season_cases():
    rng = np.random.default_rng(1412)
    for road in ("arima()", "arma()"):
        for k in range(4):
            yield pytest.param(road, int(rng.choice([2500, 10500])), bool(k % 2), int(rng.integers(1000)),
                               id=f"{road}|{k}")


@pytest.mark.parametrize("road, run, per_value, seed", list(_beyond_season_cases()))
def test_max_consecutive_lets_a_detector_out_of_a_level_that_moved_beyond_its_season(road, run, per_value, seed):
    # An updatable detector (0.99, max_consecutive=24, anomalies held back) over arima() trained
    # on 3 000 hourly values flagged 175 of the last 200 of 400 values after a 10 500-row outage
    # and a level 19 noise deviations higher: the values it let through after 24 anomalies in a
    # row were too few for the window the model judged them over, and the missing rows between
    # them took its state back to the old level. Their bias shows the fit wrong, the model learns
    # the new level and the flags stop, value by value and in batches of 50 alike (an estimate
    # waits for a batch's end); without max_consecutive the detector flags on.
    rng = np.random.default_rng(seed)
    n, start = 3000 + run + 400, 3000 + run
    t = np.arange(n)
    swing, noise = rng.uniform(4, 10), rng.uniform(0.5, 1.0)
    truth = rng.uniform(20, 80) + swing * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6))
    truth[start:] += rng.choice([-1, 1]) * rng.uniform(1.7, 2.5) * swing
    y = truth + rng.normal(0, noise, n)
    y[3000:start] = np.nan
    late = t[start + 200:]
    flags = {}
    for max_c in (0, 24):
        model = _quiet(_feed, MODELS[road](), y, 500, last=start)
        det = forecasters.updatable_anomaly_detector(model, 0.99, max_consecutive=max_c, update_anomalies=False)
        if per_value:
            f = [bool(_quiet(det.is_anomaly, int(i), float(y[i]))) for i in t[start:]]
        else:
            f = [a for s in range(start, n, 50) for a in _quiet(det.is_anomaly_many, t[s:s + 50], y[s:s + 50]).tolist()]
        flags[max_c] = int(np.sum(f[200:]))
    assert flags[0] >= 0.9 * late.size and flags[24] <= 10, flags


def _spikes_after_run_cases():
    rng = np.random.default_rng(1415)
    for road in ("bats(48)", "arma()"):
        for k in range(3):
            yield pytest.param(road, int(rng.choice([1, 50])), int(rng.integers(1000)), id=f"{road}|{k}")


@pytest.mark.parametrize("road, size, seed", list(_spikes_after_run_cases()))
def test_spikes_after_a_long_run_where_the_level_held_leave_the_fit_in_force(road, size, seed):
    # The values after a long run are judged over a short window against the fit's own errors:
    # ten spikes of 7.5 noise deviations of one sign among the first 100 (four in forty) made
    # their mean square more than twice the fit's, and BATS re-estimated on those few values,
    # 2.2-2.7 off where the fit kept forecast 0.06. Each error counts there as at most three
    # deviations: 60 and 150 values after the run the model forecasts about as one that saw no
    # spike (fed the same way).
    make = (lambda: forecasters.bats(training_sample_size=48)) if road == "bats(48)" else MODELS[road]
    head, run = 3000, 2500
    y, truth = _series(head, run, 150, seed)
    clean = y.copy()
    rng = np.random.default_rng(seed)
    at = head + run + np.sort(rng.choice(100, size=10, replace=False))
    y[at] += 7.5 * 0.6
    # The two streams are alike up to the run's end: each model goes on from a copy of one fed
    # that far (a model pickles and loads to the last digit).
    fed = pickle.dumps(_quiet(_feed, make(), clean, size, last=head + run))
    for post in (60, 150):
        n = head + run + post
        spiked = _mae(_forecast(_quiet(_feed, pickle.loads(fed), y, size, head + run, n), n), truth, n)
        ref = _mae(_forecast(_quiet(_feed, pickle.loads(fed), clean, size, head + run, n), n), truth, n)
        assert spiked <= 1.5 * ref + 0.5, (post, spiked, ref)
