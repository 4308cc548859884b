"""The statistical engine forecaster (its four presets) beside statsforecast and statsmodels.

Fits each preset on simulated monthly series with trend and season and forecasts 12 steps;
prints time and sMAPE on the held-out year beside statsforecast AutoETS/AutoARIMA and
statsmodels ExponentialSmoothing/SARIMAX, the overhead of the forecaster over the bare engine
models, sliding-window rows per second, and pickle size and restore time.

    PYTHONPATH=src python bench/bench_tessmar_forecaster.py [--series 100|1000] [--length 120]
        [--reference-series 10]
"""

import argparse
import pickle
import time
import warnings

import numpy as np

import quilta_ts_libs.deps.pavi.forecasters as engine
from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster
from _quick import parse_args

H = 12
M = 12


def simulate(count, length, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(length + H)
    out = []
    for _ in range(count):
        level, slope = rng.uniform(20, 100), rng.uniform(-0.1, 0.3)
        amp, phase, noise = rng.uniform(2, 10), rng.uniform(0, 2 * np.pi), rng.uniform(0.5, 3)
        out.append(level + slope * t + amp * np.sin(2 * np.pi * t / M + phase) + noise * rng.standard_normal(t.size))
    return out


def smape(actual, forecast):
    actual, forecast = np.asarray(actual, dtype=float), np.asarray(forecast, dtype=float).ravel()
    return float(np.mean(200 * np.abs(actual - forecast) / (np.abs(actual) + np.abs(forecast))))


def timed(forecast, series, length, warm=True):
    if warm:  # imports, first allocations
        forecast(series[0][:length])
    scores = []
    start = time.perf_counter()
    for y in series:
        scores.append(smape(y[length:], forecast(y[:length])))
    return time.perf_counter() - start, float(np.nanmean(scores))


def preset(index):
    def forecast(train):
        f = TessMarForecaster.get_estimators(prediction_horizon=H)[index]
        return f.fit(train.reshape(-1, 1)).predict()

    return forecast


def bare(make):
    def forecast(train):
        model = make(len(train))
        model.update_model(list(range(len(train))), train.tolist())
        return [model.forecast_at(len(train) - 1 + h) for h in range(1, H + 1)]

    return forecast


BARE = [
    lambda n: engine.hws(is_season_length=False, number_of_samples=n, algorithm_type="additive"),
    lambda n: engine.hws(is_season_length=False, number_of_samples=n, algorithm_type="multiplicative"),
    lambda n: engine.arima(error_horizon_length=2, use_full_error_history=True, force_model=False,
                           min_training_data=n),
    lambda n: engine.bats(training_sample_size=n, box_cox_transform=False),
]
NAMES = ["hw additive", "hw multiplicative", "arima", "bats"]


def references(warm=True):
    out = []
    try:
        from statsforecast.models import AutoARIMA, AutoETS

        if warm:  # compile once
            AutoETS(season_length=M).forecast(y=np.arange(48.0) % 12 + 1, h=H)
        out.append(("statsforecast AutoETS", lambda y: AutoETS(season_length=M).forecast(y=y, h=H)["mean"]))
        out.append(("statsforecast AutoARIMA", lambda y: AutoARIMA(season_length=M).forecast(y=y, h=H)["mean"]))
    except ImportError:
        print("statsforecast not installed: its rows are left out")
    from statsmodels.tsa.holtwinters import ExponentialSmoothing
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    out.append(("statsmodels ExponentialSmoothing", lambda y: ExponentialSmoothing(
        y, trend="add", seasonal="add", seasonal_periods=M).fit().forecast(H)))
    out.append(("statsmodels SARIMAX(1,1,1)(0,1,1,12)", lambda y: SARIMAX(
        y, order=(1, 1, 1), seasonal_order=(0, 1, 1, M)).fit(disp=False).forecast(H)))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=100)
    parser.add_argument("--length", type=int, default=120)
    parser.add_argument("--reference-series", type=int, default=10,
                        help="series given to the (slower) statsforecast and statsmodels references")
    args = parse_args(parser, series=2, length=60, reference_series=1)
    warm = not args.quick  # a quick run is a smoke run: nothing is warmed before timing
    series = simulate(args.series, args.length)
    warnings.simplefilter("ignore")
    print(f"{args.series} series of {args.length} months, {H}-step forecasts")
    print(f"{'method':40s} {'seconds':>9s} {'sMAPE':>7s}")
    for index, name in enumerate(NAMES):
        seconds, score = timed(preset(index), series, args.length, warm)
        bare_seconds, bare_score = timed(bare(BARE[index]), series, args.length, warm)
        print(f"{'preset ' + name:40s} {seconds:9.3f} {score:7.3f}")
        print(f"{'  bare engine model':40s} {bare_seconds:9.3f} {bare_score:7.3f}"
              f"  forecaster overhead {100 * (seconds / bare_seconds - 1):+.1f} %")
    count = min(args.reference_series, len(series))
    print(f"references on the first {count} series (preset times scale by {count / len(series):.2f}):")
    for name, forecast in references(warm):
        seconds, score = timed(forecast, series[:count], args.length, warm)
        print(f"{name:40s} {seconds:9.3f} {score:7.3f}")

    y = series[0]
    f = TessMarForecaster.get_estimators(prediction_horizon=1)[0].fit(y[:args.length].reshape(-1, 1))
    rows = np.tile(y[max(args.length - 50, 0):args.length], 10).reshape(-1, 1)[:500]
    start = time.perf_counter()
    f.predict(rows, prediction_type="sliding_window")
    print(f"sliding window: {len(rows) / (time.perf_counter() - start):,.0f} rows per second")
    blob = pickle.dumps(f)
    start = time.perf_counter()
    restores = 10 if args.quick else 100
    for _ in range(restores):
        pickle.loads(blob)
    print(f"pickle: {len(blob):,} bytes, restore {1e3 * (time.perf_counter() - start) / restores:.3f} ms")


if __name__ == "__main__":
    main()
