"""Statistics, forecast records, write formats, segment wrappers, the buffer supplier."""

import datetime

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._native import engine as native
from quilta_ts_libs.deps.pavi.data_structures import Prediction, TRS, ValueSummary
from quilta_ts_libs.deps.pavi.data_structures.cross_language.BufferWrapFactory import BufferWrapFactory
from quilta_ts_libs.deps.pavi.data_structures.io.OutputLayout import OutputLayout
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenSliceBundle import FrozenSliceBundle
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenSliceTrack import FrozenSliceTrack
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenTrackBundle import FrozenTrackBundle


@pytest.mark.parametrize("x", [np.array([4.0, 1.0, 3.0, 2.0]), np.random.default_rng(3).normal(size=101)])
def test_value_summary_matches_numpy(x):
    s = ValueSummary(pavi._get_context(), native.NumStats(x))
    assert s.mean == pytest.approx(np.mean(x)) and s.std == pytest.approx(np.std(x))
    assert (s.min, s.max) == (x.min(), x.max())
    assert [s._25, s._50, s._75] == pytest.approx(np.percentile(x, [25, 50, 75]))
    assert str(s) == s.toString() and "mean" in str(s)


@pytest.mark.parametrize("value, want", [(2.5, 2.5), ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]), ([], [])])
def test_prediction_reads_numbers_and_lists(value, want):
    p = Prediction(pavi._get_context(), native.Prediction(value, 1.0, 4.0, 0.5))
    assert p.value == want
    if isinstance(want, list):
        assert p.value is not p.value
    assert (p.lower_bound, p.upper_bound, p.error) == (1.0, 4.0, 0.5)
    assert p.toString() == str(p)


def test_output_layout_is_abstract():
    with pytest.raises(TypeError):
        OutputLayout()

    class Fmt(OutputLayout):
        def write(self, observations, encode_value_func, options):
            return OutputLayout.write(self, observations, encode_value_func, options)

    assert Fmt().write(None, str, {}) is None


def test_buffer_supplier_wraps_and_translates_the_reference():
    factory = BufferWrapFactory()
    ticks, values = np.array([0, 2]), np.array([1.0, 2.0])
    plain = factory.get(ticks, values, None, 2, 2, None)
    assert plain.trs is None and np.shares_memory(plain._j_collection.getValueBuffer(), values)
    start_ns = 1_614_834_367_123_456_789
    j_trs = native.TRS(1_500_000, start_ns)
    c = factory.get(ticks, values, None, 2, 2, j_trs)
    assert c.trs.granularity == datetime.timedelta(milliseconds=1)
    assert c.trs.start_time == datetime.datetime(2021, 3, 4, 5, 6, 7, 123456)
    assert c.trs._j_trs is j_trs
    assert BufferWrapFactory.__engine_interfaces__


@pytest.mark.parametrize(
    "granularity, start, ns",
    [
        (datetime.timedelta(days=1), datetime.datetime(1990, 7, 6), (86_400 * 10**9, 647_222_400 * 10**9)),
        (datetime.timedelta(microseconds=1), datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1))), (1000, -3600 * 10**9)),
    ],
)
def test_time_reference(granularity, start, ns):
    trs = TRS(pavi._get_context(), granularity, start)
    assert (trs._j_trs.granularity_ns, trs._j_trs.start_ns) == ns
    assert (trs.granularity, trs.start_time) == (granularity, start)
    with pytest.raises(ValueError, match="positive"):
        TRS(pavi._get_context(), datetime.timedelta(0), start)


class _Recorder:
    """Stands in for engine segment objects: records the call and returns a new recorder."""

    def __init__(self, log):
        self.log = log

    def __getattr__(self, name):
        def call(*args):
            self.log.append((name, args))
            return _Recorder(self.log)

        return call


@pytest.mark.parametrize("cls, flatten_cls", [(FrozenSliceTrack, FrozenTrackBundle), (FrozenSliceBundle, FrozenSliceBundle)])
def test_segment_wrappers_forward_to_the_engine(cls, flatten_cls):
    tsc = pavi._get_context()
    log = []
    seg = cls(tsc, _Recorder(log))
    assert type(seg.transform_segments("t")) is cls and log[-1] == ("transformSegments", ("t",))
    seg.transform_segments("t", {})
    assert log[-1] == ("transformSegments", ("t", {}))
    f = seg.filter(len)
    assert type(f) is cls and isinstance(log[-1][1][0], tsc.java_bridge.java_implementations.FilterFunction)
    seg.map_segments(max)
    assert isinstance(log[-1][1][0], tsc.java_bridge.java_implementations.BinaryMapFunction)
    assert type(seg.flatten()) is flatten_cls and log[-1] == ("flatten", ())
    seg.add_segment_annotation("k", "r")
    assert log[-1] == ("addSegmentAnnotation", ("k", "r"))
    assert f._tsc is tsc
