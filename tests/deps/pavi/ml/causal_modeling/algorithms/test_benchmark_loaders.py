"""Benchmark items, collections and the named event datasets read from bz2 pickles."""

import bz2
import os
import pickle

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import benchmark_loaders as bl
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.input_matrices import tes

from .conftest import (
    CLOUD_RECORD,
    DENSE10_RECORD,
    SPARSE5_RECORDS,
    VELMORA_4K_RECORD,
    VELMORA_END_MS,
    VELMORA_START_MS,
    velmora_table,
    write_pickle_bz2,
)


def item(ts=(1.5, 2.25), eid=(7, 9)):
    d = bl.Data()
    d.set_ts(np.array(ts))
    d.set_eid(np.array(eid))
    return d


def test_dataset_keys_count_assignments():
    ds = bl.Dataset()
    assert ds.get_keys() == [] and ds.get_size() == 0
    first, second = item(), item()
    for key in (0, 1, 2):
        ds[key] = first
    ds[1] = second
    assert ds.get_keys() == [0, 1, 2, 1] and ds.get_size() == 4 and ds[1] is second
    ds.get_keys().append(5)
    assert ds.get_size() == 5
    with pytest.raises(KeyError):
        ds[7]
    with pytest.raises(TypeError):
        ds[[1]] = first
    assert ds.get_size() == 5


def test_item_names_and_missing_entries():
    d = bl.Data()
    assert d.get_ts() is None
    for getter, key in [("get_eid", "eid"), ("get_variable_names", "variable_names"),
                        ("get_feature_names_dict", "feature_names_dict"), ("get_event_type_names", "event_type_names")]:
        with pytest.raises(KeyError, match=key):
            getattr(d, getter)()
    names = ["a"]
    d.set_variable_names(names)
    d.set_feature_names_dict({"a": ["f"]})
    d.set_event_type_names(names)
    assert d.get_variable_names() is names and d.get_event_type_names() is names
    assert d.get_feature_names_dict() == {"a": ["f"]}
    with pytest.raises(AttributeError):
        d.to_dataframe()


def test_item_conversions():
    d = item()
    df = d.to_dataframe()
    assert list(df.columns) == ["timestamp", "value"] and list(df.index) == [0, 1]
    assert df.values.tolist() == [[1.5, 7], [2.25, 9]] and df["value"].dtype == np.int64
    assert list(d.to_dataframe("t", "e").columns) == ["t", "e"]
    assert list(d.to_dataframe("same", "same").columns) == ["same"] and d.to_dataframe("same", "same")["same"].tolist() == [7, 9]
    arr = d.to_array()
    assert arr.dtype == object and arr.tolist() == [[1.5, 7], [2.25, 9]]
    assert isinstance(arr[0, 0], float) and not isinstance(arr[0, 1], float)
    ts, eid = d.to_array_tuple()
    assert ts.dtype == eid.dtype == object and ts.tolist() == [1.5, 2.25] and eid.tolist() == [7, 9]
    plain = d.to_timestamped_event_sequence()
    assert type(plain) is tes and plain.get_ts().shape == (2, 1) and plain.get_eid()[:, 0].tolist() == [7, 9]
    d.set_ts([5.0, 6.0])
    assert plain.get_ts()[:, 0].tolist() == [1.5, 2.25]


@pytest.mark.parametrize("ts, eid", [((1.5,), (7,)), ((0.25,), ("disk",)), ((), ())])
def test_every_conversion_keeps_one_row_per_event(ts, eid):
    """A single event is a one-row table, not an empty one; no event gives no row."""
    d = item(ts, eid)
    n = len(ts)
    df = d.to_dataframe()
    assert df.shape == (n, 2) and df["timestamp"].tolist() == list(ts) and df["value"].tolist() == list(eid)
    arr = d.to_array()
    assert arr.shape == (n, 2) and arr.tolist() == [[t, e] for t, e in zip(ts, eid)]
    got_ts, got_eid = d.to_array_tuple()
    assert got_ts.shape == got_eid.shape == (n,)
    assert got_ts.tolist() == list(ts) and got_eid.tolist() == list(eid)
    plain = d.to_timestamped_event_sequence()
    assert plain.get_ts().shape == plain.get_eid().shape == (n, 1)
    if n:
        frame = d.to_timeseries().to_df()
        assert frame.iloc[:, 0].tolist() == [int(t * 1000) for t in ts]
        assert frame.iloc[:, -1].tolist() == list(eid)


