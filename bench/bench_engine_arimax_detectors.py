"""Exogenous-input algorithms beside statsmodels' SARIMAX(exog), and anomaly-detector throughput.

Fits the engine's ARIMAX (orders searched by AICc) and statsmodels' SARIMAX(exog) at the order
the engine chose on simulated regressions with AR errors; prints the time ratio and the
log-likelihoods. Then feeds the bounded, nearest-window and residual detectors values one call
at a time (each call crosses into Python) and in one batch call, and prints values per second.

    PYTHONPATH=src python bench/bench_engine_arimax_detectors.py [--series 5] [--length 400]
"""

import argparse
import time
import warnings

import numpy as np

from quilta_ts_libs.deps.pavi import forecasters
from _quick import parse_args


def simulate(length, seed):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(length, 2))
    e = np.zeros(length)
    for t in range(1, length):
        e[t] = 0.6 * e[t - 1] + rng.normal()
    return 1.0 + X @ np.array([2.0, -1.0]) + e, X


def bench_arimax(count, length):
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    engine_time = ref_time = 0.0
    gaps = []
    for seed in range(count):
        y, X = simulate(length, seed)
        start = time.perf_counter()
        learner = forecasters.arimax(disable_difference=True)
        learner.update_model(y.tolist(), X.tolist())
        engine_time += time.perf_counter() - start
        s = learner._j_algorithm.summary()
        order = (int(s["p"][0]), 0, int(s["q"][0]))
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            llf = SARIMAX(y, exog=np.column_stack([np.ones(length), X]), order=order).fit(disp=False).llf
        ref_time += time.perf_counter() - start
        gaps.append(s["loglik"][0] - llf)
    print(f"ARIMAX search (9 orders) {engine_time:.3f} s vs SARIMAX at the chosen order {ref_time:.3f} s "
          f"(ratio {engine_time / ref_time:.2f}); engine log-likelihood minus SARIMAX's: "
          f"min {min(gaps):.2e}, max {max(gaps):.2e}")


def _detectors():
    def trained():
        model = forecasters.arima(d=0, p_max=1, q_max=0, min_training_data=100)
        y = np.random.default_rng(0).normal(size=300)
        model.update_model(list(range(300)), y.tolist())
        return model

    def knn():
        return forecasters.windowed_knn_anomaly_detector(0.99, 3, 20, 1, 8, 1000)

    return {
        "bounded": lambda: forecasters.updatable_anomaly_detector(trained(), 0.95),
        "nearest-window": knn,
        "residual": lambda: forecasters.windowed_residual_anomaly_detector(1, 8, None, trained(), knn()),
    }


def bench_detectors(n):
    rng = np.random.default_rng(1)
    t = np.arange(300, 300 + n)
    y = rng.normal(size=n)
    for name, make in _detectors().items():
        det = make()
        start = time.perf_counter()
        for a, b in zip(t.tolist(), y.tolist()):
            det.is_anomaly(a, b)
        one = time.perf_counter() - start
        det = make()
        start = time.perf_counter()
        det.is_anomaly_many(t, y)
        batch = time.perf_counter() - start
        print(f"{name:15s} per call {n / one:12.0f} values/s   batch {n / batch:12.0f} values/s   "
              f"(batch/per-call speed {one / batch:.1f}x)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=5)
    parser.add_argument("--length", type=int, default=400)
    parser.add_argument("--values", type=int, default=20000)
    args = parse_args(parser, series=1, length=200, values=1000)
    bench_arimax(args.series, args.length)
    bench_detectors(args.values)


if __name__ == "__main__":
    main()
