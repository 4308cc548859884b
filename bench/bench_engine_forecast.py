"""Online forecasting models of the engine beside statsforecast and statsmodels.

Fits Holt-Winters, automatic ARIMA and the automatic selection on simulated monthly series with
trend and season and forecasts 12 steps; prints time ratios and sMAPE on the held-out year
against the goals (selection at most a tenth of AutoARIMA's time, Holt-Winters at most a
twentieth of AutoETS's, both at sMAPE no worse). Then the costs in the horizon and the error
history (forecast_at far ahead, an ARIMA update with a long error horizon, the largest error
horizon, the state of a long-horizon model), one online update, and pickle round trips.

    PYTHONPATH=src python bench/bench_engine_forecast.py [--series 1000] [--length 120] [--quick]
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
    times = np.arange(length)
    ahead = np.arange(length, length + H, dtype=np.float64)
    for y in series:
        model = ef.OnlinePredictor(make(length))
        ef.update_many(model, times, y[:length])
        fc = ef.forecast_at_many(model, ahead)
        scores.append(smape(y[length:], fc))
    return time.perf_counter() - start, float(np.mean(scores))


def run_statsforecast(model_cls, kwargs, series, length, warm=True):
    if warm:  # compile once
        model_cls(**kwargs).forecast(y=series[0][:length], h=H)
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


def selection(length):
    return ef.RegularDynamicSelectionAlgorithm(1, length)


def goal(name, ours, reference, ratio):
    seconds, score = ours
    ref_seconds, ref_score = reference
    met = seconds * ratio <= ref_seconds and score <= ref_score
    print(f"  goal {name}: time {seconds / ref_seconds:.3f} of the reference (at most 1/{ratio}), sMAPE "
          f"{score:.3f} against {ref_score:.3f}: {'met' if met else 'NOT met'}")


def timed(call, reps=1):
    start = time.perf_counter()
    for _ in range(reps):
        out = call()
    return (time.perf_counter() - start) / reps, out


def horizon_costs(quick):
    """forecast_at far ahead (one pass over the horizon), an ARIMA update with a long error
    horizon, the largest error horizon, and the state size of a long-horizon Holt-Winters."""
    y = simulate(1, 400, seed=3)[0]
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 300, 1, 1, 1, 1, 1))
    ef.update_many(model, np.arange(300), y[:300])
    for h in (4000, 16000):
        per, _ = timed(lambda: model.forecastAt(299.0 + h), reps=20)
        print(f"forecast_at {h:6d} steps ahead, ARIMA(1,1,1): {per * 1e3:8.3f} ms (was 330 / 4100 ms)")
    for H in (200, 1000):
        m = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(H, True, False, 300, 1, 1, 1, 1, 1))
        ef.update_many(m, np.arange(300), y[:300])
        start = time.perf_counter()
        for t in range(300, 400):
            m.updateModel(ef.TimeUnits.Undefined, t, float(y[t]))
        per = (time.perf_counter() - start) / 100
        print(f"ARIMA update with error horizon {H:5d}: {per * 1e3:8.3f} ms per update (H 200 was 27 ms)")
    E = 2000 if quick else 10000
    seconds, auto = timed(lambda: ef.OnlinePredictor(ef.RegularDynamicSelectionAlgorithm(E, 24)))
    print(f"selection with error horizon {E}: built in {seconds * 1e3:.1f} ms (E 10000 was 45 s, 19.9 GB)")
    z = simulate(1, 300, seed=4)[0][:300]
    seconds, _ = timed(lambda: ef.update_many(auto, np.arange(300), z))
    print(f"  trained on 300 points in {seconds:.2f} s; state text {len(ef.serialize_model(auto)) / 1e6:.1f} MB")
    hw_long = ef.OnlinePredictor(
        ef.HWSAlgorithmBuilder().setSamplesPerSeason(M).setErrorHorizonLength(1000).build()
    )
    ef.update_many(hw_long, np.arange(300), z)
    print(f"Holt-Winters with error horizon 1000: pickle {len(pickle.dumps(hw_long)) / 1e6:.2f} MB (was 21 MB)")


def arimax_updates(quick):
    """ARIMAX updates one value at a time: the fit is extended between refits (a refit once the
    history grows by an eighth), against a full fit of the same history (the former cost of
    every update)."""
    from quilta_ts_libs.deps.pavi import forecasters

    n, extra = (200, 20) if quick else (500, 60)
    rng = np.random.default_rng(7)
    X = rng.normal(size=(n + extra, 2))
    e = np.zeros(n + extra)
    for t in range(1, n + extra):
        e[t] = 0.6 * e[t - 1] + rng.normal()
    y = 1.0 + X @ np.array([2.0, -1.0]) + e
    learner = forecasters.arimax(disable_difference=True)
    learner.update_model(y[:n].tolist(), X[:n].tolist())
    start = time.perf_counter()
    for t in range(n, n + extra):
        learner.update_model([float(y[t])], [X[t].tolist()])
    per = (time.perf_counter() - start) / extra
    full, _ = timed(lambda: forecasters.arimax(disable_difference=True).update_model(
        y[:n + extra].tolist(), X[:n + extra].tolist()))
    print(f"ARIMAX update on {n} values: {per * 1e3:.3f} ms per value (one refit every {n // 8}); "
          f"a full fit takes {full * 1e3:.1f} ms (the former cost of every update)")


def row(name, result, reference):
    seconds, score = result
    print(f"  {name:34s} {seconds:8.3f} s  sMAPE {score:6.3f}  time ratio {seconds / reference:6.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--length", type=int, default=120)
    parser.add_argument("--quick", action="store_true", help="one series, smaller horizons, nothing warmed")
    args = parse_args(parser, series=1, length=48)
    warm = not args.quick  # a quick run is a smoke run: nothing is warmed before timing
    series = simulate(args.series, args.length)
    print(f"{args.series} series of {args.length} points, 12-step forecasts (ratios: time / ours)")

    ours = run_engine(hw, series, args.length)
    print("Holt-Winters")
    row("engine hws (additive)", ours, ours[0])
    try:
        from statsforecast.models import AutoARIMA, AutoETS

        ets = run_statsforecast(AutoETS, {"season_length": M}, series, args.length, warm)
        row("statsforecast AutoETS", ets, ours[0])
    except ImportError:
        AutoARIMA = None
        print("  statsforecast not installed")
    row("statsmodels ExponentialSmoothing", run_statsmodels_hw(series, args.length), ours[0])

    if AutoARIMA is not None:
        goal("Holt-Winters beside AutoETS", ours, ets, 20)

    ours = run_engine(arima, series, args.length)
    print("Automatic ARIMA (non-seasonal orders, stepwise AICc)")
    row("engine arima", ours, ours[0])
    if AutoARIMA is not None:
        row("statsforecast AutoARIMA (m = 1)", run_statsforecast(AutoARIMA, {"season_length": 1}, series, args.length, warm),
            ours[0])

    ours = run_engine(selection, series, args.length)
    print("Automatic selection (drift, naive, SES, damped Holt, Holt-Winters, ARIMA)")
    row("engine selection", ours, ours[0])
    if AutoARIMA is not None:
        auto = run_statsforecast(AutoARIMA, {"season_length": M}, series, args.length, warm)
        row("statsforecast AutoARIMA (m = 12)", auto, ours[0])
        goal("selection beside AutoARIMA", ours, auto, 10)

    horizon_costs(args.quick)

    # Online update cost and the pickle round trip of a 300-point ARIMA model.
    y = simulate(1, 300, seed=1)[0]
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 300))
    ef.bulk_train(model, str(list(range(300))), str(y[:300].tolist()))
    payload = pickle.dumps(model)
    reps = 200 if args.quick else 20000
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
    reps = 50 if args.quick else 5000
    start = time.perf_counter()
    for _ in range(reps):
        pickle.loads(pickle.dumps(wrapped))
    per = (time.perf_counter() - start) / reps
    print(f"pickle round trip of the host OnlinePredictor wrapper: {per * 1e6:.1f} us (was 100, then 43 us; goal 20 us)")
    arimax_updates(args.quick)
    updates = 200 if args.quick else 20000
    for name, make in (("hws", lambda: hw(120)), ("arima", lambda: arima(120))):
        model = ef.OnlinePredictor(make())
        z = simulate(1, 120 + updates, seed=2)[0]
        ef.bulk_train(model, str(list(range(120))), str(z[:120].tolist()))
        start = time.perf_counter()
        for t in range(120, 120 + updates):
            model.updateModel(ef.TimeUnits.Undefined, t, float(z[t]))
        per = (time.perf_counter() - start) / updates
        print(f"online update, {name}: {per * 1e6:.2f} us per point (Python call included)")


if __name__ == "__main__":
    main()
