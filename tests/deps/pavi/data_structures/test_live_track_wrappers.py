"""The host side of live series over a call-recording engine: which engine calls each
operation makes, with which arguments, and what it returns."""

import datetime as dt

import pytest

from quilta_ts_libs.deps.pavi.data_structures.live_track.LiveTrack import LiveTrack
from quilta_ts_libs.deps.pavi.data_structures.live_track.SegmentLiveTrack import SegmentLiveTrack
from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.LiveTrackBundle import LiveTrackBundle
from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.SegmentLiveTrackBundle import SegmentLiveTrackBundle
from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.KeyedPointFeed import KeyedPointFeed

from .._engine_recorder import Node


class Wrapped:
    def __init__(self, kind, *args):
        self.kind, self.args = kind, args

    def __eq__(self, other):
        return isinstance(other, Wrapped) and (self.kind, self.args) == (other.kind, other.args)

    def __repr__(self):
        return f"{self.kind}{self.args}"


class Impl:
    def __getattr__(self, kind):
        return lambda *args: Wrapped(kind, *args)


class Bridge:
    java_implementations = Impl()

    def __init__(self, log):
        self.log = log

    def convert_to_java_set(self, values):
        return ("set", frozenset(values))

    def convert_to_java_map(self, mapping):
        return dict(mapping)

    def cast_to_j_if_necessary(self, value):
        return value

    def convert_to_java_list(self, values):
        return ("list", list(values))

    def cast_to_py_if_necessary(self, value, hint=None):
        self.log.append(("cast", (value, hint)))
        return value, type(value).__name__


class Context:
    def __init__(self):
        self.log = []
        self.packages = Node(self.log, "packages")
        self.java_bridge = Bridge(self.log)


@pytest.fixture
def ctx():
    return Context()


def calls(ctx, name):
    return [args for n, args in ctx.log if n == name]


def keyed(ctx, trs=None):
    return LiveTrackBundle(ctx, Node(ctx.log, "stream"), trs)


def single(ctx, trs=None):
    return LiveTrack(ctx, Node(ctx.log, "stream"), trs)


def test_constructors_store_their_fields_and_check_only_the_argument_count(ctx):
    trs = object()
    assert single(ctx)._trs is None
    assert LiveTrack(ctx, "j", trs=trs)._trs is trs
    with pytest.raises(TypeError):
        LiveTrack(ctx)
    with pytest.raises(TypeError):
        LiveTrackBundle(ctx, "j", None, None)
    with pytest.raises(TypeError):
        LiveTrackBundle(ctx, j_live_track="j")


@pytest.mark.parametrize(
    "op, engine_call, engine_args",
    [
        (lambda s: s.segment(5), "segment", (5, 1)),
        (lambda s: s.segment_by_time(1000), "segmentByTime", (1000, 1000)),
        (lambda s: s.segment_by_time(1000, 250), "segmentByTime", (1000, 250)),
        (lambda s: s.segment_by_time(1000, 0), "segmentByTime", (1000, 0)),
        (lambda s: s.segment_by_auto_clock_time([1, 2], 3), "segmentByAutoClockTime", (2, ("set", frozenset({1, 2})), 3)),
        (lambda s: s.segment_by_auto_clock_time([1], 3, 5), "segmentByAutoClockTime", (5, ("set", frozenset({1})), 3)),
    ],
)
@pytest.mark.parametrize("make", [single, keyed])
def test_segmentations_pass_their_arguments_and_keep_the_time_reference(ctx, make, op, engine_call, engine_args):
    trs = object()
    result = op(make(ctx, trs))
    (args,) = calls(ctx, engine_call)
    assert args[-len(engine_args) :] == engine_args
    assert result._trs is trs
    assert type(result) is (SegmentLiveTrack if make is single else SegmentLiveTrackBundle)


@pytest.mark.parametrize("make", [single, keyed])
def test_segment_refuses_a_missing_step(ctx, make):
    with pytest.raises(ValueError, match="step"):
        make(ctx).segment(5, None)
    assert calls(ctx, "segment") == []


def test_anchors_are_wrapped_as_filters_or_converted_from_expressions(ctx):
    fn = lambda v: v > 1  # noqa: E731
    single(ctx).segment_by_anchor(fn, 2, 3)
    keyed(ctx).segment_by_anchor("expr", 2, 3)
    anchors = calls(ctx, "segmentByAnchor")
    assert anchors[0][1:] == (Wrapped("FilterFunction", fn), 2, 3)
    assert calls(ctx, "toFilterFunction") == [("expr",)]


