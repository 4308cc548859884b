"""Wrapped-estimator transformer blocks beside their wrapped transformers.

On N rows (default 1 000 000) of one series with a timestamp and two value columns:
* block `fit` plus `transform` of the data-model `MultiTimeSeries` (conversion to an array and
  column mapping around each call) beside the wrapped transformer's `fit` plus `transform` of
  the bare array: the conversion overhead, for `TSMinMaxScaler`, `Log` and `Flatten`;
* block `save` plus `load` (module directory, "config.yml", the pickled transformer) beside
  `joblib.dump` plus `joblib.load` of the wrapped transformer.

Each timing is the best of R repeats (default 3); ratios are taken within one run.
Usage: python bench/bench_wrapped_blocks.py [--n N] [--repeat R]
"""

import argparse
import os
import shutil
import tempfile
import time

import joblib
import numpy as np
import pandas as pd

from quilta_ts_libs.deps.belcar_ts.blocks.transformers import Flatten, Log, TSMinMaxScaler
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries
from _quick import parse_args


def best(fn, repeat):
    times, out = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - start)
    return min(times), out


def report(name, ours, peer):
    print("{:<44} block {:8.4f} s   wrapped {:8.4f} s   ratio {:6.2f}".format(name, ours, peer, ours / peer))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parse_args(parser, n=10_000, repeat=1)
    rng = np.random.default_rng(0)
    a = np.exp(rng.normal(size=args.n).cumsum() * 1e-3)
    b = rng.uniform(1.0, 2.0, size=args.n)
    frame = pd.DataFrame({"ts": pd.date_range("2020-01-01", periods=args.n, freq="s"), "a": a, "b": b})
    series = MultiTimeSeries(frame, timestamp_column="ts", value_columns=["a", "b"])
    keyed = MultiTimeSeries(frame.assign(k=0), key_column="k", timestamp_column="ts", value_columns=["a", "b"])
    array = np.column_stack([a, b])

    cases = [
        ("TSMinMaxScaler", TSMinMaxScaler, series, dict(feature_columns=["a"], target_columns=["b"]),
         dict(feature_columns=[0], target_columns=[1])),
        ("Log", Log, series, dict(feature_columns=["a"], target_columns=["b"]),
         dict(feature_columns=[0], target_columns=[1])),
        ("Flatten (keyed, lookback 4)", Flatten, keyed,
         dict(feature_columns=["a", "b"], target_columns=["a"], lookback_win=4, id_column="k"),
         dict(feature_columns=[0, 1], target_columns=[0], lookback_win=4)),
    ]
    for name, block_class, data, by_name, by_position in cases:
        ours, out = best(lambda: block_class(**by_name).fit(data).transform(data), args.repeat)
        wrapped_class = block_class._WRAPPED_CLASS
        peer, ref = best(lambda: wrapped_class(**by_position).fit(array).transform(array), args.repeat)
        for got, want in zip(out if isinstance(out, tuple) else [out], ref if isinstance(ref, tuple) else [ref]):
            assert np.allclose(got, want)
        report(name + " fit+transform", ours, peer)

    block = TSMinMaxScaler(feature_columns=["a"], target_columns=["b"]).fit(series)
    folder = tempfile.mkdtemp()
    try:
        target = os.path.join(folder, "block")

        def block_round_trip():
            shutil.rmtree(target, ignore_errors=True)
            block.save(target)
            return TSMinMaxScaler.load(target)

        def joblib_round_trip():
            path = os.path.join(folder, "model.joblib")
            joblib.dump(block._wrapped_model, path)
            return joblib.load(path)

        ours, loaded = best(block_round_trip, max(args.repeat, 3))
        peer, direct = best(joblib_round_trip, max(args.repeat, 3))
        assert np.array_equal(loaded.transform(array), direct.transform(array))
        report("TSMinMaxScaler save+load", ours, peer)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