@pytest.mark.parametrize(
    "ts, factor, ticks",
    [((1.5, 2.25), None, [1500, 2250]), ((1.5, 2.25), 1, [1, 2]), ((1.5, 2.25), 0, [0, 0]), ((2.75, -2.75), 1, [2, -2])],
)
def test_to_timeseries_scales_and_truncates(ts, factor, ticks, monkeypatch):
    seen = []

    def factory(df, **kwargs):
        seen.append((df.copy(), kwargs))
        return "series"

    monkeypatch.setattr(bl, "time_series", factory)
    d = item(ts)
    assert d.to_timeseries(scaling_factor=factor) == "series"
    (df, kwargs), = seen
    assert kwargs == {"ts_column": "timestamp", "value_column": "value"}
    assert df["timestamp"].dtype == np.int64 and df["timestamp"].tolist() == ticks
    assert df["value"].tolist() == [7, 9]
    assert d.get_ts()[:, 0].tolist() == list(ts)
    assert d.to_timeseries_scaling_factor("a", "b") == 1000


def test_to_timeseries_builds_an_engine_series():
    series = item().to_timeseries("t", "e")
    df = series.to_df()
    assert df.iloc[:, 0].tolist() == [1500, 2250] and df.iloc[:, -1].tolist() == [7, 9]


def names_and_events(d):
    return d.get_event_type_names(), d.get_variable_names(), d.get_ts()[:, 0].tolist(), d.get_eid()[:, 0].tolist()


def test_sparse5(benchmark_root):
    ds = bl.Sparse5Dataset(root=str(benchmark_root))
    assert ds.size == 3 and ds.get_size() == 3 and ds.get_keys() == [0, 1, 2]
    names, variables, ts, eid = names_and_events(ds[0])
    assert names == [0, 1, 2] and variables is names
    assert ts == [0.5, 1.0, 1.5, 2.5] and eid == [2, 0, 2, 1]
    assert names_and_events(ds[1])[0] == ["a", "b"] and names_and_events(ds[1])[3] == ["b", "a", "b"]
    assert names_and_events(ds[2])[:3] == ([], [], [])
    assert [r.keys() for r in ds.raw_data_list] == [r.keys() for r in SPARSE5_RECORDS]


@pytest.mark.parametrize(
    "cls, record, names, eid",
    [
        (bl.Dense10Dataset, DENSE10_RECORD, [1, 3], [3, 3, 1]),
        (bl.CloudDataset, CLOUD_RECORD, ["cpu", "disk"], ["disk", "cpu", "disk"]),
        (bl.Velmora4KSubsetDataset, VELMORA_4K_RECORD, [5, 7], [7, 5, 7, 7]),
    ],
)
def test_one_record_datasets(cls, record, names, eid, benchmark_root):
    ds = cls(str(benchmark_root) + os.sep)
    assert ds.size == 1 and ds.get_keys() == [0] and len(ds.raw_data_list) == 1
    assert ds.raw_data_list[0].keys() == record.keys()
    got_names, variables, _, got_eid = names_and_events(ds[0])
    assert got_names == names and variables is got_names and got_eid == eid


def test_empty_list_and_wrong_keys(tmp_path):
    write_pickle_bz2(tmp_path / "Sparse5.pickle.bz2", [])
    ds = bl.Sparse5Dataset(str(tmp_path))
    assert ds.size == 0 and ds.get_keys() == [] and ds.get_size() == 0
    write_pickle_bz2(tmp_path / "cloud.pickle.bz2", {"eventtypes": [1], "timestamps": [1.0]})
    with pytest.raises(KeyError, match="timestamp"):
        bl.CloudDataset(str(tmp_path))
    with pytest.raises(FileNotFoundError):
        bl.Dense10Dataset(str(tmp_path))


