import logging
import time

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries, TimeSeries
from quilta_ts_libs.deps.belcar_ts.data_model import multi_timeseries as mts_module
from quilta_ts_libs.deps.belcar_ts.data_model.backends.pandas_backends import PandasMultiTimeSeriesBackend

RESERVED = "BELCAR_TS_RESERVED"


def keyed_frame():
    """String, integer and hyphenated keys, mixed in one key column and next to an integer one."""
    return pd.DataFrame(
        {
            "name": ["a-b", "a-b", "c", 7, 7],
            "part": [1, 1, 2, 2, 3],
            "ts": [1, 2, 1, 5, 6],
            "v": [1.0, 2.0, 3.0, 4.0, 5.0],
        }
    )


def fields_container():
    """Message-field form: one key label, series of 3 and 2 rows under keys A and B."""
    s1 = TimeSeries(pd.DataFrame({"t": [1, 2, 3], "x": [1.0, 2.0, 3.0]}), timestamp_column="t")
    s2 = TimeSeries(pd.DataFrame({"t": [1, 2], "x": [4.0, 5.0]}), timestamp_column="t")
    s1.ids, s2.ids = ["A"], ["B"]
    return MultiTimeSeries(timeseries=[s1, s2], id_labels=["k"])


def test_message_field_form_and_pd_df(caplog):
    caplog.set_level(logging.DEBUG, logger="quilta_ts_libs.belcar.TSDM")
    m = fields_container()
    frame, keys, ts, values = m._get_pd_df()
    assert list(frame.index) == [0, 1, 2, 3, 4] and list(frame["k"]) == ["A", "A", "A", "B", "B"]
    assert (keys, ts, values) == (["k"], "t", ["x"])
    assert "Using backend pandas conversion" not in caplog.text
    assert m._get_pd_df()[0] is frame and "Using backend pandas conversion" in caplog.text

    one = TimeSeries(pd.DataFrame({"x": [1.0]}))
    wrapped = MultiTimeSeries(timeseries=one, id_labels=["ignored"])
    assert wrapped.timeseries == [one] and wrapped.id_labels == []


@pytest.mark.parametrize(
    "kwargs, code, text",
    [
        ({}, "<BTS81128386I>", "must have at least the data argument"),
        ({"timeseries": None, "id_labels": ["k"]}, "<BTS98388946E>", "Cannot create pandas data frame without any timeseries present"),
        ({"timeseries": [], "id_labels": None}, "<BTS75394521E>", "Cannot create pandas data frame without any key labels present"),
    ],
    ids=["no-data", "no-series", "no-labels"],
)
def test_coded_checks(kwargs, code, text, coded_lines):
    with pytest.raises(ValueError, match="value check failed: " + text):
        MultiTimeSeries(**kwargs)._get_pd_df()
    assert coded_lines()[-1][0] == code


def test_keyed_data_of_unknown_kind_is_refused_at_construction(coded_lines):
    with pytest.raises(ValueError, match="cannot build a keyed series from data of type dict"):
        MultiTimeSeries({"a": [1]}, key_column="k")


def test_data_forms():
    df = keyed_frame()
    keyed = MultiTimeSeries(df, key_column=["name", "part"], timestamp_column="ts", value_columns=["v"])
    assert isinstance(keyed._backend, PandasMultiTimeSeriesBackend) and keyed._backend._df is df
    assert keyed.id_labels == ["name", "part"] and [t.ids for t in keyed.timeseries] == [["a-b", "1"], ["c", "2"], ["7", "2"], ["7", "3"]]

    single = MultiTimeSeries(df[["ts", "v"]], key_column=None, timestamp_column="ts")
    assert single.id_labels == [] and len(single.timeseries) == 1 and getattr(single, "_backend", None) is None

    engine_single = pavi.time_series(df[["ts", "v"]], "ts", "v")
    assert MultiTimeSeries(engine_single, key_column="k").id_labels == []


