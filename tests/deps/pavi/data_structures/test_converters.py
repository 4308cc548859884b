"""Conversions between arrays, data frames and engine series."""

import datetime

import numpy as np
import pandas as pd
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.data_structures import MultiTimeSeries, TimeSeries
from quilta_ts_libs.deps.pavi.data_structures.cross_language.BridgeTranslators import BridgeTranslators
from quilta_ts_libs.deps.pavi.data_structures.cross_language.Converters import Converters


@pytest.fixture
def conv():
    return pavi._get_context().java_bridge.converters


def test_one_converter_object_and_abstract_interface(conv):
    bridge = pavi._get_context().java_bridge
    assert isinstance(conv, BridgeTranslators) and conv is bridge.converters
    assert conv._tsc is pavi._get_context()
    names = sorted(Converters.__abstractmethods__)
    assert len(names) == 9
    impl = {n: (lambda self, *a, **k: None) for n in names}
    assert type("Full", (Converters,), impl)(bridge)._tsc is bridge._tsc
    with pytest.raises(TypeError):
        type("Partial", (Converters,), {n: impl[n] for n in names[:-1]})(bridge)
    with pytest.raises(AttributeError):
        type("Full", (Converters,), impl)(object())
    from quilta_ts_libs.deps.pavi.data_structures.cross_language.Packages import Packages

    with pytest.raises(TypeError):
        type("OnlyEngine", (Packages,), {"time_series": property(lambda self: None)})()


@pytest.mark.parametrize(
    "granularity, start_time, trs",
    [
        (None, None, None),
        (datetime.timedelta(days=1), datetime.datetime(1990, 7, 6), (86_400 * 10**9, 647_222_400 * 10**9)),
        (None, datetime.datetime(1990, 7, 6), (10**6, 647_222_400 * 10**9)),
        (datetime.timedelta(days=1), None, (86_400 * 10**9, 0)),
    ],
)
def test_from_numpy_to_ts(conv, granularity, start_time, trs):
    values = np.arange(15.0).reshape(5, 3)
    ts = conv.from_numpy_to_ts(values, granularity, start_time)
    assert isinstance(ts, TimeSeries)
    ticks, out = ts.to_numpy()
    assert list(ticks) == [0, 1, 2, 3, 4] and np.shares_memory(out, values)
    j_trs = ts._j_ts.getTRS()
    assert (None if j_trs is None else (j_trs.granularity_ns, j_trs.start_ns)) == trs
    assert (ts.trs is None) == (trs is None)
    assert len(conv.from_numpy_to_ts(np.array([]))) == 0


def test_from_numpy_to_mts_rows_are_series(conv):
    mts = conv.from_numpy_to_mts(np.arange(15.0).reshape(3, 5))
    assert isinstance(mts, MultiTimeSeries) and mts.keys() == [0, 1, 2]
    np.testing.assert_array_equal(mts[2].to_numpy()[1], np.arange(10.0, 15.0))
    assert len(conv.from_numpy_to_mts(np.zeros((0, 3)))) == 0


