"""Online forecasting models of the engine beside statsforecast and statsmodels.

Fits Holt-Winters and automatic ARIMA on simulated monthly series with trend and season and
forecasts 12 steps; prints time ratios and sMAPE on the held-out year. Also prints the cost of
one online update and of a pickle round trip of a 300-point ARIMA model.

    PYTHONPATH=src python bench/bench_engine_forecast.py [--series 1000] [--length 120]
"""

import argparse
import pickle
import time
import warnings

import numpy as np

from quilta_ts_libs._native import engine_forecast as ef
from _quick import parse_args

H = 12
M = 12


def simulate(count, length, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(length + H)
    out = []
    for _ in range(count):
        level = rng.uniform(20, 100)
        slope = rng.uniform(-0.1, 0.3)
        amp = rng.uniform(2, 10)
        phase = rng.uniform(0, 2 * np.pi)
        noise = rng.uniform(0.5, 3)
        out.append(level + slope * t + amp * np.sin(2 * np.pi * t / M + phase) + noise * rng.standard_normal(t.size))
    return out


def smape(actual, forecast):
    return float(np.mean(200 * np.abs(actual - forecast) / (np.abs(actual) + np.abs(forecast))))


def run_engine(make, series, length):
    scores = []
    start = time.perf_counter()
    for y in series:
        model = ef.OnlinePredictor(make(length))
        ef.bulk_train(model, str(list(range(length))), str(y[:length].tolist()))
        fc = np.array([model.forecastAt(length - 1 + h) for h in range(1, H + 1)])
        scores.append(smape(y[length:], fc))
    return time.perf_counter() - start, float(np.mean(scores))


def run_statsforecast(model_cls, kwargs, series, length):
    model_cls(**kwargs).forecast(y=series[0][:length], h=H)  # compile once
    scores = []
    start = time.perf_counter()
    for y in series:
        fc = model_cls(**kwargs).forecast(y=y[:length], h=H)["mean"]
        scores.append(smape(y[length:], fc))
    return time.perf_counter() - start, float(np.mean(scores))


def run_statsmodels_hw(series, length):
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    scores = []
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for y in series:
            res = ExponentialSmoothing(y[:length], trend="add", seasonal="add", seasonal_periods=M).fit()
            scores.append(smape(y[length:], res.forecast(H)))
    return time.perf_counter() - start, float(np.mean(scores))


def hw(length):
    return ef.HWSAlgorithmBuilder().setSamplesPerSeason(M).setTrainingSeasonCount(length // M).build()


def arima(length):
    return ef.RegularARIMAAlgorithm(1, True, False, length)


def row(name, result, reference):
    seconds, score = result
    print(f"  {name:34s} {seconds:8.3f} s  sMAPE {score:6.3f}  time ratio {seconds / reference:6.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--length", type=int, default=120)
    args = parse_args(parser, series=5)
    series = simulate(args.series, args.length)
    print(f"{args.series} series of {args.length} points, 12-step forecasts (ratios: time / ours)")

    ours = run_engine(hw, series, args.length)
    print("Holt-Winters")
    row("engine hws (additive)", ours, ours[0])
    try:
        from statsforecast.models import AutoARIMA, AutoETS

        row("statsforecast AutoETS", run_statsforecast(AutoETS, {"season_length": M}, series, args.length), ours[0])
    except ImportError:
        AutoARIMA = None
        print("  statsforecast not installed")
    row("statsmodels ExponentialSmoothing", run_statsmodels_hw(series, args.length), ours[0])

    ours = run_engine(arima, series, args.length)
    print("Automatic ARIMA (non-seasonal orders, stepwise AICc)")
    row("engine arima", ours, ours[0])
    if AutoARIMA is not None:
        row("statsforecast AutoARIMA (m = 1)", run_statsforecast(AutoARIMA, {"season_length": 1}, series, args.length),
            ours[0])

    # Online update cost and the pickle round trip of a 300-point ARIMA model.
    y = simulate(1, 300, seed=1)[0]
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 300))
    ef.bulk_train(model, str(list(range(300))), str(y[:300].tolist()))
    payload = pickle.dumps(model)
    reps = 20000
    start = time.perf_counter()
    for _ in range(reps):
        pickle.loads(pickle.dumps(model))
    per = (time.perf_counter() - start) / reps
    print(f"pickle round trip of a 300-point ARIMA engine model: {per * 1e6:.1f} us ({len(payload)} bytes)")
    start = time.perf_counter()
    for _ in range(reps):
        ef.deserialize_model(ef.serialize_model(model))
    per = (time.perf_counter() - start) / reps
    print(f"state text write and read of the same model: {per * 1e6:.1f} us (goal < 20 us)")
    from quilta_ts_libs.deps.pavi import forecasters

    wrapped = forecasters.arima(1, True, False, 300)
    wrapped.update_model(list(range(300)), y[:300].tolist())
    reps = 5000
    start = time.perf_counter()
    for _ in range(reps):
        pickle.loads(pickle.dumps(wrapped))
    per = (time.perf_counter() - start) / reps
    print(f"pickle round trip of the host OnlinePredictor (state text plus engine path walks): {per * 1e6:.1f} us")
    for name, make in (("hws", lambda: hw(120)), ("arima", lambda: arima(120))):
        model = ef.OnlinePredictor(make())
        z = simulate(1, 120 + 20000, seed=2)[0]
        ef.bulk_train(model, str(list(range(120))), str(z[:120].tolist()))
        start = time.perf_counter()
        for t in range(120, 120 + 20000):
            model.updateModel(ef.TimeUnits.Undefined, t, float(z[t]))
        per = (time.perf_counter() - start) / 20000
        print(f"online update, {name}: {per * 1e6:.2f} us per point (Python call included)")


if __name__ == "__main__":
    main()
