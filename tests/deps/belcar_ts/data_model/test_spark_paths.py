"""Spark roads of the container and the converters, on the local session of the fixture."""

import pandas as pd
import pytest

pytestmark = pytest.mark.slow

from quilta_ts_libs.deps import pavi  # noqa: E402
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries, conversions as cv  # noqa: E402
from quilta_ts_libs.deps.belcar_ts.data_model import multi_timeseries as mts_module  # noqa: E402

RESERVED = "BELCAR_TS_RESERVED"


def rows(sdf, *columns):
    return sorted(tuple(r[c] for c in columns) for r in sdf.collect())


def test_spark_backend_keeps_the_data_in_spark(spark):
    df = pd.DataFrame({"id": ["a", "a", "b", "a", "b"], "part": [1, 1, 1, 2, 1], "v": [1.0, 2, 3, 4, 5]})
    sdf = spark.createDataFrame(df)
    m = MultiTimeSeries(sdf, key_column=["id", "part"])
    assert m.id_labels == ["id", "part"]
    assert m.as_spark() is sdf
    out = m.as_spark(include_timestamps=True)
    assert out.columns == ["id", "part", "v", "timestamp"]
    counted = {}
    for r in out.collect():
        counted.setdefault((r["id"], r["part"]), []).append(r["timestamp"])
    assert {k: sorted(v) for k, v in counted.items()} == {("a", 1): [0, 1], ("b", 1): [0, 1], ("a", 2): [0]}

    with_ts = MultiTimeSeries(spark.createDataFrame(df.assign(ts=range(5))), key_column="id", timestamp_column="ts")
    assert "ts" not in with_ts.as_spark(include_timestamps=False).columns
    assert with_ts.as_spark(include_timestamps=True) is with_ts._backend._pyspark_df
    pd.testing.assert_frame_equal(with_ts.as_pandas().sort_values("v").reset_index(drop=True), df.assign(ts=range(5)))


def test_pandas_backed_and_single_series_views(spark):
    df = pd.DataFrame({"k": ["x-1", "x-1", 7], "ts": pd.period_range("2021-01-01", periods=3, freq="D"), "v": [1.0, 2, 3]})
    m = MultiTimeSeries(df.astype({"k": str}), key_column="k", timestamp_column="ts")
    out = m.as_spark(include_timestamps=False, is_multi=True)
    assert out.columns == ["k", "v"] and rows(out, "k", "v") == [("7", 3.0), ("x-1", 1.0), ("x-1", 2.0)]

    single = MultiTimeSeries(df[["v"]])
    assert single.as_spark().columns == ["v"]
    multi = single.as_spark(is_multi=True)
    assert multi.columns == ["v", RESERVED] and {r[RESERVED] for r in multi.collect()} == {0}
    assert single.as_spark(include_timestamps=True).columns == ["v", "timestamp"]


def test_spark_view_needs_pyspark(monkeypatch):
    monkeypatch.setattr(mts_module, "HAVE_PYSPARK", False)
    with pytest.raises(NotImplementedError, match="pyspark must be available to use this method."):
        MultiTimeSeries(pd.DataFrame({"v": [1.0]})).as_spark()


def doubled(series):
    frame = series.to_df()
    frame["value"] = frame["value"] * 2
    return pavi.multi_time_series(frame, key_column="key", ts_column="time_tick", value_column="value")


@pytest.mark.parametrize("factory", [cv._to_pavi_converter, cv._to_pavi_mts_converter])
def test_spark_caller_round_trip_and_the_diff_frames_option(spark, factory, monkeypatch):
    import pyspark.pandas as ps

    df = pd.DataFrame({"k": ["b", "a", "a", "b"], "ts": [2, 2, 1, 1], "v": [3.0, 2.0, 1.0, 4.0]})
    sdf = spark.createDataFrame(df)
    series, inverse = factory(sdf, "k", "ts", ["v"])
    out = inverse(doubled(series), False)
    assert rows(out, "k", "ts", "v") == sorted(zip(df["k"], df["ts"], df["v"] * 2))
    assert ps.get_option("compute.ops_on_diff_frames") is False


    def broken(*_):
        raise RuntimeError("no session")

    monkeypatch.setattr(cv, "_spark_session", broken)
    with pytest.raises(RuntimeError, match="no session"):
        inverse(doubled(series), False)
    assert ps.get_option("compute.ops_on_diff_frames") is False
