"""One reading far out of line with the values around it is learnt from as little as a model can.

A sensor's glitch (999999, -999999, 1e6, 1e12, a thousand times the level) in a stream of values near
their level reaches every online model as a missing value: a few seasons after it, and at most a fit's
rows on, a model and the selection forecast as they do on the same stream without it, however the values
are fed, wherever it comes (in the rows of the first fit too). A level that stays (a step, a burst of 40
values, also of such a size) is taken up as the model takes it up when it is given every value as it is
(a detector that trains its model on every value feeds it so).
"""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters


def _model(name, season):
    if name == "hws given":
        return forecasters.hws(samples_per_season=season, initial_training_seasons=2)
    if name == "hws detected":
        return forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
    return {"bats(120)": lambda: forecasters.bats(training_sample_size=120), "arima()": forecasters.arima,
            "arma()": forecasters.arma, "auto(48)": lambda: forecasters.auto(min_training_data=48)}[name]()


def _truth(rng, season, level, n):
    t = np.arange(n)
    return level * (1 + 0.3 * np.sin(2 * np.pi * t / season + rng.uniform(0, 6)))


def _errors(model, y, truth, way, checks, season, first_call=1000, detector=False):
    """Feeds y (one per call, in calls of 50, or one call of `first_call` values then one per call) and
    gives, at each check (values fed so far), the mean absolute error of the next season's forecasts
    against the truth. detector: every value goes through a detector that trains the model on it."""
    horizon = min(season, 48)
    feeder = forecasters.updatable_anomaly_detector(model, 0.95, 0, True) if detector else None
    out, fed = [], 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for c in checks:
            while fed < c:
                if way == "calls of 50" or (way == "one call, then one per call" and fed == 0):
                    e = min(c, fed + (50 if way == "calls of 50" else first_call))
                    model.update_model(list(range(fed, e)), y[fed:e].tolist())
                    fed = e
                elif feeder is not None:
                    feeder.is_anomaly(fed, float(y[fed]))
                    fed += 1
                else:
                    model.update_model(fed, float(y[fed]))
                    fed += 1
            f = np.asarray(model.forecast_at_many(list(range(c, c + horizon))), float)
            out.append(float(np.mean(np.abs(f - truth[c:c + horizon]))))
    return np.asarray(out)


_NAMES = ("hws given", "hws detected", "bats(120)", "arima()", "arma()", "auto(48)")
_WAYS = ("one per call", "calls of 50", "one call, then one per call")
_READINGS = (999999.0, -999999.0, 1e6, 1e12, "1000 x level")


def _cases(count=16, seed=166):
    """Generated cases: model, season, level (1 to 10^4), readings, how many within a season, where the
    first comes (in the first fit's rows too), how the values are fed."""
    rng = np.random.default_rng(seed)
    cases = []
    for k in range(count):
        name = _NAMES[k % len(_NAMES)]
        season = int(rng.choice([7, 24, 168])) if name != "hws detected" else int(rng.choice([7, 24]))
        level = float(10 ** rng.uniform(0, 4))
        reading = _READINGS[int(rng.integers(len(_READINGS)))]
        at = int(rng.integers(3, 120)) if k % 4 == 0 else int(rng.integers(120, 2400))
        two = bool(rng.random() < 0.4)
        cases.append((name, season, level, reading, at, two, _WAYS[k % 3], int(rng.integers(1 << 30))))
    # among the first values of all (judged once a few have come)
    cases += [("hws given", 24, 40.0, 999999.0, 2, False, "one per call", 11),
              ("arma()", 7, 3.0, "1000 x level", 6, True, "calls of 50", 12)]
    return cases


@pytest.mark.parametrize("name, season, level, reading, at, two, way, seed", [
    pytest.param(*c, id=f"{c[0]}|m={c[1]}|level={c[2]:.3g}|{c[3]}|at={c[4]}|two={c[5]}|{c[6]}") for c in _cases()])