class _RunsACommand:
    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return (os.system, (f"touch {self.marker}",))


def test_a_pickle_that_would_run_a_command_is_refused(tmp_path):
    marker = tmp_path / "ran"
    with bz2.open(tmp_path / "Sparse5.pickle.bz2", "wb") as f:
        pickle.dump([{"et": [1], "ts": [_RunsACommand(marker)]}], f, protocol=2)
    with pytest.raises(pickle.UnpicklingError, match="system"):
        bl.Sparse5Dataset(str(tmp_path))
    assert not marker.exists()


def test_velmora_filters(benchmark_root):
    table, expected = velmora_table()
    ds = bl.VelmoraDataset(str(benchmark_root))
    assert ds.size == 1 and ds.get_keys() == [0]
    record = ds.raw_data_list[0]
    assert list(record) == ["timestamps", "eventtypes", "dataframe"]
    kept = record["dataframe"]
    assert list(kept.index) == list(range(len(expected))) and list(kept.columns) == list(table.columns)
    got = list(zip(kept["FIRSTOCCURRENCE"].tolist(), kept["EVENTID"].tolist()))
    assert [g[0] for g in got] == [e[0] for e in expected]
    assert [g[1] for g in got if g[1] == g[1]] == [e[1] for e in expected if e[1] == e[1]]
    assert record["timestamps"].dtype == np.float64
    np.testing.assert_array_equal(record["timestamps"], kept["FIRSTOCCURRENCE"].to_numpy() / 1000.0)
    assert record["timestamps"][0] == VELMORA_START_MS / 1000 and record["timestamps"][-1] == VELMORA_END_MS / 1000
    assert any(abs(t % 1 - 0.123) < 1e-6 for t in record["timestamps"])
    names, _, ts, eid = names_and_events(ds[0])
    # The missing EVENTID stays among the names (NaN does not order, so only the set is fixed).
    assert sorted(n for n in names if n == n) == [101.0, 104.0] and len(names) == 3
    assert ts == record["timestamps"].tolist()


def test_velmora_reference_road(benchmark_root):
    """The same cleaning done with plain pandas, written out step by step."""
    table, _ = velmora_table()
    ref = table.drop_duplicates().sort_values("FIRSTOCCURRENCE", kind="stable")
    sec = ref["FIRSTOCCURRENCE"] / 1000
    ref = ref[(ref.ENTITYTYPE == "Router") & (ref.DRAVCAUSETYPE != 0) & (sec >= 1420070400.0) & (sec <= 1435708800.0)]
    counts = ref["EVENTID"].value_counts()
    ref = ref[~ref["EVENTID"].isin(counts[counts <= 10].index)].reset_index(drop=True)
    got = bl.VelmoraDataset(str(benchmark_root)).raw_data_list[0]["dataframe"]
    pd.testing.assert_frame_equal(got, ref)


@pytest.mark.parametrize("rows", [
    [{"FIRSTOCCURRENCE": VELMORA_START_MS, "ENTITYTYPE": "Switch", "DRAVCAUSETYPE": 1, "EVENTID": 1}],
    [{"FIRSTOCCURRENCE": VELMORA_START_MS + j, "ENTITYTYPE": "Router", "DRAVCAUSETYPE": 1, "EVENTID": 1} for j in range(10)],
])
def test_velmora_nothing_left_gives_one_empty_item(rows, tmp_path):
    write_pickle_bz2(tmp_path / "data_Velmora.pickle.bz2", pd.DataFrame(rows))
    ds = bl.VelmoraDataset(str(tmp_path))
    assert ds.size == 1 and ds.get_keys() == [0]
    assert len(ds.raw_data_list[0]["dataframe"]) == 0
    assert names_and_events(ds[0]) == ([], [], [], [])


def test_velmora_missing_column(tmp_path):
    write_pickle_bz2(tmp_path / "data_Velmora.pickle.bz2", pd.DataFrame({"FIRSTOCCURRENCE": [1], "ENTITYTYPE": ["Router"], "DRAVCAUSETYPE": [1]}))
    with pytest.raises(KeyError, match="EVENTID"):
        bl.VelmoraDataset(str(tmp_path))
