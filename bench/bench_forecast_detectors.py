"""Forecast-interval anomaly detectors beside statsforecast's AutoETS and AutoARIMA intervals.

For each training length, simulates a seasonal series (period 24) followed by two seasons of test
values with injected spikes, then:
- fits `PointwiseBoundedForecastingDetector` (Holt-Winters and automatic selection, one target)
  and times the fit per target and `predict` per test row;
- fits `WindowedResidualAnomalyDetector` (Holt-Winters) and times it the same way;
- fits statsforecast's AutoETS and AutoARIMA (season 24) and uses their 95 % forecast intervals
  over the test stretch as breach detectors.
Prints time, coverage of the clean test values by the 95 % bounds and F1 on the spikes, and the
time ratios against AutoETS, all from one run.

    PYTHONPATH=src python bench/bench_forecast_detectors.py [--sizes 1000 10000 100000] [--arima-max 1000]
"""

import argparse
import time
import warnings

import numpy as np
from sklearn.metrics import f1_score

from quilta_ts_libs.anomaly_detection.estimators.tessmar.interval_breach_detector import (
    PointwiseBoundedForecastingDetector,
)
from quilta_ts_libs.anomaly_detection.estimators.tessmar.sliding_error_detector import (
    WindowedResidualAnomalyDetector,
)
from _quick import parse_args

PERIOD = 24
HORIZON = 2 * PERIOD


def simulate(n_train, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n_train + HORIZON)
    y = 20 + 4 * np.sin(2 * np.pi * t / PERIOD) + 1.5 * np.cos(4 * np.pi * t / PERIOD) + rng.normal(0, 0.5, len(t))
    test = y[n_train:].copy()
    spikes = rng.choice(np.arange(2, HORIZON - 2, 6), size=5, replace=False)
    test[spikes] += 6.0 * rng.choice([-1.0, 1.0], size=len(spikes))
    mask = np.zeros(HORIZON, dtype=bool)
    mask[spikes] = True
    return y[:n_train], test, mask


def report(name, n, fit_s, row_s, lo, hi, test, mask, flagged):
    clean = ~mask
    coverage = np.mean((test[clean] >= lo[clean]) & (test[clean] <= hi[clean])) if lo is not None else float("nan")
    print(f"{name:<28} n={n:>7} fit {fit_s * 1e3:9.1f} ms  per row {row_s * 1e6:9.1f} us  "
          f"coverage {coverage:5.3f}  F1 {f1_score(mask, flagged):5.3f}")
    return fit_s


def run_detector(name, det, train, test, mask, with_bounds):
    start = time.perf_counter()
    det.fit(train.reshape(-1, 1))
    fit_s = time.perf_counter() - start
    start = time.perf_counter()
    labels = det.predict(test.reshape(-1, 1)).ravel()
    row_s = (time.perf_counter() - start) / len(test)
    lo = hi = None
    if with_bounds:
        bounds = det.anomaly_score(test.reshape(-1, 1))[:, 0, :]
        lo, hi = bounds[:, 0], bounds[:, 1]
    return report(name, len(train), fit_s, row_s, lo, hi, test, mask, labels == -1)


def run_statsforecast(name, model, train, test, mask):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter()
        model.fit(train)
        fit_s = time.perf_counter() - start
        start = time.perf_counter()
        out = model.predict(h=HORIZON, level=[95])
        lo, hi = np.asarray(out["lo-95"]), np.asarray(out["hi-95"])
        flagged = (test < lo) | (test > hi)
        row_s = (time.perf_counter() - start) / HORIZON
    return report(name, len(train), fit_s, row_s, lo, hi, test, mask, flagged)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--arima-max", type=int, default=1000, help="longest series given to AutoARIMA (slow)")
    args = parse_args(parser, sizes=[60], arima_max=60)
    try:
        from statsforecast.models import AutoARIMA, AutoETS
    except ImportError:
        AutoARIMA = AutoETS = None
        print("statsforecast is not installed: the engine detectors run alone")
    for n in args.sizes:
        train, test, mask = simulate(n)
        times = {}
        times["hw"] = run_detector("interval breach, hw", PointwiseBoundedForecastingDetector(), train, test, mask, True)
        times["auto"] = run_detector(
            "interval breach, auto", PointwiseBoundedForecastingDetector(algorithm="autoforecaster"),
            train, test, mask, True,
        )
        times["windowed"] = run_detector(
            "windowed residual, hw", WindowedResidualAnomalyDetector(confidence_interval=0.99), train, test, mask, False
        )
        if AutoETS is not None:
            ets = run_statsforecast("statsforecast AutoETS", AutoETS(season_length=PERIOD), train, test, mask)
            if n <= args.arima_max:
                run_statsforecast("statsforecast AutoARIMA", AutoARIMA(season_length=PERIOD), train, test, mask)
            print("  fit time ratio to AutoETS: " + ", ".join(f"{k} {v / ets:.2f}" for k, v in times.items()))


if __name__ == "__main__":
    main()
