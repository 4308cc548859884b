"""Recurrent forecaster of engine series: window preparation, training and forecasting cost, and
holdout accuracy beside statistical peers.

Default size: window preparation over 1 000 000 points with 50-step windows; the forecaster on
a noisy daily-seasonal series of 4 000 points, 48-step windows, 24-step holdout. Columns:
  prepare      `prepare_predictions` (records of numpy views, windows cut in C++) beside numpy's
               `sliding_window_view` plus the list of per-window rows it would take to hand
               over the same records
  epoch        seconds per training epoch of the forecaster's network (one LSTM layer)
  step         seconds per recursive forecast step (`predict_on_batch`)
  MAE          holdout mean absolute error of the recursive forecast beside statsforecast's
               AutoETS (season 24) and the seasonal naive forecast; ratios from one run

    PYTHONPATH=src python bench/bench_recurrent_forecaster.py [--points 1000000] [--window 50]
"""

import argparse
import os
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402
from numpy.lib.stride_tricks import sliding_window_view  # noqa: E402

import quilta_ts_libs.deps.pavi as pavi  # noqa: E402
from quilta_ts_libs.deps.pavi.functions import interpolators  # noqa: E402
from quilta_ts_libs.deps.pavi.ml.training_examples import prepare_predictions  # noqa: E402
from _quick import parse_args  # noqa: E402


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    out = fn(*args, **kwargs)
    return time.perf_counter() - start, out


def bench_prepare(points, window):
    x = np.random.default_rng(0).normal(size=points)
    series = pavi.observations(np.arange(points), x).to_time_series()
    ours, records = timed(prepare_predictions, series, window - 1, 1, (window, window), (0, window - 1))
    complete = sum(1 for _, label, feature in records if len(feature) == window and len(label) == 1)

    def numpy_records():
        windows = sliding_window_view(x, window)[:-1]
        return [(None, x[i + window:i + window + 1], windows[i]) for i in range(len(windows))]

    peer, peer_records = timed(numpy_records)
    assert complete == len(peer_records)
    print(f"prepare  {points:>9} points, {window}-step windows: {ours:8.3f} s  numpy {peer:8.3f} s  "
          f"ratio {ours / peer:6.2f}  ({len(records)} records, {complete} complete)")


def seasonal_series(n, period, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 10 + 3 * np.sin(2 * np.pi * t / period) + np.sin(2 * np.pi * t / 7.3) + 0.3 * rng.normal(size=n)


def bench_forecast(points, window, horizon, units):
    import keras

    from quilta_ts_libs.deps.pavi.ml.dl.config import Config
    from quilta_ts_libs.deps.pavi.ml.dl.RecurrentForecaster import RecurrentForecaster

    keras.utils.set_random_seed(0)
    period = 24
    y = seasonal_series(points + horizon, period, 1)
    train, test = y[:-horizon], y[-horizon:]
    # The network sees values around their mean, as it was built for standardised data.
    mean, sd = train.mean(), train.std()
    series = pavi.observations(np.arange(points), (train - mean) / sd).to_time_series()
    config = Config()
    config.from_json_dict({"layers": [{"type": "LSTM", "units": units}], "prediction_type": "value"})
    forecaster = RecurrentForecaster(1, 1, interpolators.linear(), window, config)
    fit_time, _ = timed(forecaster.fit, series)
    fit_time /= 5  # five epochs
    forecaster.predict(series, 1)  # the network's first call traces its graph
    step_time, forecast = timed(forecaster.predict, series, horizon)
    step_time /= horizon
    ours = np.array([o.value[0] for o in forecast]) * sd + mean
    naive = train[-period:][np.arange(horizon) % period]
    from statsforecast.models import AutoETS

    ets = AutoETS(season_length=period).fit(train).predict(h=horizon)["mean"]
    mae = {name: float(np.mean(np.abs(pred - test))) for name, pred in
           (("recurrent", ours), ("AutoETS", ets), ("seasonal naive", naive))}
    print(f"forecast {points} points, {window}-step windows, LSTM {units}: epoch {fit_time:.3f} s, "
          f"step {step_time * 1e3:.2f} ms")
    print("MAE      " + "  ".join(f"{k} {v:.4f}" for k, v in mae.items())
          + f"  recurrent/AutoETS {mae['recurrent'] / mae['AutoETS']:.2f}"
          + f"  recurrent/seasonal naive {mae['recurrent'] / mae['seasonal naive']:.2f}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=1_000_000, help="points of the window preparation")
    parser.add_argument("--window", type=int, default=50, help="values per window of the preparation")
    parser.add_argument("--series", type=int, default=4000, help="points of the forecast series")
    parser.add_argument("--seq-len", type=int, default=48, help="window of the forecaster")
    parser.add_argument("--horizon", type=int, default=24)
    parser.add_argument("--units", type=int, default=32)
    args = parse_args(parser, argv, points=5_000, series=200, seq_len=12, horizon=4, units=2)
    bench_prepare(args.points, args.window)
    bench_forecast(args.series, args.seq_len, args.horizon, args.units)


if __name__ == "__main__":
    main()
