"""The engine's augmented Dickey-Fuller test with its default lag (the cube root of n - 1) on long
series, beside statsmodels' adfuller (regression="c", autolag=None) where that still fits in
memory. Prints seconds per call and the largest difference of the statistic.

    PYTHONPATH=src python bench/bench_engine_adf.py [--n 1000000] [--peer-n 100000]
"""

import argparse
import time
import warnings

import numpy as np
from statsmodels.tsa.stattools import adfuller

from quilta_ts_libs._native import engine_reduce as er
from _quick import parse_args


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=1_000_000)
    ap.add_argument("--peer-n", type=int, default=100_000)
    args = parse_args(ap, n=20_000, peer_n=10_000)
    rng = np.random.default_rng(0)
    for n in (args.peer_n, args.n):
        x = np.cumsum(rng.normal(size=n))
        lag = int(np.floor((n - 1) ** (1 / 3)))
        ours, got = timed(lambda: er.adf(x))
        line = f"adf n={n:>9} lag={lag:>3}  ours {ours:8.3f} s"
        if n <= args.peer_n:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                theirs, ref = timed(lambda: adfuller(x, maxlag=lag, regression="c", autolag=None))
            line += f"   statsmodels {theirs:8.3f} s   ratio {ours / theirs:6.3f}"
            line += f"   |statistic diff| {abs(got['statistic'] - ref[0]):.2e}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
