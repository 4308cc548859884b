"""Test-driven stationarizer: fit (ADF, KPSS and the joint correction per column) and transform.

Times `DataStationarizer` on a random walk and a trend-stationary column at 1e3 to 1e5
training rows: `fit_transform` (nearly all of it statsmodels' `adfuller` with its automatic
lag search, which grows steeply with the length), and `transform` of 100 new rows (which reprocesses the
whole training history). Beside it, when sktime is installed, sktime's `Differencer` and
`Detrender` (linear trend) doing the fixed operation on the same columns, without any test.

    PYTHONPATH=src python bench/bench_stationarizer.py [--sizes 1000 10000 100000]
"""

import argparse
import time

import numpy as np
import pandas as pd

from quilta_ts_libs.deps.vorn.preprocessing.transformer import DataStationarizer
from _quick import parse_args


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    out = fn(*args, **kwargs)
    return out, time.perf_counter() - start


def series(n, seed=0):
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.normal(size=n + 100))
    trend = 0.01 * np.arange(n + 100) + rng.normal(size=n + 100)
    return np.column_stack([walk, trend])


def sktime_row(X):
    try:
        from sktime.transformations.series.detrend import Detrender
        from sktime.transformations.series.difference import Differencer
    except ImportError:
        return "sktime not installed"
    walk, trend = pd.Series(X[:, 0]), pd.Series(X[:, 1])
    _, t_diff = timed(lambda: Differencer(lags=1).fit_transform(walk))
    _, t_detr = timed(lambda: Detrender().fit_transform(trend))
    return f"sktime Differencer {t_diff:8.3f} s  Detrender {t_detr:8.3f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    args = parse_args(parser, sizes=[1000])
    for n in args.sizes:
        data = series(n)
        train, new = data[:n], data[n:]
        est = DataStationarizer(feature_columns=[0], target_columns=[1])
        _, t_fit_tr = timed(est.fit_transform, train, None)
        out, t_tr = timed(est.transform, new)
        assert out.shape == new.shape
        print(
            f"n={n:>7}  decisions {est.clm_decisions_}  "
            f"fit_transform {t_fit_tr:8.3f} s  transform(100 rows) {t_tr:8.4f} s"
        )
        print(f"           {sktime_row(train)}")


if __name__ == "__main__":
    main()