def test_engine_multi_series_is_read_through_its_frame():
    df = pd.DataFrame({"k": ["x", "x", "y"], "ts": [1, 2, 3], "v": [1.0, 2.0, 3.0]})
    engine = pavi.multi_time_series(df, key_column="k", ts_column="ts", value_column="v")
    plain = MultiTimeSeries(engine)._get_pd_df()
    assert list(plain[0].columns) == ["key", "value"] and plain[1:] == ("key", None, ["value"])
    named = MultiTimeSeries(engine, key_column="k", timestamp_column="ts", value_columns=["v"]).as_pandas()
    pd.testing.assert_frame_equal(named[["k", "ts", "v"]], df)

    two = pd.DataFrame({"k": ["a-b-c", "d"], "ts": [1, 2], "v": [1.0, 2.0]})
    engine = pavi.multi_time_series(two, key_column="k", ts_column="ts", value_column="v")
    split = MultiTimeSeries(engine, key_column=["p", "q"], timestamp_column="ts", value_columns=["v"]).as_pandas()
    assert list(split["p"]) == ["a", "d"] and list(split["q"]) == ["b-c", None] and "key" not in split


def test_list_cells_become_arrays_only_in_a_copy():
    df = pd.DataFrame({"c": [[1, 2], [3]], "t": [(1,), (2,)]})
    m = fields_container()
    same, is_copy = m._convert_df_col_list_to_np(df, "t", False)
    assert same is df and is_copy is False
    converted, is_copy = m._convert_df_col_list_to_np(df, "c", False)
    assert is_copy is True and isinstance(converted["c"].iloc[0], np.ndarray) and isinstance(df["c"].iloc[0], list)
    inplace, _ = m._convert_df_col_list_to_np(df, "c", True)
    assert inplace is df and isinstance(df["c"].iloc[0], np.ndarray)


def with_ts(df, ts):
    return MultiTimeSeries(df, key_column="k", timestamp_column=ts)


@pytest.mark.parametrize(
    "include, expected_ts",
    [(True, [0, 0, 1, 2, 1]), (None, None), (False, None), (0, None), ("", None)],
)
def test_pandas_view_synthesises_or_keeps_timestamps(include, expected_ts):
    df = pd.DataFrame({"k": list("ABAAB"), "v": [1.0, 2, 3, 4, 5]})
    m = with_ts(df, None)
    out = m.as_pandas(include)
    if expected_ts is None:
        assert out is df
    else:
        assert list(out["timestamp"]) == expected_ts and list(df.columns) == ["k", "v"]


def test_pandas_view_with_a_stored_timestamp_and_two_keys():
    df = pd.DataFrame({"k": list("AAAB"), "j": [1, 2, 1, 1], "ts": [5, 6, 7, 8], "timestamp": [9.0, 9, 9, 9]})
    m = MultiTimeSeries(df, key_column="k", timestamp_column="ts")
    assert m.as_pandas(True) is df
    assert list(m.as_pandas(False).columns) == ["k", "j", "timestamp"]
    two = MultiTimeSeries(df, key_column=["k", "j"], timestamp_column=None, value_columns=["timestamp"])
    assert list(two.as_pandas(True)["timestamp"]) == [0, 0, 1, 0]  # the value column is overwritten

    single = MultiTimeSeries(df[["ts"]], timestamp_column="ts")
    multi = single.as_pandas(is_multi=True)
    assert list(multi.columns) == ["ts", RESERVED] and multi[RESERVED].dtype == np.int32
    assert RESERVED not in single.timeseries[0].as_pandas()
    assert list(single.as_pandas(is_multi=False).columns) == ["ts"]
    assert RESERVED not in m.as_pandas(is_multi=True)


@pytest.fixture
def eastern_zone(monkeypatch):
    """A host zone far from UTC with daylight saving, so that zone-dependent results show."""
    monkeypatch.setenv("TZ", "America/New_York")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


def engine_rows(series):
    frame = series.to_df()
    return list(zip(frame["key"], frame["time_tick"], frame["value"]))


