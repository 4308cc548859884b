"""What an online model keeps and when it learns again, over generated streams:

- what a model keeps never grows with a run of missing rows (a run longer than what a fit takes
  drops the rows kept and keeps the fit: test_forecaster_long_outages.py), and the selection keeps
  its candidates' rows once;
- a wild value never makes a model adopt a fit whose state cannot be loaded, and whatever a
  model saves loads again;
- over long streams whose level moves, a model fed in calls forecasts about as well as the same
  model given the same values in one call.
"""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

from ._online_models import FIT_ROWS, MODELS

H = 24


def _series(n, seed, m=24):
    rng = np.random.default_rng(seed)
    t = np.arange(n + H)
    truth = rng.uniform(20, 80) + rng.choice([-1, 1]) * rng.uniform(0, 0.002) * t + \
        rng.uniform(3, 10) * np.sin(2 * np.pi * t / m + rng.uniform(0, 6))
    return truth[:n] + rng.normal(0, 0.5, n), truth[n:]


def _feed(model, y, size, first=0):
    """Rows first..len(y)-1 in calls of `size` counted from row 0 (1: one value per call)."""
    n = len(y)
    for s in range(0, n, size):
        rows = [i for i in range(s, min(n, s + size)) if i >= first]
        if not rows:
            continue
        if size == 1:
            model.update_model(rows[0], float(y[rows[0]]))
        else:
            model.update_model(rows, [float(y[i]) for i in rows])
    return model


def _answers(model, n):
    t = np.arange(n, n + H)
    f = np.asarray(model.forecast_at_many(t), float)
    b = np.asarray([model.bounds_at(float(x), 0.9) for x in t[:3]], float)
    return np.concatenate([f.ravel(), b.ravel()])


def _quiet(fn, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args)


@pytest.mark.parametrize("road", list(MODELS))
def test_what_a_model_keeps_does_not_grow_while_only_missing_rows_come(road):
    # A source that sent a few values, or a fitted history, and went dark while the pipeline ticks
    # missing rows.
    rng = np.random.default_rng(len(road))
    for head in (30, int(rng.integers(41, 200)), 3000):
        y, _ = _series(head, int(rng.integers(1000)))
        m = MODELS[road]()
        _quiet(m.update_model, list(range(head)), [float(v) for v in y])
        sizes, t = [], head
        for _ in range(25):
            _quiet(m.update_model, list(range(t, t + 1000)), [float("nan")] * 1000)
            t += 1000
            sizes.append(len(pickle.dumps(m)))
        # Once the run reaches what a fit takes, the state holds no rows: that of a model given
        # nothing, or the fit alone.
        assert max(sizes[-5:]) <= min(sizes[:5]) + 2048, sizes
        assert sizes[-1] < 16000, sizes


def test_the_selection_keeps_its_candidates_rows_once():
    y, _ = _series(16000, 3)
    saved = {}
    for road in ("auto(48)", "hws(24, 2)"):
        m = MODELS[road]()
        _quiet(m.update_model, list(range(len(y))), [float(v) for v in y])
        saved[road] = len(pickle.dumps(m))
    # Five candidates that keep up to 10 000 rows each, and a Holt-Winters model that keeps 10 000.
    assert saved["auto(48)"] < 1.5 * saved["hws(24, 2)"], saved


def _glitch_cases():
    rng = np.random.default_rng(5)
    for road in MODELS:
        for value in (1e154, 1e200, -1e300):
            at = int(rng.integers(100, 1500))
            yield pytest.param(road, value, at, id=f"{road}|{value:g} at {at}")


@pytest.mark.parametrize("road, value, at", list(_glitch_cases()))
def test_a_wild_value_never_leaves_a_model_that_cannot_be_restored(road, value, at):
    y, _ = _series(3000, at)
    y[at] = value
    m = MODELS[road]()
    n = len(y)
    for s in range(0, n, 100):
        _quiet(m.update_model, list(range(s, min(n, s + 100))), [float(v) for v in y[s:s + 100]])
        # Every save loads, and the loaded model answers as the saved one.
        try:
            text = pickle.dumps(m)
        except ValueError as e:  # refused, saying so: nothing unloadable is written
            assert "cannot be saved" in str(e)
            continue
        back = pickle.loads(text)
        assert np.array_equal(_answers(back, s + 100), _answers(m, s + 100), equal_nan=True)
    # Long after the glitch the fit in force forecasts.
    f = np.asarray(m.forecast_at_many(np.arange(n, n + H)), float)
    assert np.all(np.isfinite(f)), f


