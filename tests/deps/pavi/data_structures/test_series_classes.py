"""Host series classes: bounded series, lazy series, keyed bundles, segments."""

import datetime
import pickle

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.data_structures import BoundTimeSeries, Segment, TimeSeries


def test_bound_series_access_and_text():
    series = pavi.observations(np.array([1, 2, 4]), np.array([1.5, 2.5, 3.5]))
    assert [(o.time_tick, o.value) for o in series] == [(1, 1.5), (2, 2.5), (4, 3.5)]
    assert series[-1].value == 3.5 and list(series[1:].to_numpy()[0]) == [2, 4]
    with pytest.raises(IndexError):
        series[3]
    assert str(series) == repr(series) == "[(1, 1.5), (2, 2.5), (4, 3.5)]"
    long = pavi.observations(np.arange(5000.0))
    assert len(repr(long)) <= 2000
    assert len(BoundTimeSeries(pavi._get_context())) == 0


@pytest.mark.parametrize(
    "start, end, inclusive, want",
    [(None, None, False, [1, 2, 4]), (2, 4, True, [2, 4]), (2, 4, False, [2]), (5, 9, True, [])],
)
def test_lazy_series_ranges(start, end, inclusive, want):
    ts = pavi.observations(np.array([1, 2, 4]), np.array([1.5, 2.5, 3.5])).to_time_series()
    assert list(ts.materialize(start, end, inclusive).to_numpy()[0]) == want


def test_time_references_travel_with_series_and_pickles():
    start = datetime.datetime(2020, 1, 1)
    ts = pavi.observations(np.array([0, 1]), np.array([1.0, 2.0])).to_time_series(start, datetime.timedelta(hours=1))
    assert isinstance(ts, TimeSeries) and ts.trs.start_time == start
    assert str(ts) == "[(2020-01-01T00:00:00Z, 1.0), (2020-01-01T01:00:00Z, 2.0)]"
    back = pickle.loads(pickle.dumps(ts))
    assert back.trs == ts.trs and list(back.to_numpy()[1]) == [1.0, 2.0]
    assert pickle.loads(pickle.dumps(ts.trs)) == ts.trs
    assert ts.materialize().trs == ts.trs


def test_bundle_access_and_bounded_text():
    data = {f"k{i}": pavi.observations(np.arange(8.0)) for i in range(12)}
    bundle = pavi.multi_time_series(data).materialize()
    assert len(bundle) == 12 and "k3" in bundle and list(bundle)[:2] == ["k0", "k1"]
    with pytest.raises(KeyError):
        bundle["missing"]
    text = str(bundle)
    assert text.count("k") == 10 and text.endswith("...}") and text.count("(") == 50
    assert list(bundle["k0"].to_numpy()[1]) == list(np.arange(8.0))


def test_segment_bounds():
    tsc = pavi._get_context()
    inner = pavi.observations(np.array([3, 5]), np.array([1.0, 2.0]))._j_observations
    seg = Segment(tsc, inner)
    assert (seg.start, seg.end) == (3, 5)
    assert (Segment(tsc, inner, 0, 9).start, Segment(tsc, inner, 0, 9).end) == (0, 9)