@pytest.mark.parametrize(
    "ts, ticks, extra",
    [
        (pd.period_range("2021-03-01", periods=3, freq="D"), [0, 1, 2], {}),
        (pd.period_range("2021-01", periods=3, freq="M"), [1609459200000, 1612137600000, 1614556800000], {}),
        (np.array([1.9, 2.2, 7.0]), [1, 2, 7], {}),
        (pd.to_datetime(["2021-03-14 06:59:59", "2021-03-14 07:00:00", "2021-07-01 12:00:00"]).tz_localize("UTC"),
         [1615705199000, 1615705200000, 1625140800000], {}),
    ],
    ids=["daily-period", "monthly-period", "float64", "utc"],
)
def test_engine_view_time_columns(ts, ticks, extra, eastern_zone):
    df = pd.DataFrame({"k": ["a", "a", "b"], "ts": ts, "value": [1.0, 2.0, 3.0]})
    before = df.copy()
    series = with_ts(df, "ts").as_pavi()
    assert engine_rows(series) == list(zip(["a", "a", "b"], ticks, [1.0, 2.0, 3.0]))
    pd.testing.assert_frame_equal(df, before)  # the caller's frame is left as it was


def test_engine_view_daily_period_passes_granularity_and_start(monkeypatch):
    seen = {}
    real = pavi.multi_time_series

    def spy(df, **kwargs):
        seen.update(kwargs)
        return real(df, **kwargs)

    monkeypatch.setattr(pavi, "multi_time_series", spy)
    df = pd.DataFrame({"k": ["b", "a"], "ts": pd.period_range("2021-03-02", periods=2, freq="D")[::-1], "v": [1.0, 2.0]})
    with_ts(df, "ts").as_pavi()
    assert seen["granularity"] == pd.Timedelta(days=1) and seen["start_time"] == pd.Timestamp("2021-03-02")
    assert (seen["key_column"], seen["value_column"], seen["ts_column"]) == ("k", "v", "__ts")


def test_engine_view_keys_and_single_series():
    df = keyed_frame()
    series = MultiTimeSeries(df, key_column=["name", "part"], timestamp_column="ts").as_pavi()
    assert sorted(map(str, series.keys())) == sorted(["a%2Db-1", "c-2", "7-2", "7-3"])
    back = MultiTimeSeries(series, key_column=["name", "part"], timestamp_column="ts", value_columns=["v"]).as_pandas()
    assert sorted(zip(back["name"], back["part"], back["ts"], back["v"])) == sorted(
        zip(df["name"].astype(str), df["part"].astype(str), df["ts"], df["v"])
    )

    single = MultiTimeSeries(pd.DataFrame({"t": [1, 3], "value": [1.0, 2.0]}), timestamp_column="t")
    assert isinstance(single.as_pavi(), pavi.data_structures.TimeSeries)
    assert list(single.as_pavi(is_multi=True).keys()) == [RESERVED]
    assert MultiTimeSeries(df, key_column="name", timestamp_column="ts").as_pavi(is_multi=False).keys()


def test_engine_view_needs_the_engine(monkeypatch):
    monkeypatch.setattr(mts_module, "HAVE_PAVI", False)
    single = MultiTimeSeries(pd.DataFrame({"value": [1.0]}))
    with pytest.raises(EnvironmentError, match="Cannot view as pavi without pavi installed"):
        single.as_pavi()


def test_message_round_trips():
    df = keyed_frame()
    m = MultiTimeSeries(df, key_column=["name", "part"], timestamp_column="ts", value_columns=["v"])
    for rebuilt in (MultiTimeSeries.from_proto(m.to_proto()), MultiTimeSeries.from_json(m.to_json()),
                    MultiTimeSeries.from_binary_buffer(m.to_binary_buffer())):
        out = rebuilt.as_pandas()
        expected = df.astype({"name": str, "part": str})
        pd.testing.assert_frame_equal(out[list(df.columns)], expected)