def _refit_glitches():
    rng = np.random.default_rng(8)
    for road in ("arima()", "arma()"):
        for value in (1e154, 1e200, -1e300):
            at = int(rng.integers(40, 122))
            yield pytest.param(road, value, at, id=f"{road}|{value:g} at {at}")


@pytest.mark.parametrize("road, value, at", list(_refit_glitches()))
def test_arimas_refit_of_its_provisional_fit_is_never_taken_unsound(road, value, at):
    # A fit on the first 40 values is provisional until 122 have come (what identifies the
    # orders); a wild value among those drove the refit to a state that would not load, and saves
    # were refused for the next 2 000 to 4 000 values. The provisional fit stays instead: every
    # save after it loads, a detector's over the model too.
    from quilta_ts_libs._native import engine_forecast as ef

    y, _ = _series(400, at)
    y[at] = value
    m = MODELS[road]()
    _quiet(m.update_model, list(range(40)), [float(v) for v in y[:40]])
    for i in range(40, len(y)):
        _quiet(m.update_model, i, float(y[i]))
        if i % 20 == 0:
            back = pickle.loads(pickle.dumps(m))
            assert np.array_equal(_answers(back, i + 1), _answers(m, i + 1), equal_nan=True)
    det = forecasters.updatable_anomaly_detector(m, 0.95)
    assert ef.serialize_detector(ef.deserialize_detector(ef.serialize_detector(det._j_anomaly_detector))) == \
        ef.serialize_detector(det._j_anomaly_detector)


@pytest.mark.parametrize("value", [1e200, -1e300])
def test_a_detector_never_writes_a_state_its_load_refuses(value):
    # A first fit made on values holding a wild value can leave a state that would not load; the
    # model's own save refuses it, and a detector over the model pickled and wrote it as text,
    # which its load then refused. Both refuse it alike, naming the cause, and write nothing. (The
    # model given such a value takes it as missing; a detector that trains it on every value does not.)
    from quilta_ts_libs._native import engine_forecast as ef

    y, _ = _series(200, 3)
    y[10] = value
    m = MODELS["arima()"]()
    det = forecasters.updatable_anomaly_detector(m, 0.95)
    _quiet(det.is_anomaly_many, list(range(200)), [float(v) for v in y])
    with pytest.raises(ValueError, match="cannot be saved"):
        pickle.dumps(m)
    with pytest.raises(ValueError, match="cannot be saved: its load would refuse it"):
        pickle.dumps(det)
    with pytest.raises(ValueError, match="cannot be saved: its load would refuse it"):
        ef.serialize_detector(det._j_anomaly_detector)


def _moving_levels():
    rng = np.random.default_rng(21)
    for kind in ("rising", "cycle", "walk"):
        for road in ("arima()", "arma()", "hws(24, 2)", "bats(120)"):
            yield pytest.param(kind, road, int(rng.integers(1000)), id=f"{kind}|{road}")


@pytest.mark.parametrize("kind, road, seed", list(_moving_levels()))
def test_a_long_stream_whose_level_moves_forecasts_as_one_call(kind, road, seed):
    # Checked just before the history doubles (where a fit made at the last doubling is oldest)
    # and far beyond the rows a fit takes.
    checks = (3800, 7500, 15300, 30500)
    n = checks[-1]
    rng = np.random.default_rng(seed)
    t = np.arange(n + H)
    if kind == "rising":
        level = 50 + 2e-4 * t
    elif kind == "cycle":
        level = 50 + 4 * np.sin(2 * np.pi * t / 15000)
    else:
        level = 50 + np.cumsum(rng.normal(0, 0.05, n + H))
    truth = level + 3 * np.sin(2 * np.pi * t / 24)
    y = truth[:n] + rng.normal(0, 0.5, n)

    def mae(model, at):
        f = np.asarray(model.forecast_at_many(np.arange(at, at + H)), float)
        assert np.all(np.isfinite(f)), f
        return float(np.mean(np.abs(f - truth[at:at + H])))

    streamed, done, seen = MODELS[road](), 0, []
    for at in checks:
        _quiet(_feed, streamed, y[:at], 100, done)
        done = at
        one = mae(_quiet(_feed, MODELS[road](), y[:at], at), at)
        seen.append((at, round(mae(streamed, at), 2), round(one, 2)))
    # The road tables' bound of a streamed forecast beside one call.
    assert all(s <= max(1.5 * o + 0.5, 1.5) for _, s, o in seen), seen