def test_one_reading_far_out_of_line_leaves_no_model_off(name, season, level, reading, at, two, way, seed):
    # From a few seasons after the reading (at most 2 000 values on) the forecasts are within twice the
    # error the same model makes on the stream without it, plus the noise. Before, Holt-Winters and the
    # selection stayed hundreds off for tens of thousands of values, ARMA and ARIMA forecast 0.0 for
    # thousands, a reading in the first fit's rows left the fit on it.
    rng = np.random.default_rng(seed)
    sd = 0.03 * level
    n = at + 2400
    truth = _truth(rng, season, level, n)
    clean = truth + rng.normal(0, sd, n)
    y = clean.copy()
    value = 1000 * level if reading == "1000 x level" else reading
    y[at] = value
    if two:
        y[at + int(rng.integers(1, season))] = value
    start = min(at + max(4 * season, 100), at + 2000)
    checks = [c for c in range(start - start % 50 + 50, at + 2001, 350)] + [n - 50]
    got = _errors(_model(name, season), y, truth, way, checks, season)
    ref = _errors(_model(name, season), clean, truth, way, checks, season)
    assert np.all(np.isfinite(got)), got
    assert np.all(got <= 2 * ref + sd), (np.round(got / sd, 2).tolist(), np.round(ref / sd, 2).tolist())


@pytest.mark.parametrize("name, season, event, size, seed", [
    ("hws given", 24, "step", 6, 1), ("hws given", 168, "step", 2000, 2), ("hws detected", 24, "burst", 6, 3),
    ("arma()", 24, "step", 1000, 4), ("arima()", 7, "burst", 1000, 5), ("bats(120)", 24, "step", 8, 6),
    ("auto(48)", 24, "burst", 3000, 7), ("auto(48)", 24, "step", 4, 8)])
def test_a_level_that_stays_is_taken_up_as_from_every_value(name, season, event, size, seed):
    # A step or a burst of 40 values (`size` noise deviations): the model given the values forecasts as
    # the same model trained on every value as it is does, exactly where no value is far out of line, and
    # from ten values after the event within twice its error plus the noise where the event is that far.
    rng = np.random.default_rng(seed)
    level, sd, at = 50.0, 1.5, 1500
    n = at + 1500
    truth = _truth(rng, season, level, n)
    truth[at:at + 40 if event == "burst" else n] += size * sd
    y = truth + rng.normal(0, sd, n)
    checks = [at + 10, at + 40, at + 60, at + 200, at + 600, n - 50]
    got = _errors(_model(name, season), y, truth, "one per call", checks, season)
    every = _errors(_model(name, season), y, truth, "one per call", checks, season, detector=True)
    if size < 50:
        np.testing.assert_array_equal(got, every)
    else:
        assert np.all(got <= 2 * every + sd), (np.round(got / sd, 2).tolist(), np.round(every / sd, 2).tolist())


