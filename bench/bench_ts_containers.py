"""Views of the multi-series container beside the same layout built directly.

* `as_pandas` of a container built from N rows (default 1 000 000) in K single series (default
  1 000 keys), beside `pandas.concat` of the same frames with the key column added;
  `as_pandas(include_timestamps=True)` of a keyed frame beside `groupby().cumcount()`;
* `as_pavi` of the keyed frame (two key columns) beside `pavi.multi_time_series` of a frame whose
  combined key column was built with `str.cat`;
* `as_spark` of S rows (default 100 000) beside Spark's `createDataFrame` of the same pandas frame
  (Arrow transfer on).

Ratios are taken within one run. Usage: python bench/bench_ts_containers.py [--n N] [--keys K] [--spark-n S]
"""

import argparse
import time

import numpy as np
import pandas as pd

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries, TimeSeries
from _quick import parse_args


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def keyed_frame(n, keys):
    rng = np.random.default_rng(0)
    per = n // keys
    return pd.DataFrame(
        {
            "site": np.repeat(["s-{}".format(i // 10) for i in range(keys)], per),
            "unit": np.repeat(np.arange(keys) % 10, per),
            "ts": np.tile(np.arange(per), keys),
            "v": rng.normal(size=per * keys),
        }
    )


def report(name, ours, peer):
    print("{:<44} ours {:8.3f} s   direct {:8.3f} s   ratio {:6.2f}".format(name, ours, peer, ours / peer))


def bench_pandas(n, keys):
    per = n // keys
    rng = np.random.default_rng(1)
    frames = [pd.DataFrame({"ts": np.arange(per), "v": rng.normal(size=per)}) for _ in range(keys)]
    series = []
    for i, frame in enumerate(frames):
        ts = TimeSeries(frame, timestamp_column="ts")
        ts.ids = ["k{}".format(i)]
        series.append(ts)
    container = MultiTimeSeries(timeseries=series, id_labels=["key"])
    ours, out = timed(container.as_pandas)
    peer, direct = timed(lambda: pd.concat([f.assign(key="k{}".format(i)) for i, f in enumerate(frames)], ignore_index=True))
    assert len(out) == len(direct)
    report("as_pandas of {} series ({} rows)".format(keys, n), ours, peer)

    frame = keyed_frame(n, keys).drop(columns="ts")
    keyed = MultiTimeSeries(frame, key_column=["site", "unit"])
    ours, out = timed(lambda: keyed.as_pandas(include_timestamps=True))
    peer, direct = timed(lambda: frame.assign(timestamp=frame.groupby(["site", "unit"], sort=False).cumcount()))
    assert np.array_equal(out["timestamp"].to_numpy(), direct["timestamp"].to_numpy())
    report("as_pandas(include_timestamps=True)", ours, peer)


def bench_pavi(n, keys):
    frame = keyed_frame(n, keys)
    keyed = MultiTimeSeries(frame, key_column=["site", "unit"], timestamp_column="ts", value_columns=["v"])
    ours, out = timed(keyed.as_pavi)

    def direct():
        joined = frame.assign(key=frame["site"].str.cat(frame["unit"].astype(str), sep="-"))
        return pavi.multi_time_series(joined, key_column="key", ts_column="ts", value_column="v")

    peer, ref = timed(direct)
    assert len(out.keys()) == len(ref.keys())
    report("as_pavi of {} keys ({} rows)".format(keys, n), ours, peer)


def bench_spark(n, warm=True):
    from pyspark.sql import SparkSession

    from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local

    session = SparkSession.builder.config(conf=cluster_settings_local(**{"spark.ui.enabled": "false"})).getOrCreate()
    frame = keyed_frame(n, 10)
    keyed = MultiTimeSeries(frame, key_column=["site", "unit"], timestamp_column="ts")
    if warm:  # a quick run is a smoke run and warms nothing
        keyed.as_spark().count()  # warm the session up
    ours, out = timed(lambda: keyed.as_spark().count())
    peer, ref = timed(lambda: session.createDataFrame(frame).count())
    assert out == ref
    report("as_spark of {} rows".format(n), ours, peer)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--keys", type=int, default=1000)
    parser.add_argument("--spark-n", type=int, default=100_000)
    args = parse_args(parser, n=2_000, keys=10, spark_n=200)
    bench_pandas(args.n, args.keys)
    bench_pavi(args.n, args.keys)
    try:
        import pyspark  # noqa: F401
    except ImportError:
        print("as_spark: pyspark is not installed, skipped")
        return
    bench_spark(args.spark_n, warm=not args.quick)


if __name__ == "__main__":
    main()
