"""Forecaster (Flatten + Ridge) against sktime's make_reduction (multioutput strategy, Ridge).

Both learn one Ridge from lookback windows to the whole horizon at once and forecast the horizon
after the series. Timed: fit plus forecast for horizons 1, 12 and 48 on series of 1e4 to 1e6
rows, and sliding predictions (one horizon per window of new rows): the Forecaster predicts all
windows in one call; sktime updates its cutoff one row at a time and predicts, which is its way
of forecasting from every window without refitting. The forecasts of the two are compared.

    PYTHONPATH=src python bench/bench_forecaster_pipeline.py [--sizes 10000 100000 1000000]
        [--horizons 1 12 48] [--lookback 24] [--new 2000] [--peer-windows 200]
"""

import argparse
import time
import warnings

import numpy as np
from sklearn.linear_model import Ridge

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster
from _quick import parse_args


def seasonal(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=np.float64)
    return np.sin(2 * np.pi * t / 24) + 0.5 * np.sin(2 * np.pi * t / 168) + 0.1 * rng.normal(size=n)


def ours(lookback, horizon):
    return Forecaster([("flatten", Flatten()), ("ridge", Ridge(alpha=1.0))], feature_columns=[0],
                      target_columns=[0], lookback_win=lookback, pred_win=horizon,
                      store_lookback_history=True)


def peer(lookback):
    from sktime.forecasting.compose import make_reduction

    return make_reduction(Ridge(alpha=1.0), window_length=lookback, strategy="multioutput")


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--horizons", type=int, nargs="+", default=[1, 12, 48])
    parser.add_argument("--lookback", type=int, default=24)
    parser.add_argument("--new", type=int, default=2000)
    parser.add_argument("--peer-windows", type=int, default=200)
    args = parse_args(parser, sizes=[2_000], horizons=[1, 12], new=50, peer_windows=5)
    try:
        import pandas as pd

        peer(args.lookback)
    except ImportError:
        pd = None
        print("sktime is not installed (pip install .[bench]); no peer to compare")

    print(f"fit + forecast, Flatten + Ridge, lookback {args.lookback}")
    print(f"{'rows':>9} {'horizon':>7} {'quilta s':>9} {'sktime s':>9} {'ratio':>6} "
          f"{'max |diff|':>10}")
    for n in args.sizes:
        y = seasonal(n)
        for h in args.horizons:
            ours_fc, ours_time = timed(lambda: ours(args.lookback, h).fit(y[:, None]).predict())
            line = f"{n:>9} {h:>7} {ours_time:>9.3f}"
            if pd is not None:
                series = pd.Series(y)
                fh = np.arange(1, h + 1)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    theirs, theirs_time = timed(
                        lambda: peer(args.lookback).fit(series, fh=fh).predict())
                diff = np.max(np.abs(ours_fc.ravel() - np.asarray(theirs)))
                line += f" {theirs_time:>9.3f} {theirs_time / ours_time:>6.1f} {diff:>10.2e}"
            print(line, flush=True)

    n_train = min(args.sizes)
    y = seasonal(n_train + args.new)
    train, new = y[:n_train], y[n_train:]
    h = 12
    f = ours(args.lookback, h).fit(train[:, None])
    sliding, ours_time = timed(lambda: f.predict(new[:, None], prediction_type="sliding"))
    rate = sliding.shape[0] / ours_time
    print(f"sliding predictions, horizon {h}, {n_train} training rows, {sliding.shape[0]} windows")
    print(f"  quilta Forecaster : {rate:12.0f} windows/s")
    if pd is None:
        return
    series = pd.Series(train)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = peer(args.lookback).fit(series, fh=np.arange(1, h + 1))
        count = min(args.peer_windows, sliding.shape[0])
        start = time.perf_counter()
        theirs = []
        for i in range(count):
            # The forecast after row i of the new rows: the window that ends there.
            model.update(pd.Series(new[i:i + 1], index=[n_train + i]), update_params=False)
            theirs.append(np.asarray(model.predict()))
        theirs_time = time.perf_counter() - start
    peer_rate = count / theirs_time
    diff = np.max(np.abs(sliding[1:count + 1] - np.array(theirs)))
    print(f"  sktime reduction  : {peer_rate:12.0f} windows/s  (first {count} windows, "
          f"max |diff| {diff:.2e})")
    print(f"  ratio (quilta / sktime windows per second): {rate / peer_rate:8.1f}")


if __name__ == "__main__":
    main()
