"""ARIMA fitted on series with values missing at random, beside the same series complete.

Fits the engine's automatic ARIMA (`forecasters.arima()`, one `update_model` call on the whole
history) and `TessMarForecaster(algorithm="arima")` on simulated monthly series with trend,
season and unit noise, of 500, 2 000 and 5 000 values, complete and with 1, 5, 10 and 20 % of
the values missing at random (the last one observed). The missing values stay unobserved in
the fit. Prints the fit time and its ratio to the complete series' (goal for the engine's
model: at most 2), and the mean absolute error of the next 24 values against the noiseless truth.
TessMarForecaster is timed beside it: on complete positive values it fits their logarithms, which
it does not where values are missing, so its two fits are not the same work.

    PYTHONPATH=src python bench/bench_arima_gaps.py [--lengths 500 2000 5000] [--seeds 5] [--quick]
"""

import argparse
import time
import warnings

import numpy as np

from quilta_ts_libs.deps.pavi import forecasters
from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster
from _quick import parse_args

H = 24
SHARES = (0.0, 0.01, 0.05, 0.10, 0.20)


def simulate(n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n + H)
    truth = 100 + 0.2 * t + 10 * np.sin(2 * np.pi * t / 12)
    return truth, truth[:n] + rng.standard_normal(n)


def with_gaps(y, share, seed):
    y = y.copy()
    if share > 0:
        rng = np.random.default_rng(1000 + seed)
        y[rng.choice(y.size - 1, int(round(share * y.size)), replace=False)] = np.nan
    return y


def engine_fit(history):
    model = forecasters.arima()
    start = time.perf_counter()
    model.update_model(list(range(history.size)), [float(v) for v in history])
    seconds = time.perf_counter() - start
    return seconds, np.asarray(model.forecast_at_many(np.arange(history.size, history.size + H)), dtype=float)


def tessmar_fit(history):
    forecaster = TessMarForecaster(algorithm="arima", prediction_horizon=H)
    start = time.perf_counter()
    forecaster.fit(history.reshape(-1, 1))
    seconds = time.perf_counter() - start
    return seconds, np.asarray(forecaster.predict(), dtype=float).ravel()[-H:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lengths", type=int, nargs="+", default=[500, 2000, 5000])
    parser.add_argument("--seeds", type=int, default=5)
    args = parse_args(parser, lengths=[500], seeds=1)
    shares = SHARES[:3] if args.quick else SHARES
    warnings.simplefilter("ignore")
    engine_fit(simulate(200, 99)[1])  # first use: imports, allocations
    print(f"{'road':8s} {'values':>6s} {'missing':>7s} {'fit s':>7s} {'ratio':>6s} {'MAE':>6s}")
    worst = 0.0
    for name, fit in (("engine", engine_fit), ("tessmar", tessmar_fit)):
        for n in args.lengths:
            complete = None
            for share in shares:
                seconds, errors = [], []
                for seed in range(args.seeds):
                    truth, y = simulate(n, seed)
                    s, forecast = fit(with_gaps(y, share, seed))
                    seconds.append(s)
                    errors.append(float(np.mean(np.abs(forecast - truth[n:]))))
                mean_s = float(np.mean(seconds))
                complete = mean_s if share == 0 else complete
                ratio = mean_s / complete
                if share > 0 and name == "engine":
                    worst = max(worst, ratio)
                print(f"{name:8s} {n:6d} {share:7.0%} {mean_s:7.3f} {ratio:6.2f} {np.mean(errors):6.2f}", flush=True)
    print(f"goal: engine fits with missing values within 2x of the complete series' time: worst ratio {worst:.2f}, "
          f"{'met' if worst <= 2.0 else 'NOT met'}")


if __name__ == "__main__":
    main()
