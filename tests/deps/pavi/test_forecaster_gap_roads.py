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
