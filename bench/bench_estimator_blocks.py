"""Detector and forecaster blocks beside their bare estimators.

On N rows (default 100 000) of ten value columns with planted outliers:
* block `fit` plus `predict` of the bare array beside the wrapped estimator's own `fit` plus
  `predict` (the block's overhead on arrays), and of the same data as a data-model
  `MultiTimeSeries` (the conversion to an array around each call), for `AnomalyPCA`, `HBOS` and
  `PenalizedPrecision` (scored by the family base's Mahalanobis distance beside scikit-learn's
  `mahalanobis` of the bare estimator);
* the additive Holt-Winters forecaster block on the first column beside the bare engine
  forecaster;
* block `save` plus `load` by id (module directory, "config.yml", the pickled detector) beside
  `joblib.dump` plus `joblib.load` of the bare detector.

Each timing is the best of R repeats (default 3); ratios are taken within one run.
Usage: python bench/bench_estimator_blocks.py [--n N] [--columns C] [--repeat R]
"""

import argparse
import os
import shutil
import tempfile
import time

import joblib
import numpy as np
import pandas as pd

from quilta_ts_libs.deps.belcar_core import MODULE_REGISTRY
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection import AnomalyPCA, HBOS, PenalizedPrecision
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.smoothing_sum import HWAdditive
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
    print("{:<52} block {:8.4f} s   bare {:8.4f} s   ratio {:6.2f}".format(name, ours, peer, ours / peer))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--columns", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=3)
    args = parse_args(parser, n=2_000, repeat=1)
    rng = np.random.default_rng(0)
    X = rng.standard_normal((args.n, args.columns))
    X[rng.choice(args.n, size=max(args.n // 1000, 1), replace=False)] += 8.0
    names = ["c{}".format(i) for i in range(args.columns)]
    frame = pd.DataFrame(X, columns=names)
    frame.insert(0, "ts", pd.date_range("2020-01-01", periods=args.n, freq="s"))
    series = MultiTimeSeries(frame, timestamp_column="ts", value_columns=names)

    for block_class, bare_predict in (
        (AnomalyPCA, lambda est, data: est.predict(data)),
        (HBOS, lambda est, data: est.predict(data)),
        (PenalizedPrecision, lambda est, data: est.mahalanobis(data)),
    ):
        wrapped = block_class._WRAPPED_CLASS
        peer, ref = best(lambda: bare_predict(wrapped().fit(X), X), args.repeat)
        ours, out = best(lambda: block_class().fit(X).predict(X), args.repeat)
        assert np.allclose(np.asarray(out, dtype=float), np.asarray(ref, dtype=float))
        report(block_class.__name__ + " fit+predict (array)", ours, peer)
        ours, out = best(lambda: block_class().fit(series).predict(series), args.repeat)
        assert np.allclose(np.asarray(out, dtype=float), np.asarray(ref, dtype=float))
        report(block_class.__name__ + " fit+predict (MultiTimeSeries)", ours, peer)

    t = np.arange(args.n)
    level = (10.0 + np.sin(2 * np.pi * t / 24) + 0.05 * rng.standard_normal(args.n)).reshape(-1, 1)
    peer, ref = best(lambda: HWAdditive._WRAPPED_CLASS(algorithm="hw", prediction_horizon=24).fit(level).predict(),
                     args.repeat)
    ours, out = best(lambda: HWAdditive(prediction_horizon=24).fit(level).predict(), args.repeat)
    assert np.allclose(out, ref)
    report("HWAdditive fit+forecast 24 (array)", ours, peer)

    block = AnomalyPCA().fit(X)
    folder = tempfile.mkdtemp()
    try:
        target = os.path.join(folder, "block")
        dump = os.path.join(folder, "model.joblib")

        def block_round_trip():
            shutil.rmtree(target, ignore_errors=True)
            block.save(target)
            return MODULE_REGISTRY[AnomalyPCA.MODULE_ID].load(target)

        def joblib_round_trip():
            joblib.dump(block._wrapped_model, dump)
            return joblib.load(dump)

        ours, loaded = best(block_round_trip, args.repeat)
        peer, bare = best(joblib_round_trip, args.repeat)
        assert np.allclose(loaded.predict(X[:100]), bare.predict(X[:100]))
        report("AnomalyPCA save+load", ours, peer)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
