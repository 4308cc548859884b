"""Series conversions beside the direct library calls.

On N rows (default 1 000 000) with one timestamp and two value columns:
* `to_ndarray` of a pandas frame beside `DataFrame.to_numpy` of the same columns;
* `to_ndarray` of a raw series (list of (timestamp, (v1, v2)) pairs) beside `numpy.array` of the
  rows that `itertuples` gives;
* `to_pavi_unbound` of a frame beside the engine's `time_series` of the same frame;
* `to_ndarray` of an engine series beside its `to_numpy` stacked with `column_stack`;
* on a local Spark master, S rows (default 100 000): `to_spark_df` of a frame (Spark's own
  ingestion, through Arrow) beside `to_spark_df` of the same rows as a raw series (one Spark row
  per pair), and both beside `createDataFrame` of the frame; each frame is counted so that Spark
  has taken all of it.

Ratios are taken within one run. Usage: python bench/bench_container_bridges.py [--n N] [--spark-n S]
"""

import argparse
import time

import numpy as np
import pandas as pd

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.belcar_ts.toolkit import container_bridges as cb
from _quick import parse_args


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def report(name, ours, peer):
    print("{:<40} ours {:8.3f} s   direct {:8.3f} s   ratio {:6.2f}".format(name, ours, peer, ours / peer))


def bench_spark(n, quick=False):
    from pyspark.sql import SparkSession

    from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local

    session = SparkSession.builder.config(conf=cluster_settings_local(**{"spark.ui.enabled": "false"})).getOrCreate()
    rng = np.random.default_rng(1)
    df = pd.DataFrame({"t": np.arange(n), "a": rng.normal(size=n), "b": rng.normal(size=n)})
    if not quick:  # a quick run is a smoke run: no warm-up, one round
        cb.to_spark_df(df.head(100), timestamp_source="t", value_source=["a", "b"]).count()  # warm the session up

    # Best of two, alternating, so that neither side pays the session's warm-up alone.
    arrow = peer = float("inf")
    for _ in range(1 if quick else 2):
        took, out = timed(lambda: cb.to_spark_df(df, timestamp_source="t", value_source=["a", "b"]).count())
        arrow = min(arrow, took)
        took, ref = timed(lambda: session.createDataFrame(df).count())
        peer = min(peer, took)
    assert out == ref == n
    report("to_spark_df(frame), Arrow path", arrow, peer)

    raw = cb.to_raw_timeseries(df, timestamp_source="t", value_source=["a", "b"])
    rows, out = timed(lambda: cb.to_spark_df(raw, timestamp_target="t", value_target=["a", "b"]).count())
    assert out == n
    report("to_spark_df(raw series), Row path", rows, peer)
    print("{:<40} {:6.2f}".format("Row path / Arrow path", rows / arrow))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--spark-n", type=int, default=100_000)
    args = parse_args(parser, n=2_000, spark_n=100)
    rng = np.random.default_rng(0)
    df = pd.DataFrame({"t": np.arange(args.n), "a": rng.normal(size=args.n), "b": rng.normal(size=args.n)})

    ours, out = timed(lambda: cb.to_ndarray(df, timestamp_source="t", value_source=["a", "b"]))
    peer, ref = timed(lambda: df[["t", "a", "b"]].to_numpy())
    assert np.array_equal(out, ref)
    report("to_ndarray(frame)", ours, peer)

    raw = [(t, (a, b)) for t, a, b in df.itertuples(index=False)]
    ours, out = timed(lambda: cb.to_ndarray(raw))
    peer, ref = timed(lambda: np.array(list(df.itertuples(index=False))))
    assert np.array_equal(out, ref)
    report("to_ndarray(raw series)", ours, peer)

    ours, series = timed(lambda: cb.to_pavi_unbound(df, timestamp_source="t", value_source=["a"]))
    peer, direct = timed(lambda: pavi.time_series(df, "t", "a"))
    report("to_pavi_unbound(frame)", ours, peer)

    ours, out = timed(lambda: cb.to_ndarray(series))
    peer, ref = timed(lambda: np.column_stack(direct.to_numpy()))
    assert np.array_equal(out, ref)
    report("to_ndarray(engine series)", ours, peer)

    try:
        import pyspark  # noqa: F401
    except ImportError:
        print("to_spark_df: pyspark is not installed, skipped")
        return
    bench_spark(args.spark_n, quick=args.quick)


if __name__ == "__main__":
    main()
