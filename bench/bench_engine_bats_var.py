"""BATS beside the tbats package and the vector autoregression beside statsmodels.

BATS: simulated monthly series with trend, season and noise; fit on `--length` points,
12-step forecasts, time and sMAPE on the held-out year (tbats where installed), and the cost of
training on 300 000 points. VAR: order choice by AIC and the fit on 5 series x 10 000 rows,
beside statsmodels' VAR(y).fit(ic="aic"); prints time ratios (theirs / ours).

    PYTHONPATH=src python bench/bench_engine_bats_var.py [--series 20] [--length 120] [--tbats-series 2]
"""

import argparse
import os
import time
import warnings

# One BLAS thread: on shared cores statsmodels' many small least-squares calls slow down by two
# orders of magnitude when BLAS threads contend.
for _name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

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
        level, slope = rng.uniform(20, 100), rng.uniform(-0.1, 0.3)
        amp, phase, noise = rng.uniform(2, 10), rng.uniform(0, 2 * np.pi), rng.uniform(0.5, 3)
        out.append(level + slope * t + amp * np.sin(2 * np.pi * t / M + phase) + noise * rng.standard_normal(t.size))
    return out


def smape(actual, forecast):
    return float(np.mean(200 * np.abs(actual - forecast) / (np.abs(actual) + np.abs(forecast))))


def run_engine(series, length):
    scores = []
    start = time.perf_counter()
    for y in series:
        model = ef.OnlinePredictor(ef.BATSAlgorithm(length, True))
        ef.bulk_train(model, str(list(range(length))), str(y[:length].tolist()))
        fc = np.array([model.forecastAt(length - 1 + h) for h in range(1, H + 1)])
        scores.append(smape(y[length:], fc))
    return time.perf_counter() - start, float(np.mean(scores))


def run_tbats(series, length, structure_given=False):
    """tbats' BATS searching its structure, or (quick runs) told it: Box-Cox, trend and ARMA
    errors off, which takes seconds instead of minutes a series."""
    from tbats import BATS

    options = dict(use_box_cox=True)
    if structure_given:
        options = dict(use_box_cox=False, use_trend=True, use_damped_trend=False, use_arma_errors=False)

    scores = []
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for y in series:
            fitted = BATS(seasonal_periods=[M], n_jobs=1, **options).fit(y[:length])
            scores.append(smape(y[length:], fitted.forecast(steps=H)))
    return time.perf_counter() - start, float(np.mean(scores))


def row(name, result, ours):
    seconds, score = result
    print(f"  {name:34s} {seconds:8.3f} s  sMAPE {score:6.3f}  time ratio {seconds / ours:6.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=20)
    parser.add_argument("--length", type=int, default=120)
    parser.add_argument("--tbats-series", type=int, default=2, help="tbats takes tens of seconds a series")
    args = parse_args(parser, series=2, length=60, tbats_series=1)
    series = simulate(args.series, args.length)
    print(f"BATS: {args.series} series of {args.length} points, 12-step forecasts (ratios: time / ours)")
    ours = run_engine(series, args.length)
    row("engine BATS (Box-Cox allowed)", ours, ours[0])
    try:
        import tbats  # noqa: F401

        few = series[: args.tbats_series]
        mine = run_engine(few, args.length)
        print(f"  on the first {len(few)} series:")
        row("engine BATS", mine, mine[0])
        label = "tbats BATS (structure given)" if args.quick else "tbats BATS (season given)"
        row(label, run_tbats(few, args.length, structure_given=args.quick), mine[0])
    except ImportError:
        print("  tbats not installed")

    y = simulate(1, (3_000 if args.quick else 300_000) - H, seed=3)[0]
    model = ef.OnlinePredictor(ef.BATSAlgorithm(len(y), False))
    start = time.perf_counter()
    ef.bulk_train(model, str(list(range(len(y)))), str(y.tolist()))
    print(f"  engine BATS trained on {len(y)} points (list texts parsed, fit, replay): "
          f"{time.perf_counter() - start:.2f} s")

    rng = np.random.default_rng(4)
    k, n = 5, 500 if args.quick else 10_000
    a = 0.4 * np.eye(k) + 0.05 * rng.standard_normal((k, k))
    rows = np.zeros((n, k))
    for t in range(1, n):
        rows[t] = a @ rows[t - 1] + rng.standard_normal(k)
    print(f"VAR: {k} series x {n} rows, AIC order and least-squares fit, 10-step bounds")
    start = time.perf_counter()
    model = ef.Forecasters.var()
    model.updateMany(rows)
    order = model.getOrder()
    model.forecastBounds(10, 0.95)
    ours = time.perf_counter() - start
    print(f"  {'engine var':34s} {ours:8.3f} s  order {order}")
    from statsmodels.tsa.api import VAR

    start = time.perf_counter()
    res = VAR(rows).fit(ic="aic")
    res.forecast_interval(rows[-res.k_ar:], 10) if res.k_ar else None
    theirs = time.perf_counter() - start
    print(f"  {'statsmodels VAR.fit(ic=aic)':34s} {theirs:8.3f} s  order {res.k_ar}  time ratio {theirs / ours:6.2f}")


if __name__ == "__main__":
    main()
