"""Many keyed series in motion over one engine keyed stream.

Each key's series is processed on its own; joins pair the series of equal keys. Results of
``poll`` are bounded keyed series (``MultiTimeSeries``) of what the engine has resolved.
"""

import datetime

from quilta_ts_libs.deps.pavi.data_structures._live_common import (
    _callable,
    _default_interpolator,
    _interp,
    _joined,
    _polled,
)
from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.KeyedPointFeed import KeyedPointFeed
from quilta_ts_libs.deps.pavi.data_structures.multi_time_series.MultiTimeSeries import MultiTimeSeries


def _filter_function(tsc, func):
    if _callable(func):
        return tsc.java_bridge.java_implementations.FilterFunction(func)
    return tsc.packages.time_series.transforms.utils.host.Expressions.toFilterFunction(func)


class LiveTrackBundle:
    def __init__(self, tsc, j_stream_mts, trs=None):
        self._tsc = tsc
        self._j_stream_mts = j_stream_mts
        self._trs = trs

    def __next__(self):
        cls = MultiTimeSeries
        tsc = self._tsc
        return cls(tsc, self._j_stream_mts.poll())

    def __iter__(self):
        return _polled(self)

    def run(self):
        """Drives the stream until its sources end (a queue never ends), dropping its output
        after the sinks."""
        self._j_stream_mts.run()

    def add_sink(self, multi_data_sink):
        cls = LiveTrackBundle
        j_sink = self._tsc.java_bridge.java_implementations.JavaMultiDataSink(multi_data_sink)
        return cls(self._tsc, self._j_stream_mts.addSink(j_sink))

    def partition(self, num_partitions=-1, partition_polling_interval=1000):
        if num_partitions == -1:
            num_partitions = self._tsc.packages.java.lang.Runtime.getRuntime().availableProcessors()
        if isinstance(num_partitions, int) and not isinstance(num_partitions, bool) and num_partitions < 1:
            raise ValueError(f"partition: the number of partitions must be a positive integer or -1, got {num_partitions!r}")
        cls = LiveTrackBundle
        return cls(self._tsc, self._j_stream_mts.partition(num_partitions, partition_polling_interval))

    def to_keyed_point_feed(self):
        cls = KeyedPointFeed
        tsc = self._tsc
        return cls(tsc, self._j_stream_mts.toKeyedPointFeed())

    def peek(self):
        optional = self._j_stream_mts.peek()
        if not optional.isPresent():
            return None
        return MultiTimeSeries(self._tsc, optional.get())

    def poll(self, polling_interval=-1):
        cls = MultiTimeSeries
        tsc = self._tsc
        return cls(tsc, self._j_stream_mts.poll(polling_interval))

    def with_trs(
        self,
        granularity=datetime.timedelta(milliseconds=1),
        start_time=datetime.datetime(1970, 1, 1, 0, 0, 0, 0, tzinfo=datetime.timezone.utc),
    ):
        from quilta_ts_libs.deps.pavi.data_structures.live_track.LiveTrack import _with_trs_parts
        from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

        tsc = self._tsc
        start, j_trs = _with_trs_parts(tsc, granularity, start_time)
        trs = TRS(tsc, granularity, start, j_trs)
        return LiveTrackBundle(tsc, self._j_stream_mts.withTRS(j_trs), trs)

    def interval_join(self, right_stream_mts, filter_func, left_delta, right_delta):
        tsc = self._tsc
        f = _filter_function(tsc, filter_func)
        engine_method = self._j_stream_mts.intervalJoin
        right = right_stream_mts._j_stream_mts
        return LiveTrackBundle(tsc, engine_method(right, f, left_delta, right_delta), self._trs)

    def resample(self, periodicity, interpolator):
        i = _interp(self._tsc, interpolator)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.resample(periodicity, i), self._trs)

    def fillna(self, interpolator, null_value=None):
        i = _interp(self._tsc, interpolator)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.fillna(i, null_value), self._trs)

    def _join(self, method, right_stream_mts, join_func, *interps):
        j_joined = _joined(self, self._j_stream_mts, right_stream_mts, "_j_stream_mts", method, join_func, interps)
        return LiveTrackBundle(self._tsc, j_joined)

    def inner_join(self, right_stream_mts, join_func=None):
        return self._join("innerJoin", right_stream_mts, join_func)

    def left_join(self, right_stream_mts, join_func=None, interp_func=_default_interpolator()):
        return self._join("leftJoin", right_stream_mts, join_func, interp_func)

    def right_join(self, right_stream_mts, join_func=None, interp_func=_default_interpolator()):
        return self._join("rightJoin", right_stream_mts, join_func, interp_func)

    def left_outer_join(self, right_stream_mts, join_func=None, interp_func=_default_interpolator()):
        return self._join("leftOuterJoin", right_stream_mts, join_func, interp_func)

    def right_outer_join(self, right_stream_mts, join_func=None, interp_func=_default_interpolator()):
        return self._join("rightOuterJoin", right_stream_mts, join_func, interp_func)

    def full_join(
        self,
        right_stream_mts,
        join_func=None,
        left_interp_func=_default_interpolator(),
        right_interp_func=_default_interpolator(),
    ):
        return self._join("fullJoin", right_stream_mts, join_func, left_interp_func, right_interp_func)

    def map(self, func):
        from quilta_ts_libs.deps.pavi.functions import expressions

        if _callable(func):
            func = self._tsc.java_bridge.java_implementations.UnaryMapFunction(func)
        f = expressions._wrap_object_expression(func, self._tsc)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.map(f), self._trs)

    def map_with_key(self, func):
        f = self._tsc.java_bridge.java_implementations.BinaryMapFunction(func)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.mapWithKey(f), self._trs)

    def fanout(self, func):
        f = self._tsc.java_bridge.java_implementations.UnaryMapFunction(func)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.fanOut(f), self._trs)

    def filter(self, func):
        f = _filter_function(self._tsc, func)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.filter(f), self._trs)

    def segment(self, window, step=1):
        if step is None:
            raise ValueError("segment: the step must be a positive integer, got None")
        from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.SegmentLiveTrackBundle import (
            SegmentLiveTrackBundle,
        )

        tsc = self._tsc
        return SegmentLiveTrackBundle(tsc, self._j_stream_mts.segment(window, step), self._trs)

    def segment_by_time(self, window, step=None):
        if step is None:
            step = window
        from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.SegmentLiveTrackBundle import (
            SegmentLiveTrackBundle,
        )

        tsc = self._tsc
        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByTime(self._j_stream_mts, window, step)
        return SegmentLiveTrackBundle(tsc, j, self._trs)

    def segment_by_anchor(self, func, left_delta, right_delta):
        tsc = self._tsc
        f = _filter_function(tsc, func)
        from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.SegmentLiveTrackBundle import (
            SegmentLiveTrackBundle,
        )

        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByAnchor(
            self._j_stream_mts, f, left_delta, right_delta
        )
        return SegmentLiveTrackBundle(tsc, j, self._trs)

    def segment_by_auto_clock_time(self, clock_times, factor, min_sample_size=2):
        tsc = self._tsc
        j_clock_times = tsc.java_bridge.convert_to_java_set(clock_times)
        from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.SegmentLiveTrackBundle import (
            SegmentLiveTrackBundle,
        )

        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByAutoClockTime(
            self._j_stream_mts, min_sample_size, j_clock_times, factor
        )
        return SegmentLiveTrackBundle(tsc, j, self._trs)