def test_from_df_to_ts_leaves_the_frame_alone_and_converts_stamps(conv):
    stamps = pd.to_datetime(["2020-01-02 00:00:00.000", "2020-01-01 00:00:00.001", "2020-01-03 00:00:00.000"])
    df = pd.DataFrame({"t": stamps, "v": [1.0, 2.0, 3.0], "w": [4, 5, 6]})
    original = df.copy()
    ts = conv.from_df_to_ts(df, "t", "v", datetime.timedelta(minutes=5), datetime.datetime(2020, 1, 1))
    pd.testing.assert_frame_equal(df, original)
    ticks, values = ts.to_numpy()
    want = np.sort(stamps.asi8 // 10**6)
    np.testing.assert_array_equal(ticks, want)
    np.testing.assert_array_equal(values, [2.0, 1.0, 3.0])
    assert (ts.trs._j_trs.granularity_ns, ts.trs._j_trs.start_ns) == (10**6, 0)
    # The time reference turns the ticks back into the stamps.
    assert [ts.trs._j_trs.instant_ns(int(t)) for t in ticks] == list(np.sort(stamps.asi8))
    aware = pd.DataFrame({"t": stamps.tz_localize("Europe/Paris"), "v": [1.0, 2.0, 3.0]})
    ticks_aware = conv.from_df_to_ts(aware, "t", "v").to_numpy()[0]
    np.testing.assert_array_equal(ticks_aware, want - 3_600_000)


def test_from_df_to_ts_rejects_missing_and_sub_millisecond_stamps(conv):
    df = pd.DataFrame({"t": pd.to_datetime(["2020-01-01", None]), "v": [1.0, 2.0]})
    with pytest.raises(ValueError, match="NaT"):
        conv.from_df_to_ts(df, "t", "v")
    fine = pd.DataFrame({"t": pd.to_datetime(["2020-01-01 00:00:00.0000005"]), "v": [1.0]})
    with pytest.raises(ValueError, match="whole numbers"):
        conv.from_df_to_ts(fine, "t", "v")


@pytest.mark.parametrize(
    "ts_column, value_column, want_keys, want_trs",
    [
        (None, None, ["a", "b", "d"], False),
        ("a", None, ["b", "d"], False),
        ("a", ["b"], ["b"], False),
        (None, "b", None, False),
    ],
)
def test_from_df_to_ts_value_columns(conv, ts_column, value_column, want_keys, want_trs):
    df = pd.DataFrame({"a": [3, 1, 2], "b": [1.0, 2.0, 3.0], "d": pd.to_datetime(["2020-01-01"] * 3)})
    ts = conv.from_df_to_ts(df, ts_column, value_column)
    ticks, values = ts.to_numpy()
    assert (ts.trs is not None) == want_trs
    if want_keys is None:
        np.testing.assert_array_equal(values, [1.0, 2.0, 3.0])
    else:
        assert list(values) == want_keys
    if ts_column == "a":
        assert list(ticks) == [1, 2, 3]
        np.testing.assert_array_equal(values["b"], [2.0, 3.0, 1.0])
    else:
        assert list(ticks) == [0, 1, 2]


def _series(values, ticks=None):
    n = len(next(iter(values.values()))) if isinstance(values, dict) else len(values)
    ticks = np.arange(n) if ticks is None else np.asarray(ticks)
    from quilta_ts_libs.deps.pavi.data_structures.cross_language.HostObservationCollection import (
        HostObservationCollection,
    )
    from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries

    c = HostObservationCollection((ticks, values))
    return BoundTimeSeries(pavi._get_context(), c._j_collection)


@pytest.mark.parametrize(
    "values, flag, columns, check",
    [
        (np.array([1.0, 2.0, 3.0]), False, ["time_tick", "value"], lambda df: list(df.value) == [1.0, 2.0, 3.0]),
        (np.array([1.0, 2.0, 3.0]), True, ["time_tick", "value"], None),
        (np.arange(6.0).reshape(3, 2), False, ["time_tick", "value"], lambda df: df.value[2] == [4.0, 5.0]),
        (np.arange(6.0).reshape(3, 2), True, ["time_tick", "value.0", "value.1"], lambda df: list(df["value.1"]) == [1.0, 3.0, 5.0]),
        (np.arange(3.0).reshape(3, 1), True, ["time_tick", "value.0"], None),
        ({"a": np.arange(3.0), "b": np.array(["x", "y", "z"])}, False, ["time_tick", "a", "b"], lambda df: list(df.b) == ["x", "y", "z"]),
        ({"a": np.arange(3.0), "time_tick": np.arange(3.0) + 10}, False, ["time_tick", "a", "time_tick.0"], lambda df: list(df.time_tick) == [10.0, 11.0, 12.0]),
        ({"a": np.arange(6.0).reshape(3, 2), "a.0": np.arange(3.0)}, True, ["time_tick", "a.0.0", "a.1", "a.0"], None),
        (np.array([], dtype=np.float64), False, ["time_tick", "value"], lambda df: len(df) == 0),
    ],
)
def test_bound_ts_to_df_layouts(values, flag, columns, check):
    df = _series(values).to_df(flag)
    assert list(df.columns) == columns
    if check is not None:
        assert check(df)


def test_bound_ts_to_numpy_layouts():
    ticks, values = _series(np.arange(12.0).reshape(4, 3)).to_numpy()
    assert values.shape == (4, 3)
    ticks, values = _series(np.array(["a", "b"])).to_numpy()
    assert values.dtype == object and list(values) == ["a", "b"]
    builder = pavi.builder()
    builder.add(1, [1, 2])
    builder.add(2, [3, 4, 5])
    ticks, values = builder.result().to_numpy()
    assert values.dtype == object and values.shape == (2,) and values[1] == [3, 4, 5]
    assert pavi._get_context().java_bridge.converters._determine_next_unused_col_name(["key", "key.0"], "key") == "key.1"
    assert pavi._get_context().java_bridge.converters._determine_next_unused_col_name(["a"], "key") == "key"


def test_engine_walk_of_foreign_series(conv):
    class Foreign:
        """A series whose engine collection is not host-backed."""

        def __init__(self, pairs):
            self._pairs = pairs
            self._tsc = pavi._get_context()
            self._j_observations = type("J", (), {"isHostBacked": lambda s: False})()

        def __len__(self):
            return len(self._pairs)

        def _raw_iter(self):
            return iter(self._pairs)

    assert [a.tolist() for a in conv.bound_ts_to_numpy(Foreign([]))] == [[], []]
    t, v = conv.bound_ts_to_numpy(Foreign([(1, [1, 2]), (2, [3, 4]), (3, [5, 6])]))
    assert v.shape == (3, 2)
    t, v = conv.bound_ts_to_numpy(Foreign([(1, [1, 2]), (2, [3, 4, 5])]))
    assert v.dtype == object and v[1] == [3, 4, 5]
    t, v = conv.bound_ts_to_numpy(Foreign([(1, {"a": 1, "b": 2}), (2, {"a": 3})]))
    assert {k: list(x) for k, x in v.items()} == {"a": [1, 3], "b": [2]}


def _bundle(series_by_key):
    mts = pavi.multi_time_series({k: pavi.observations(np.asarray(t), np.asarray(v)) for k, (t, v) in series_by_key.items()})
    return mts.materialize()


def test_multi_series_frames_out():
    bundle = _bundle({"a": ([1, 2, 3], [1.0, 2.0, 3.0]), "b": ([2, 3, 3], [20.0, 30.0, 31.0])})
    obs = bundle.to_df()
    assert list(obs.columns) == ["time_tick", "value", "key"]
    assert list(obs.time_tick) == [1, 2, 2, 3, 3, 3] and list(obs.index) == list(range(6))
    assert list(obs[obs.key == "b"].value) == [20.0, 30.0, 31.0]
    assert list(bundle.to_df(key_col="k").columns) == ["time_tick", "value", "k"]
    inst = bundle.to_df("Instants")
    # Rows are instants: the values of one tick share a row, missing values are NaN.
    assert list(inst.columns) == ["time_tick", "a.value", "b.value"]
    assert list(inst.time_tick) == [1, 2, 3, 3]
    np.testing.assert_array_equal(inst["a.value"], [1.0, 2.0, 3.0, np.nan])
    np.testing.assert_array_equal(inst["b.value"], [np.nan, 20.0, 30.0, 31.0])
    as_arrays = bundle.to_numpy()
    assert list(as_arrays) == ["a", "b"] and list(as_arrays["b"][0]) == [2, 3, 3]


def test_empty_multi_series_frames():
    bundle = pavi.multi_time_series({}).materialize()
    assert len(bundle.to_df()) == 0 and list(bundle.to_df().columns) == ["time_tick", "key"]
    assert len(bundle.to_df("instants").columns) == 0
    assert bundle.to_numpy() == {}


def test_keyed_frames_in(conv):
    df = pd.DataFrame({"k": ["b", "a", "b"], "t": [5, 1, 2], "x": [1.0, 2.0, 3.0]})
    mts = pavi.multi_time_series(df, "k", ts_column="t")
    assert sorted(mts.keys()) == ["a", "b"]
    ticks, values = mts["b"].to_numpy()
    assert list(ticks) == [2, 5] and list(values["x"]) == [3.0, 1.0]
    wide = pd.DataFrame({"t": [1, 2], "p": [1.0, 2.0], "q": [3.0, 4.0]})
    mts = pavi.multi_time_series(wide, key_columns=["t", "q"], ts_column="t")
    assert mts.keys() == ["q"]
    assert list(mts["q"].to_numpy()[1]) == [3.0, 4.0]
    assert pavi.multi_time_series(wide).keys() == ["t", "p", "q"]
