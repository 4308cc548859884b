"""ARIMA on monthly histories with a regular share of missing values (every 4th, 6th or 8th
month, at every phase) forecasts about as well as with the same share missing at random: the
gaps are no reason for the fit to pick an order whose forecasts run off."""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters
from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

H = 12
SEEDS = (0, 1, 2)

# What the earlier fit on the values with every gap bridged reached where it was above 1.5
# (n, every k-th missing, phase, seed): MAE, rounded up. Elsewhere the bound is 1.5.
BRIDGED_FIT_MAE = {
    (240, 4, 3, 0): 2.29,
    (240, 6, 5, 0): 2.29,
    (240, 8, 7, 0): 2.27,
}


def _series(n, seed):
    # A trend, a twelve-month season swinging by 10 and unit noise; `truth` runs H months on.
    t = np.arange(n + H)
    truth = 100 + 0.2 * t + 10 * np.sin(2 * np.pi * t / 12)
    return truth, truth[:n] + np.random.default_rng(seed).normal(0, 1, n)


def _arima_mae(history, truth, one_per_call=False):
    model = forecasters.arima()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if one_per_call:
            for i, v in enumerate(history):
                model.update_model(i, float(v))
        else:
            model.update_model(list(range(history.size)), history.tolist())
    ahead = np.asarray(model.forecast_at_many(np.arange(history.size, history.size + H)), dtype=float)
    return float(np.mean(np.abs(ahead - truth[history.size:])))


@pytest.mark.parametrize("one_per_call", [False, True], ids=["one call", "one per call"])
@pytest.mark.parametrize("n", [144, 240])
@pytest.mark.parametrize("every", [4, 6, 8])
def test_every_kth_value_missing_forecasts_as_well_as_the_bridged_fit(n, every, one_per_call):
    # (One value per call, every 8th of 144 missing: the refit at 122 rows forecast 24-30 off, its
    # filter taking the change after each gap against the forecast of the missing value as observed.)
    failures = []
    for phase in range(every):
        for seed in SEEDS:
            truth, y = _series(n, seed)
            y[phase::every] = np.nan
            mae = _arima_mae(y, truth, one_per_call)
            bound = max(1.5, BRIDGED_FIT_MAE.get((n, every, phase, seed), 0.0))
            if not mae <= bound:
                failures.append((phase, seed, round(mae, 2), bound))
    assert not failures, failures


def test_regular_and_random_gaps_forecast_within_the_seasons_swing():
    # Every 3rd to 12th value missing from position 2, and 10 % or 25 % at random: an MAE above 3
    # (the season swings by 10, a sound forecast is near 1) is a forecast gone wrong.
    failures = []
    for n in (144, 240):
        for seed in SEEDS:
            rng = np.random.default_rng(100 + seed)
            patterns = {f"every {k}": np.arange(2, n, k) for k in range(3, 13)}
            patterns.update({f"{s} % at random": rng.choice(n - 1, n * s // 100, replace=False) for s in (10, 25)})
            for name, holes in patterns.items():
                truth, y = _series(n, seed)
                y[holes] = np.nan
                mae = _arima_mae(y, truth)
                if not mae <= 3.0:
                    failures.append((n, seed, name, round(mae, 2)))
    assert not failures, failures


@pytest.mark.parametrize("n", [144, 240])
def test_tessmar_arima_with_every_sixth_value_missing(n):
    failures = []
    for seed in SEEDS:
        truth, y = _series(n, seed)
        y[2::6] = np.nan
        forecaster = TessMarForecaster(prediction_horizon=H, algorithm="arima")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ahead = np.asarray(forecaster.fit(y.reshape(-1, 1)).predict(), dtype=float).ravel()[-H:]
        mae = float(np.mean(np.abs(ahead - truth[n:])))
        if not mae <= 1.5:
            failures.append((seed, round(mae, 2)))
    assert not failures, failures


# What the fit on the observed values alone reached on 500 monthly values with a share missing
# at random (seeds 0-4, 24 months ahead): mean MAE, rounded up.
OBSERVED_FIT_MAE = {0.05: 0.99, 0.10: 0.97, 0.20: 1.16}


@pytest.mark.parametrize("share", sorted(OBSERVED_FIT_MAE))
def test_values_missing_at_random_forecast_as_well_as_the_fit_on_the_observed_values(share):
    # Gaps scattered at random lose changes at every phase alike: bridging them is no reason to
    # forecast worse than the observed values alone do (within 5 %).
    n, ahead, errors = 500, 24, []
    for seed in range(5):
        t = np.arange(n + ahead)
        truth = 100 + 0.2 * t + 10 * np.sin(2 * np.pi * t / 12)
        y = truth[:n] + np.random.default_rng(seed).standard_normal(n)
        y[np.random.default_rng(1000 + seed).choice(n - 1, int(round(share * n)), replace=False)] = np.nan
        model = forecasters.arima()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.update_model(list(range(n)), y.tolist())
        forecast = np.asarray(model.forecast_at_many(np.arange(n, n + ahead)), dtype=float)
        errors.append(float(np.mean(np.abs(forecast - truth[n:]))))
    assert np.mean(errors) <= 1.05 * OBSERVED_FIT_MAE[share], errors