def _stepped(n, seed=7):
    t = np.arange(n + H)
    truth = 50 + 0.001 * t + 6 * np.sin(2 * np.pi * t / 24 + 7)
    return truth[:n] + np.random.default_rng(seed).normal(0, 0.5, n), truth


# (auto(48) after 300 values and ARIMA after 2 000, fed one value per call, cross such an outage
# worse than in calls, 2.7 and 3.2 against 0.5 and 0.7, as the previous version did. ARIMA after
# 300 values: its fit on the values after the outage errs to one side in calls of 50, whose last
# call end estimates again, 3.1 -> 0.96; one value per call that fit's errors show no bias and it
# forecasts 3.2 off, as before.)
@pytest.mark.parametrize("road, head", [("hws season detected", 300), ("hws season detected", 700),
                                        ("hws season detected", 2000), ("auto(48)", 700), ("auto(48)", 2000),
                                        pytest.param("arima()", 300, marks=pytest.mark.xfail(
                                            reason="calls of 50 estimate again on a biased block; one value per "
                                                   "call forecasts as before")),
                                        ("arima()", 700)])
def test_an_outage_just_shorter_than_a_fit_is_crossed_alike_value_by_value_and_in_calls(road, head):
    # Shorter than what a fit takes, the outage keeps the fit in force; an estimate held back for
    # the values after it waits for values, not rows: fed one value per call it was made inside
    # the outage on the few old values still kept (Holt-Winters 11.7 off, 0.86 in calls).
    run = FIT_ROWS[road] - int(np.random.default_rng(head).integers(1, 300))
    n = head + run + 300
    y, truth = _stepped(n)
    y[head:head + run] = np.nan

    def error(size):
        m = _quiet(_feed, MODELS[road](), y, size)
        f = np.asarray(m.forecast_at_many(np.arange(n, n + H)), float)
        assert np.all(np.isfinite(f)), (size, str(m))
        return float(np.sqrt(np.mean((f - truth[n:n + H]) ** 2)))

    single, calls = error(1), error(50)
    assert single <= 1.5 * calls + 0.5, (single, calls)


@pytest.mark.parametrize("name", ["hwsdet_650_700_1500", "hwsdet_400_420_2000", "auto_400_420_2000",
                                  "auto_650_700_1500"])
def test_a_state_saved_inside_an_outage_by_the_previous_version_goes_on_as_never_saved(name, tmp_path):
    # Saved after `head` values and `cut` - `head` missing rows fed one per call; then missing rows
    # up to `n`. The loaded model took the first try's size for its fit's and held back the
    # estimate the model never saved makes as its history doubles (auto 0.32 against 0.10).
    import os
    road = {"hwsdet": "hws season detected", "auto": "auto(48)"}[name.split("_")[0]]
    head, cut, n = (int(x) for x in name.split("_")[1:])
    y, truth = _stepped(n)
    y[head:] = np.nan
    here = os.path.join(os.path.dirname(__file__), "states_saved_before_shared_rows", name + ".txt")
    path = tmp_path / "state.txt"
    path.write_text(open(here).read())
    loaded = _quiet(forecasters.load, str(path))
    never = MODELS[road]()
    for i in range(n):
        _quiet(never.update_model, i, float(y[i]))
    for i in range(cut, n):
        _quiet(loaded.update_model, i, float(y[i]))
    t = np.arange(n, n + H)
    np.testing.assert_allclose(np.asarray(loaded.forecast_at_many(t), float),
                               np.asarray(never.forecast_at_many(t), float), rtol=1e-9)