def test_partition_asks_the_runtime_only_for_minus_one(ctx):
    keyed(ctx).partition()
    keyed(ctx).partition(4, partition_polling_interval=250)
    assert calls(ctx, "availableProcessors") == [()]
    assert calls(ctx, "partition")[1] == (4, 250)
    for bad in (0, -2):
        with pytest.raises(ValueError, match="partitions"):
            keyed(ctx).partition(bad)


def test_join_defaults_wrapping_and_result_classes(ctx):
    left = SegmentLiveTrack(ctx, Node(ctx.log, "stream"), object())
    right = single(ctx)
    result = left.left_join(right)
    ((_, join, interp),) = calls(ctx, "leftJoin")
    assert join.kind == "BinaryMapFunction" and join.args[0](1, 2) == ("list", [1, 2])
    assert interp.kind == "Interpolator" and interp.args[0](None, None, 0) is None
    assert type(result) is LiveTrack and result._trs is None
    # one default interpolator per method, shared by every call; none reaches the engine as none
    assert LiveTrack.left_join.__defaults__[1] is LiveTrack.left_join.__defaults__[1]
    assert LiveTrack.left_join.__defaults__[1] is not LiveTrack.right_join.__defaults__[1]
    left.full_join(right, None, None)
    ((_, _, li, ri),) = calls(ctx, "fullJoin")
    assert li is None and ri.kind == "Interpolator"
    with pytest.raises(AttributeError, match="_j_live_track"):
        left.inner_join(keyed(ctx))


def test_interval_join_keeps_the_left_time_reference(ctx):
    trs = object()
    result = keyed(ctx, trs).interval_join(keyed(ctx), "expr", 1, 2)
    assert calls(ctx, "toFilterFunction") == [("expr",)]
    assert result._trs is trs


def test_bundle_map_turns_markers_and_constants_into_expressions(ctx):
    bundle = keyed(ctx)
    bundle.map(5)
    bundle.map((None, None))
    bundle.map((None, 2))
    bundle.map((None, "name"))
    assert calls(ctx, "constant") == [(5,)]
    assert calls(ctx, "id") == [()]
    assert calls(ctx, "idIndex") == [(2,)]
    assert calls(ctx, "idAttr") == [("name",)]
    fn = lambda v: v  # noqa: E731
    bundle.map(fn)
    assert calls(ctx, "map")[-1] == (Wrapped("UnaryMapFunction", fn),)


def test_poll_next_and_peek_pass_the_interval_and_the_time_reference(ctx, monkeypatch):
    import quilta_ts_libs.deps.pavi.data_structures.live_track.LiveTrack as module

    built = []
    monkeypatch.setattr(module, "TimeSeries", lambda *args: built.append(args) or args)
    trs = object()
    live = single(ctx, trs)
    live.poll()
    live.poll(polling_interval=250)
    next(live)
    assert calls(ctx, "poll") == [(-1,), (250,), ()]
    assert all(args[2] is trs for args in built)


def test_keyed_point_feed_converts_each_key_with_its_own_hint(ctx):
    class Obs:
        def getTimeTick(self):  # noqa: N802
            return 7

        def getValue(self):  # noqa: N802
            return {"a": 1.5, "b": "x"}

    class Engine:
        def poll(self, ms=None):
            return Obs()

    feed = KeyedPointFeed(ctx, Engine())
    feed.poll()
    feed.poll()
    casts = [args for n, args in ctx.log if n == "cast"]
    assert casts == [(1.5, None), ("x", None), (1.5, "float"), ("x", "str")]


@pytest.mark.parametrize(
    "granularity, text_offset",
    [(dt.timedelta(milliseconds=1), "+0000"), (dt.timedelta(milliseconds=1.5), "+0000")],
)
def test_with_trs_formats_the_start_time(ctx, granularity, text_offset):
    live = single(ctx)
    live.with_trs(granularity, dt.datetime(2021, 3, 4, 5, 6, 7, 8))
    ((text, _fmt),) = calls(ctx, "parse")
    assert text == "2021-03-04T05:06:07.000008" + text_offset
    duration = calls(ctx, "ofMillis") or calls(ctx, "ofNanos")
    assert duration == ([(1,)] if granularity == dt.timedelta(milliseconds=1) else [(1_500_000,)])
