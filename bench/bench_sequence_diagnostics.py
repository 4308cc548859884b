"""Sequence diagnostics: seasonality test, multi-column lookback recommendation, differencing order.

1. `seasonality_test` on n values at periods 24, 168 and 365 (one autocorrelation of the whole
   series in C++) beside statsmodels' `acf` with nlags = period (plus the same bound) and the
   per-lag numpy loop that computes each autocorrelation on its own.
2. `recommend_lookback_MTS` on tables of 10 value columns, with one worker and with every core
   (the process pool's start-up included, as a caller meets it).
3. `recommend_ndiffs` beside pmdarima's `ndiffs` (KPSS and ADF) on random walks, twice
   integrated walks and seasonal series: time and agreement.

    PYTHONPATH=src python bench/bench_sequence_diagnostics.py [--n 100000] [--rows 10000 100000]
"""

import argparse
import math
import os
import time
import warnings

import numpy as np
from statsmodels.tsa.stattools import acf as sm_acf

from quilta_ts_libs.deps.vorn.utils import sequence_diagnostics as sd
from _quick import parse_args


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    out = fn(*args, **kwargs)
    return out, time.perf_counter() - start


def numpy_loop_test(x, ppy):
    d = x - np.mean(x)
    c0 = np.dot(d, d)
    r = [np.dot(d[k:], d[: len(d) - k]) / c0 for k in range(ppy + 1)]
    s = r[1] ** 2 + sum(v * v for v in r[2:ppy])
    return abs(r[ppy]) > 1.645 * math.sqrt((1 + 2 * s) / len(x))


def statsmodels_test(x, ppy):
    r = sm_acf(x, nlags=ppy, adjusted=False, fft=True)
    s = r[1] ** 2 + np.sum(r[2:ppy] ** 2)
    return abs(r[ppy]) > 1.645 * math.sqrt((1 + 2 * s) / len(x))


def seasonality_rows(n):
    rng = np.random.default_rng(0)
    t = np.arange(n)
    x = np.sin(2 * np.pi * t / 24) + 0.5 * np.sin(2 * np.pi * t / 168) + rng.normal(size=n)
    print(f"seasonality_test, n = {n}")
    for ppy in (24, 168, 365):
        ours, t_ours = timed(sd.seasonality_test, x, ppy)
        sm, t_sm = timed(statsmodels_test, x, ppy)
        loop, t_loop = timed(numpy_loop_test, x, ppy)
        assert bool(ours) == bool(sm) == bool(loop)
        print(f"  ppy {ppy:>3}: ours {t_ours * 1e3:8.2f} ms  statsmodels acf {t_sm * 1e3:8.2f} ms "
              f"(x{t_sm / t_ours:5.1f})  numpy per-lag loop {t_loop * 1e3:9.2f} ms "
              f"(x{t_loop / t_ours:6.1f})  seasonal={bool(ours)}")


def lookback_rows(rows, columns, workers):
    rng = np.random.default_rng(1)
    t = np.arange(rows)
    X = np.column_stack([np.sin(2 * np.pi * t / (6 + 5 * j)) + 0.3 * rng.normal(size=rows)
                         for j in range(columns)])
    print(f"recommend_lookback_MTS, {rows} rows x {columns} columns")
    results = {}
    for n_jobs in (1, workers):
        out, elapsed = timed(sd.recommend_lookback_MTS, X, list(range(columns)), n_jobs=n_jobs)
        results[n_jobs] = ([int(v) for v in out], elapsed)
        print(f"  n_jobs {n_jobs:>2}: {elapsed:8.2f} s  -> {results[n_jobs][0]}")
    assert results[1][0] == results[workers][0]
    print(f"  speed-up with {workers} workers (pool start included): "
          f"x{results[1][1] / results[workers][1]:.2f}")


def ndiffs_rows(n, repeats):
    try:
        from pmdarima.arima import ndiffs
    except ImportError:
        print("recommend_ndiffs: pmdarima not installed, no comparison")
        return
    rng = np.random.default_rng(2)
    kinds = {
        "random walk": lambda: np.cumsum(rng.normal(size=n)),
        "integrated walk": lambda: np.cumsum(np.cumsum(rng.normal(size=n))),
        "seasonal": lambda: np.sin(2 * np.pi * np.arange(n) / 12) + rng.normal(size=n),
    }
    print(f"recommend_ndiffs vs pmdarima ndiffs, n = {n}, {repeats} series per kind")
    for test in ("kpss", "adf"):
        for kind, make in kinds.items():
            agree, t_ours, t_pm, ds = 0, 0.0, 0.0, []
            for _ in range(repeats):
                x = make()
                d_ours, t1 = timed(sd.recommend_ndiffs, x, test_name=test)
                d_pm, t2 = timed(ndiffs, x, test=test, max_d=5)
                agree += d_ours == d_pm
                t_ours, t_pm = t_ours + t1, t_pm + t2
                ds.append(d_ours)
            print(f"  {test:<4} {kind:<16} ours {t_ours:7.3f} s  pmdarima {t_pm:7.3f} s "
                  f"(x{t_pm / t_ours:5.2f})  agreement {agree}/{repeats}  d {sorted(set(ds))}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=100_000, help="length of the seasonality series")
    parser.add_argument("--rows", type=int, nargs="+", default=[10_000, 100_000])
    parser.add_argument("--columns", type=int, default=10)
    parser.add_argument("--ndiffs-n", type=int, default=500)
    parser.add_argument("--repeats", type=int, default=10)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the parallel run (default: every core)")
    args = parse_args(parser, n=2_000, rows=[200], columns=2, ndiffs_n=100, repeats=1, workers=2)
    # statsmodels' notes (p-values beyond the KPSS table, adfuller's result type) are not results
    warnings.simplefilter("ignore")
    seasonality_rows(args.n)
    for rows in args.rows:
        lookback_rows(rows, args.columns, args.workers)
    ndiffs_rows(args.ndiffs_n, args.repeats)


if __name__ == "__main__":
    main()
