"""Forecasters over histories with missing values, on every road a user takes: a pattern of
missing values x a model x a way of feeding the values (one call, calls of 20, one value per
call). Each road forecasts the next year of a seeded monthly series (trend, a season of 12 that
swings by 10, unit noise) with an error near that of the complete history."""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters
from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

N, H, M = 144, 12, 12
_T = np.arange(N + H)
TRUTH = 100 + 0.2 * _T + 10 * np.sin(2 * np.pi * _T / M)
CLEAN = TRUTH[:N] + np.random.default_rng(0).normal(0, 1, N)

HOLES = {
    "complete": [],
    "one NaN at 50": [50],
    "last value NaN": [N - 1],
    "6 NaN at the end": list(range(N - 6, N)),
    "12 NaN inside": list(range(60, 72)),
    "24 NaN at the start": list(range(24)),
    "every 3rd NaN": list(range(2, N, 3)),
    "every 2nd NaN": list(range(1, N, 2)),
    "20% NaN scattered": list(np.random.default_rng(1).choice(N, N // 5, replace=False)),
    # A leading gap at a training size (auto(48)'s, two of Holt-Winters' two seasons), a short
    # head before an outage longer than two seasons, and one value in six missing.
    "48 NaN at the start": list(range(48)),
    "12 observed, 36 NaN": list(range(12, 48)),
    "every 6th NaN": list(range(2, N, 6)),
}
FEEDS = ("one call", "calls of 20", "one per call")

ENGINE = {
    "hws 12, 2 seasons": lambda: forecasters.hws(samples_per_season=M, initial_training_seasons=2),
    "hws 12, all seasons": lambda: forecasters.hws(samples_per_season=M, initial_training_seasons=N // M),
    "hws multiplicative": lambda: forecasters.hws(samples_per_season=M, initial_training_seasons=2,
                                                  algorithm_type="multiplicative"),
    "hws detected": lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "hws detected, N samples": lambda: forecasters.hws(is_season_length=False, number_of_samples=N),
    "bats(N)": lambda: forecasters.bats(N),
    "arima": lambda: forecasters.arima(),
    "auto(N)": lambda: forecasters.auto(N),
    "auto(48)": lambda: forecasters.auto(48),
}
TESSMAR = {
    "default": lambda: TessMarForecaster(prediction_horizon=H),
    "hw, season 12": lambda: TessMarForecaster(prediction_horizon=H, algorithm="hw", samples_per_season=M),
    "arima": lambda: TessMarForecaster(prediction_horizon=H, algorithm="arima"),
    "bats": lambda: TessMarForecaster(prediction_horizon=H, algorithm="bats"),
    "autoforecaster": lambda: TessMarForecaster(prediction_horizon=H, algorithm="autoforecaster"),
    "preset 0": lambda: TessMarForecaster.get_estimators(prediction_horizon=H)[0],
    "preset 1": lambda: TessMarForecaster.get_estimators(prediction_horizon=H)[1],
}


def history(pattern):
    y = CLEAN.copy()
    y[HOLES[pattern]] = np.nan
    return y


def feed(model, y, how):
    if how == "one call":
        model.update_model(list(range(len(y))), y.tolist())
    elif how == "calls of 20":
        for s in range(0, len(y), 20):
            idx = list(range(s, min(len(y), s + 20)))
            model.update_model(idx, [float(y[i]) for i in idx])
    else:
        for i, v in enumerate(y):
            model.update_model(i, float(v))
    return model


def mae(forecast):
    f = np.asarray(forecast, float).ravel()[-H:]
    assert f.size == H and np.all(np.isfinite(f)), f
    return float(np.mean(np.abs(f - TRUTH[N:])))


def engine_mae(road, pattern, how):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = feed(ENGINE[road](), history(pattern), how)
        return mae(model.forecast_at_many(np.arange(N, N + H)))


def tessmar_mae(road, pattern):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return mae(TESSMAR[road]().fit(history(pattern).reshape(-1, 1)).predict())


# Training sizes count the rows given, missing or not: a size of every row is met by a history
# with missing rows, and the fit on its observed values forecasts about as well as on the
# complete history.
EVERY_ROW = ("hws 12, all seasons", "hws detected, N samples", "bats(N)", "auto(N)")
SIZE_PATTERNS = ("one NaN at 50", "last value NaN", "6 NaN at the end", "12 NaN inside", "24 NaN at the start",
                 "20% NaN scattered")


@pytest.mark.parametrize("road", EVERY_ROW)
@pytest.mark.parametrize("how", FEEDS)
def test_a_size_of_every_row_is_met_by_a_history_with_missing_rows(road, how):
    complete = engine_mae(road, "complete", how)
    errors = {p: round(engine_mae(road, p, how), 2) for p in SIZE_PATTERNS}
    assert all(e <= complete + 1.0 for e in errors.values()), (complete, errors)


@pytest.mark.parametrize("road", ["hw, season 12", "preset 0", "bats", "autoforecaster"])
def test_tessmar_sizes_of_every_row_are_met_by_a_history_with_missing_rows(road):
    complete = tessmar_mae(road, "complete")
    errors = {p: round(tessmar_mae(road, p), 2) for p in SIZE_PATTERNS}
    assert all(e <= complete + 1.0 for e in errors.values()), (complete, errors)


@pytest.mark.parametrize("make, n", [
    (lambda n: forecasters.auto(n), 120),
    (lambda n: TessMarForecaster(prediction_horizon=H, algorithm="autoforecaster"), N),
], ids=["auto(rows)", "TessMar autoforecaster"])
def test_auto_with_a_missing_tail_forecasts_like_the_observed_values_alone(make, n):
    # Every candidate of the automatic selection fits the observed values: the last 6 months
    # missing cost little against the observed months alone (the filled tail put it ten
    # times further off).
    y = CLEAN[:n].copy()
    y[-6:] = np.nan
    ahead = TRUTH[n:n + 12]

    def error(values):
        model = make(len(values))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if isinstance(model, TessMarForecaster):
                f = model.fit(values.reshape(-1, 1)).predict()
            else:
                model.update_model(list(range(len(values))), values.tolist())
                f = model.forecast_at_many(np.arange(n, n + 12))
        f = np.asarray(f, float).ravel()[-12:]
        return float(np.mean(np.abs(f - ahead)))

    with_tail, alone = error(y), error(CLEAN[:n - 6])
    assert with_tail <= alone + 0.5 and with_tail < 3.0, (with_tail, alone)


def _seasonal_truth(t):
    return 100 + 10 * np.sin(2 * np.pi * np.asarray(t) / 12)


@pytest.mark.parametrize("how", ["one call", "one per call"])
def test_holt_winters_after_a_long_outage_fits_the_values_after_it(how):
    # One value, 10 000 missing, then 2 000 observed: the fit window of the first 10 000 rows
    # held one observed value, and the model retried it at every update without forecasting.
    t = np.arange(12001)
    y = _seasonal_truth(t) + np.random.default_rng(2).normal(0, 1, t.size)
    y[1:10001] = np.nan
    model = feed(forecasters.hws(samples_per_season=12, initial_training_seasons=2), y, how)
    assert model.is_initialized(), str(model)
    f = np.asarray(model.forecast_at_many(np.arange(12001, 12013)))
    assert np.mean(np.abs(f - _seasonal_truth(np.arange(12001, 12013)))) < 3.0


@pytest.mark.parametrize("make", [lambda: forecasters.arima(min_training_data=3000), lambda: forecasters.bats(3000)],
                         ids=["arima", "bats"])
def test_a_long_missing_tail_leaves_the_observed_values_to_fit(make):
    # 3 000 values whose last 2 000 are missing: the fit window of the newest values held none,
    # and ARIMA and BATS forecast NaN (BATS still after 50 new values).
    t = np.arange(3050)
    y = _seasonal_truth(t) + np.random.default_rng(3).normal(0, 1, t.size)
    y[1000:3000] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = make()
        model.update_model(list(range(3000)), y[:3000].tolist())
        assert model.is_initialized(), str(model)
        assert np.all(np.isfinite(model.forecast_at_many(np.arange(3000, 3012))))
        model.update_model(list(range(3000, 3050)), y[3000:].tolist())
        f = np.asarray(model.forecast_at_many(np.arange(3050, 3062)))
    assert np.mean(np.abs(f - _seasonal_truth(np.arange(3050, 3062)))) < 3.0


# Roads still off, each with its cause: a strict expected failure, so that a mend shows here.
# Rows before the first observed value hold nothing to fit: ARIMA after 24 or 48 of them is the
# fit on the 120 or 96 values from there, fewer rows than identify its orders (122), and the
# same values given without the missing rows forecast alike.
_FEW_ROWS = "ARIMA on the 120 or 96 observed values alone, fewer rows than identify its orders"
KNOWN = {
    **{("arima", lead, how): _FEW_ROWS for lead in ("24 NaN at the start", "48 NaN at the start") for how in FEEDS},
    ("arima", "24 NaN at the start", "fit"): _FEW_ROWS,
    ("arima", "48 NaN at the start", "fit"): _FEW_ROWS,
}
# Half the season never observed: the bound is a forecast at all, near the season's scale.
HALF_UNSEEN_BOUND = 40.0


def _road_cases(roads, feeds):
    for road in roads:
        for pattern in HOLES:
            for how in feeds:
                reason = KNOWN.get((road, pattern, how))
                marks = [pytest.mark.xfail(reason=reason, strict=True)] if reason else []
                yield pytest.param(road, pattern, how, marks=marks, id=f"{road}|{pattern}|{how}")


@pytest.mark.parametrize("road, pattern, how", list(_road_cases(ENGINE, FEEDS)))
def test_every_engine_road_forecasts(road, pattern, how):
    error = engine_mae(road, pattern, how)
    assert error <= (HALF_UNSEEN_BOUND if pattern == "every 2nd NaN" else 3.0), error


@pytest.mark.parametrize("road, pattern, how", list(_road_cases(TESSMAR, ["fit"])))
def test_every_tessmar_road_forecasts(road, pattern, how):
    error = tessmar_mae(road, pattern)
    assert error <= (HALF_UNSEEN_BOUND if pattern == "every 2nd NaN" else 3.0), error


@pytest.mark.parametrize("every", [3, 12])
@pytest.mark.parametrize("road", ["hws", "bats", "TessMarForecaster()"])
def test_season_positions_never_observed_forecast_from_their_neighbours(road, every):
    # Every 3rd month missing leaves four months of the year never observed (every 12th, one):
    # those months forecast near the level, off by most of the season's swing of 10. They take
    # their seasonal state from the observed months beside them.
    y = CLEAN.copy()
    y[2::every] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if road == "TessMarForecaster()":
            f = TessMarForecaster(prediction_horizon=H).fit(y.reshape(-1, 1)).predict()
        else:
            model = (forecasters.hws(samples_per_season=M, initial_training_seasons=2) if road == "hws"
                     else forecasters.bats(N))
            model.update_model(list(range(N)), y.tolist())
            f = model.forecast_at_many(np.arange(N, N + H))
    errors = np.abs(np.asarray(f, float).ravel()[-H:] - TRUTH[N:])
    assert errors.max() < 2.5, errors.round(2)


def _feed_in_calls(model, y, size):
    for s in range(0, len(y), size):
        idx = list(range(s, min(len(y), s + size)))
        model.update_model(idx, [float(y[i]) for i in idx])
    return model


@pytest.mark.parametrize("season, n", [(12, 144), (24, 24 * 14)], ids=["monthly", "hourly"])
@pytest.mark.parametrize("settings", [
    {"samples_per_season": -1, "initial_training_seasons": 2},
    {"samples_per_season": -1, "initial_training_seasons": 0},
    {"samples_per_season": 48, "initial_training_seasons": 2, "compute_seasonality": True},
], ids=["unbounded", "seasons 0", "bound 48"])
def test_a_detected_season_fed_in_calls_searches_on(settings, season, n):
    # Values handed over in lists of 20 or 30 (as a stream consumer does): the end of the first
    # list was the last try, so the model fitted no season for good (monthly MAE 1.67 -> 40.79,
    # hourly 1.10 -> 34.63). A fit at the end of a call before the search's bound is reached is
    # provisional, and later calls search on.
    t = np.arange(n + season)
    truth = 100 + 0.05 * t + 10 * np.sin(2 * np.pi * t / season)
    y = truth[:n] + np.random.default_rng(4).normal(0, 1, n)

    def error(model):
        f = np.asarray(model.forecast_at_many(np.arange(n, n + season)))
        return float(np.mean(np.abs(f - truth[n:])))

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        whole = error(feed(forecasters.hws(**settings), y, "one call"))
        single = error(feed(forecasters.hws(**settings), y, "one per call"))
        chunked = {size: error(_feed_in_calls(forecasters.hws(**settings), y, size)) for size in (20, 30)}
    assert all(e <= 1.5 * max(whole, single) for e in chunked.values()), (whole, single, chunked)


def test_a_provisional_fit_is_saved_and_searches_on_after_loading(tmp_path):
    # The search state of a provisional fit is part of the model: a model saved after the first
    # call and loaded again goes on as the one kept in memory.
    y = CLEAN
    kept = forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
    kept.update_model(list(range(20)), y[:20].tolist())
    path = str(tmp_path / "model.txt")
    kept.save(path)
    loaded = forecasters.load(path)
    for model in (kept, loaded):
        _feed_in_calls_from(model, y, 20)
    np.testing.assert_allclose(loaded.forecast_at_many(np.arange(N, N + H)), kept.forecast_at_many(np.arange(N, N + H)))
    assert mae(kept.forecast_at_many(np.arange(N, N + H))) < 1.0


def _feed_in_calls_from(model, y, start):
    for s in range(start, len(y), 20):
        idx = list(range(s, min(len(y), s + 20)))
        model.update_model(idx, [float(y[i]) for i in idx])


# ---- complete series streamed: a way of feeding against one call ------------------------------
# A subset of the streams road table (../shared/roads/forecast_streams.py): a model fed value by
# value, in calls of 50, or a fifth in one call and then value by value forecasts within
# 1.5 x the one-call error + 0.5 of the same model given the same values in one call (the
# next 12 steps' MAE against the noiseless truth). Fits made on the first values and kept for
# good fell 10 to 100 times behind (hourly Holt-Winters 0.11 -> 12.8 after 2 000 values, ARIMA
# 0.56 -> 15.6, the automatic selection 8.5 in one call too).
STREAMS = {
    "monthly": (12, 600, (100, 0.2, 10, 1.0, 5)),
    "hourly": (24, 1000, (40, 0.002, 8, 0.8, 6)),
}
STREAMED = {
    "hws(m, 2 seasons)": lambda m: forecasters.hws(samples_per_season=m, initial_training_seasons=2),
    "hws season detected": lambda m: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "arima()": lambda m: forecasters.arima(),
    "arma()": lambda m: forecasters.arma(),
    "bats(120)": lambda m: forecasters.bats(training_sample_size=120),
    "auto(48)": lambda m: forecasters.auto(min_training_data=48),
}
WAYS = ("one per call", "calls of 50", "a fifth, then one per call")


def _stream(model, y, how):
    n = len(y)
    if how == "one call":
        model.update_model(list(range(n)), y.tolist())
    elif how == "calls of 50":
        _feed_in_calls(model, y, 50)
    else:
        start = n // 5 if how.startswith("a fifth") else 0
        if start:
            model.update_model(list(range(start)), y[:start].tolist())
        for i in range(start, n):
            model.update_model(i, float(y[i]))
    return model


@pytest.mark.parametrize("series", sorted(STREAMS))
@pytest.mark.parametrize("road", sorted(STREAMED))
def test_a_streamed_model_forecasts_as_one_call_on_the_same_values(road, series):
    m, n, (level, slope, swing, spread, seed) = STREAMS[series]
    t = np.arange(n + 12)
    truth = level + slope * t + swing * np.sin(2 * np.pi * t / m)
    y = truth[:n] + np.random.default_rng(seed).normal(0, spread, n)

    def error(how):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model = _stream(STREAMED[road](m), y, how)
            f = np.asarray(model.forecast_at_many(np.arange(n, n + 12)), float)
        assert np.all(np.isfinite(f)), (how, str(model))
        return float(np.mean(np.abs(f - truth[n:])))

    batch = error("one call")
    streamed = {how: round(error(how), 2) for how in WAYS}
    assert all(e <= 1.5 * batch + 0.5 for e in streamed.values()), (batch, streamed)


# ---- long streams and long outages --------------------------------------------------------------
# A stream of 100 000 hourly values whose level rises slowly (1e-4 a step) under a daily season,
# fed in calls of 100: at 25 000, 50 000 and 100 000 values the model forecasts within the
# streams table's bound of the same model given the same values in one call. A fit estimated
# on the first rows and kept for good fell further behind the level as the stream grew (ARIMA
# 3.0, 6.7, 12.2 off, one call 0.2 to 0.4; ARMA 1.4, 2.7, 5.2, one call 0.03 to 0.13).
LONG_STREAM, LONG_CHECKS = 100000, (25000, 50000, 100000)


def _rising_daily(n, seed):
    t = np.arange(n + 12)
    truth = 40 + 1e-4 * t + 8 * np.sin(2 * np.pi * t / 24)
    return truth[:n] + np.random.default_rng(seed).normal(0, 0.5, n), truth


def _next_day_error(model, truth, n, h=12):
    f = np.asarray(model.forecast_at_many(np.arange(n, n + h)), float)
    assert f.size == h and np.all(np.isfinite(f)), (n, str(model))
    return float(np.mean(np.abs(f - truth[n:n + h])))


@pytest.mark.parametrize("road", ["arima()", "arma()"])
def test_a_long_stream_fed_in_calls_forecasts_as_one_call(road):
    y, truth = _rising_daily(LONG_STREAM, 0)
    errors = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        streamed = STREAMED[road](24)
        done = 0
        for n in LONG_CHECKS:
            _feed_in_calls_from_to(streamed, y, done, n, 100)
            done = n
            batch = STREAMED[road](24)
            batch.update_model(list(range(n)), y[:n].tolist())
            errors[n] = (round(_next_day_error(streamed, truth, n), 2), round(_next_day_error(batch, truth, n), 2))
    assert all(s <= max(1.5 * b + 0.5, 3.0) for s, b in errors.values()), errors


def _feed_in_calls_from_to(model, y, start, stop, size):
    for s in range(start, stop, size):
        idx = list(range(s, min(stop, s + size)))
        model.update_model(idx, [float(y[i]) for i in idx])


# The README's "whole history in one call" road for the selection: three years of hourly values
# (26 280, past the 10 000 rows a candidate keeps) in one call forecast the next day as the same
# values in calls of 5 000 do. The candidates' errors inside the call came from their first fits
# on 48 values, and the choice followed them to ARIMA (MAE 0.8 where the calls gave 0.03).
def test_the_selection_given_years_in_one_call_forecasts_as_in_calls():
    n = 26280
    y, truth = _rising_daily(n, 1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        one, calls = forecasters.auto(min_training_data=48), forecasters.auto(min_training_data=48)
        _feed_in_calls_from_to(one, y, 0, n, n)
        _feed_in_calls_from_to(calls, y, 0, n, 5000)
        errors = (round(_next_day_error(one, truth, n), 2), round(_next_day_error(calls, truth, n), 2))
    assert errors[0] <= 1.5 * errors[1] + 0.25, (errors, str(one))


# 500 hourly values, 10 000 missing rows (at least what a fit of each model takes), then 500
# values of another level and season: the model forecasts within 1.5 x + 0.2 of the same model
# given only the values after the outage (the same time stamps), in one call and in calls of 100.
# The values before the outage were kept in the fit: Holt-Winters 15 to 20 off (alone 0.1 to 0.3),
# ARIMA and BATS in calls of 100 24 to 28 and 4 to 12. The fit goes on through the outage and is
# estimated again on the values after it alone once they show it wrong or reach its rows.
HEAD, OUTAGE, AFTER = 500, 10000, 500
OUTAGE_ROADS = {
    "hws(24, 2)": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "hws detected": lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "arima()": lambda: forecasters.arima(),
    "bats(120)": lambda: forecasters.bats(training_sample_size=120),
}


@pytest.mark.parametrize("road", sorted(OUTAGE_ROADS))
def test_the_values_after_an_outage_as_long_as_a_fit_are_estimated_on_alone(road):
    n = HEAD + OUTAGE + AFTER
    t = np.arange(n + 24)
    season = np.sin(2 * np.pi * t / 24)
    truth = np.where(t < HEAD, 60 + 4 * np.sin(2 * np.pi * t / 24 + 1.0), 40 + 8 * season)
    errors = {}
    for seed in range(3):
        y = truth[:n] + np.random.default_rng(seed).normal(0, 0.8, n)
        y[HEAD:HEAD + OUTAGE] = np.nan
        for how, size in (("one call", n), ("calls of 100", 100)):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                whole, alone = OUTAGE_ROADS[road](), OUTAGE_ROADS[road]()
                _feed_in_calls_from_to(whole, y, 0, n, size)
                _feed_in_calls_from_to(alone, y, HEAD + OUTAGE, n, min(size, AFTER))
                errors[seed, how] = (round(_next_day_error(whole, truth, n, 24), 2),
                                     round(_next_day_error(alone, truth, n, 24), 2))
    assert all(e <= 1.5 * a + 0.2 for e, a in errors.values()), errors


# An updatable detector (0.99) over arima() trained on 3 000 hourly values, a source gone dark for
# 2 500 rows (longer than the 2 000 a fit takes), then 400 values with 6 spikes of 7.5 noise
# deviations: it caught 1 of 6 (18 -> 6 of 18 over three seeds) once the outage forgot the fit,
# and gave no judgement for the first 39 values. The fit goes on, and the spikes are caught.
def test_a_detector_after_an_outage_longer_than_a_fit_catches_the_spikes():
    caught, alarms = 0, 0
    for seed in range(3):
        rng = np.random.default_rng(seed)
        n = 3000 + 2500 + 400
        t = np.arange(n)
        y = 40 + 8 * np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.8, n)
        y[3000:5500] = np.nan
        spikes = 5500 + np.sort(rng.choice(np.arange(10, 400, 13), 6, replace=False))
        y[spikes] += rng.choice([-1, 1], 6) * 7.5 * 0.8
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model = forecasters.arima()
            _feed_in_calls_from_to(model, y, 0, 5500, 500)
            detector = forecasters.updatable_anomaly_detector(model, 0.99)
            flags = np.asarray(detector.is_anomaly_many(t[5500:], y[5500:]), bool)
        hit = set((t[5500:][flags]).tolist())
        caught += len(hit & set(spikes.tolist()))
        alarms += len(hit - set(spikes.tolist()))
    assert caught >= 17 and alarms <= 0.03 * 3 * 400, (caught, alarms)
