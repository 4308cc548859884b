"""Seasonal ARIMA baseline ("sliding" forecasts) against statsforecast's ARIMA, same orders.

Both fit an ARMA(2, 1) with a constant once on the training rows and then forecast
--horizon steps after every window of the new rows without re-estimating: SARIMAModel by
extending its fitted statsmodels results row by row, statsforecast by applying its fitted
model to the series up to each window (``forward``). Reported: forecasts per second and the
mean absolute error of each against the new rows.

    PYTHONPATH=src python bench/bench_baselines.py [--train 2000] [--new 500] [--horizon 3]
"""

import argparse
import time
import warnings

import numpy as np

from quilta_ts_libs.deps.vorn.time_series.models.sarima import SARIMAModel
from _quick import parse_args


def arma_series(n, seed=0):
    rng = np.random.RandomState(seed)
    e = rng.normal(size=n + 100)
    y = np.zeros(n + 100)
    for i in range(2, n + 100):
        y[i] = 0.5 * y[i - 1] + 0.2 * y[i - 2] + e[i] + 0.3 * e[i - 1]
    return 20.0 + y[100:]


def windows_mae(forecasts, new, horizon):
    truth = np.array([new[i:i + horizon] for i in range(len(new) - horizon + 1)])
    return float(np.mean(np.abs(np.asarray(forecasts) - truth)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--train", type=int, default=2000)
    parser.add_argument("--new", type=int, default=500)
    parser.add_argument("--horizon", type=int, default=3)
    args = parse_args(parser, train=200, new=20)
    y = arma_series(args.train + args.new)
    train, new = y[: args.train], y[args.train:]
    n_windows = args.new - args.horizon + 1

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = SARIMAModel(pred_win=args.horizon).fit(train[:, None])
        start = time.perf_counter()
        ours = model.predict(new[:, None], "sliding")
        ours_time = time.perf_counter() - start
    assert ours.shape == (n_windows, args.horizon)
    print(f"SARIMA sliding forecasts, ARMA(2, 1) + constant, {args.train} training rows, "
          f"{n_windows} windows of {args.horizon} steps")
    print(f"  quilta SARIMAModel : {n_windows / ours_time:9.1f} forecasts/s  "
          f"MAE {windows_mae(ours, new, args.horizon):.4f}")
    try:
        from statsforecast.models import ARIMA
    except ImportError:
        print("  statsforecast is not installed (pip install .[bench]); no peer to compare")
        return
    peer = ARIMA(order=(2, 0, 1), include_mean=True).fit(train)
    start = time.perf_counter()
    theirs = [peer.forward(y[: args.train + i], h=args.horizon)["mean"] for i in range(n_windows)]
    theirs_time = time.perf_counter() - start
    print(f"  statsforecast ARIMA: {n_windows / theirs_time:9.1f} forecasts/s  "
          f"MAE {windows_mae(theirs, new, args.horizon):.4f}")
    print(f"  ratio (quilta / statsforecast forecasts per second): "
          f"{theirs_time / ours_time:6.2f}")


if __name__ == "__main__":
    main()