def test_states_saved_between_readings_go_on_as_never_saved():
    # Saves and pickles right after a reading, between two in a row and after the value that follows
    # them go on to the last digit as the model never saved, and the detector's road keeps every value.
    rng = np.random.default_rng(9)
    n = 700
    y = _truth(rng, 24, 30.0, n) + rng.normal(0, 1.0, n)
    y[5], y[400], y[401], y[550] = 1e6, -999999.0, -999999.0, 3e4
    for name in ("hws given", "auto(48)", "arma()"):
        model, twin = _model(name, 24), _model(name, 24)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for t in range(n):
                model.update_model(t, float(y[t]))
                twin.update_model(t, float(y[t]))
                if t in (5, 9, 400, 401, 402, 550, 551):
                    twin = pickle.loads(pickle.dumps(twin))
            ahead = list(range(n, n + 30))
        np.testing.assert_array_equal(model.forecast_at_many(ahead), twin.forecast_at_many(ahead), err_msg=name)
        assert abs(model.forecast_at(n) - 30.0) < 15.0, name
    # A detector that trains its model on every value gives it the reading as it is.
    model = _model("hws given", 24)
    detector = forecasters.updatable_anomaly_detector(model, 0.95, 0, True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        detector.is_anomaly_many(list(range(500)), y[:500].tolist())
    assert abs(model.forecast_at(500) - 30.0) > 100.0


@pytest.mark.parametrize("seed", range(6))
def test_every_state_saves_where_a_glitch_lies_beyond_the_largest_distance_a_double_holds(seed, tmp_path):
    # Values near the largest doubles (a level of 1e306-8e307 or noise of that size) with glitches of
    # the other sign near -1.7e308: a glitch's distance from the values overflows. Every state the
    # model passes through saves, loads and goes on as the model never saved.
    rng = np.random.default_rng(seed)
    n, scale = 260, float(rng.uniform(1e306, 8e307))
    level = scale * rng.choice([-1.0, 1.0]) if seed % 3 else 0.0
    y = level + scale * (0.01 if seed % 3 else 1.0) * rng.normal(size=n)
    for at in rng.choice(np.arange(60, n - 20), size=int(rng.integers(1, 4)), replace=False):
        y[at] = -np.sign(level or 1.0) * float(rng.uniform(1.6e308, 1.79e308))
    name = ("hws given", "bats(120)")[seed % 2]
    ahead = [float(t) for t in range(n, n + 6)]

    def run(at, how):
        m = _model(name, 24)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for t in range(n):
                if t == at and how == "pickle":
                    m = pickle.loads(pickle.dumps(m))
                elif t == at:
                    m.save(str(tmp_path / "m"))
                    m = forecasters.load(str(tmp_path / "m"))
                m.update_model(t, float(y[t]))
            return np.asarray(m.forecast_at_many(ahead), float)

    never = run(None, None)
    for at in range(61, n, 11):
        for how in ("pickle", "save"):
            np.testing.assert_array_equal(run(at, how), never, err_msg=f"{name} {how} at row {at}")


def test_a_state_saved_before_the_judgement_loads_and_judges_from_there():
    # A state of version 11 (before values far out of line were judged: ten ints and the reals of the
    # judgement less) loads, forecasts as the model saved, and judges the values after it once a few
    # have come.
    from quilta_ts_libs._native import engine_forecast as ef

    rng = np.random.default_rng(4)
    n = 900
    y = _truth(rng, 24, 30.0, n) + rng.normal(0, 1.0, n)
    y[700] = 1e6
    model = _model("hws given", 24)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.update_model(list(range(600)), y[:600].tolist())
    kind, version, ints, reals, children = model._j_fm.__getstate__()
    i, r = np.frombuffer(ints, dtype=np.int64), np.frombuffer(reals, dtype=np.float64)
    assert version == 17
    old = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
    old.__setstate__((kind, 11, i[:-10].tobytes(),
                      r[:len(r) - int(i[-6]) - 1 - 2 * int(i[-4]) - 1 - int(i[-3]) - int(i[-1])].tobytes(), children))
    ahead = [float(t) for t in range(600, 630)]
    assert [old.forecastAt(t) for t in ahead] == [model._j_fm.forecastAt(t) for t in ahead]
    for t in range(600, n):
        old.updateModel(ef.TimeUnits.Undefined, t, float(y[t]))
    assert abs(old.forecastAt(float(n)) - 30.0) < 15.0
    assert old.__getstate__()[1] == 17


def _recurring_cases():
    """A value far out of line that keeps coming is part of the values: a peak at one hour of every
    day (one to three values long, 20-50 times the daily swing), and intermittent demand whose rare
    large orders (about one value in 60, 40 times the usual size) keep coming; the model, the way of
    feeding and the stream from a seed."""
    rng = np.random.default_rng(1660)
    cases = []
    for k in range(6):
        cases.append(("peak", ("hws given", "auto(48)", "bats(120)")[k % 3], _WAYS[k % 2],
                      int(rng.integers(1, 4)), int(rng.integers(1 << 30))))
    for k in range(3):
        cases.append(("orders", ("hws given", "arma()", "auto(48)")[k], "one per call", 0, int(rng.integers(1 << 30))))
    return cases


@pytest.mark.parametrize("kind, name, way, width, seed", _recurring_cases())
def test_values_out_of_line_that_keep_coming_are_learnt_as_from_every_value(kind, name, way, width, seed):
    rng = np.random.default_rng(seed)
    n = 2400
    if kind == "peak":
        t = np.arange(n + 24)
        truth = 50 + 10 * np.sin(2 * np.pi * t / 24)
        height = rng.uniform(200, 500)
        truth[(t % 24) < width] += height
        y = truth[:n] + rng.normal(0, 1, n)
    else:
        sizes = np.where(rng.random(n + 24) < 0.3, rng.integers(1, 6, n + 24), 0).astype(float)
        orders = rng.random(n + 24) < 1 / 60
        sizes[orders] = 200.0
        y = sizes[:n]
        truth = np.full(n + 24, float(np.mean(sizes[:n])))
    checks = [1800, 2100, n]
    got = _errors(_model(name, 24), y, truth, way, checks, 24)
    fed_all = _errors(_model(name, 24), y, truth, way, checks, 24, detector=True) if way == "one per call" else None
    if fed_all is not None:
        assert np.all(got <= 1.5 * fed_all + 1.0), (got, fed_all)
    if kind == "peak":
        # the peak hours are forecast as peaks: a forecast without them errs by width x height / 24
        assert np.all(got < 0.5 * width * height / 24 + 2.0), got


def _heavy_first_nights(seed):
    """A nightly job's load at one hour of every day (one or two values) on hourly values near 50: its
    first two nights its heaviest (8-10 times its least), the nights after it 1-10 times (log-uniformly),
    after a quiet lead; the stream, the rows of the first two nights' peaks and the check rows (the hour
    before a peak, nothing held)."""
    rng = np.random.default_rng(seed)
    lead, days, at, width = int(rng.integers(100, 200)), 20, int(rng.integers(0, 24)), int(rng.integers(1, 3))
    t = np.arange(lead + 24 * days + 24)
    y = 50 + 5 * np.sin(2 * np.pi * t / 24) + rng.normal(0, 1, t.size)
    base = rng.uniform(300, 1000)
    first = []
    for d in range(days):
        height = base * (rng.uniform(8, 10) if d < 2 else 10 ** rng.uniform(0, 1))
        rows = [lead + 24 * d + at + k for k in range(width)]
        y[rows] += height
        if d < 2:
            first += rows
    checks = [lead + 24 * d + at for d in range(4, days, 4)]
    return y, first, checks


@pytest.mark.parametrize("name, way, seed", [(n, w, 182 + k) for k, (n, w) in enumerate(
    [("hws given", "one per call"), ("bats(120)", "calls of 24"), ("auto(48)", "one per call"),
     ("hws given", "calls of 24"), ("bats(120)", "one per call"), ("auto(48)", "calls of 24"),
     ("hws given", "one per call"), ("bats(120)", "calls of 24"), ("auto(48)", "one per call")])])
def test_a_nightly_load_lighter_than_its_first_nights_reaches_the_model_from_the_third(name, way, seed):
    # The first two nights' peaks go out of line and come back: glitches by the rule, missing. From the
    # third night each peak, however much lighter than those two, is of the kind that keeps coming: the
    # model forecasts as it does given every value but the first two nights' peaks.
    y, first, checks = _heavy_first_nights(seed)
    gapped = y.copy()
    gapped[first] = np.nan
    out = []
    for stream in (y, gapped):
        model, fed, got = _model(name, 24), 0, []
        feeder = forecasters.updatable_anomaly_detector(model, 0.95, 0, True) if stream is gapped else None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for c in checks:
                while fed < c:
                    if way == "calls of 24":
                        e = min(c, fed + 24)
                        if feeder is not None:
                            feeder.is_anomaly_many(list(range(fed, e)), stream[fed:e].tolist())
                        else:
                            model.update_model(list(range(fed, e)), stream[fed:e].tolist())
                        fed = e
                    else:
                        if feeder is not None:
                            feeder.is_anomaly(fed, float(stream[fed]))
                        else:
                            model.update_model(fed, float(stream[fed]))
                        fed += 1
                got.append(np.asarray(model.forecast_at_many(list(range(c, c + 24))), float))
        out.append(got)
    for c, g, w in zip(checks, *out):
        np.testing.assert_allclose(g, w, rtol=1e-9, atol=1e-9, err_msg=f"after {c} values")
