"""One series in motion over an engine stream.

Every operation builds one further engine stream and wraps it; the engine resolves
observations as they arrive (whole windows only for segmentations) and holds them until
they are polled. A live series holds no observations itself.
"""

import datetime

from quilta_ts_libs.deps.pavi.data_structures._live_common import (
    _callable,
    _default_interpolator,
    _default_join,
    _interp,
    _joined,
    _polled,
)
from quilta_ts_libs.deps.pavi.data_structures.live_track.ObservationStream import ObservationStream
from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries


def _with_trs_parts(tsc, granularity, start_time):
    """The engine duration, the zone-complete start, and the engine time reference."""
    duration_class = tsc.packages.java.time.Duration
    micros = (granularity.days * 24 * 3600 + granularity.seconds) * 1_000_000 + granularity.microseconds
    if micros % 1000:
        # Sub-millisecond granularities are kept exactly instead of truncating to whole
        # milliseconds (a span under 1 ms would otherwise become a zero span).
        duration = duration_class.ofNanos(micros * 1000)
    else:
        duration = duration_class.ofMillis(micros // 1000)
    if start_time.tzinfo is None or start_time.utcoffset() is None:
        start_time = start_time.replace(tzinfo=datetime.timezone.utc)
    text = start_time.strftime("%Y-%m-%dT%H:%M:%S.%f%z")
    formatter = tsc.packages.java.time.format.DateTimeFormatter.ofPattern("yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX][X]")
    j_start = tsc.packages.java.time.ZonedDateTime.parse(text, formatter)
    j_trs = tsc.packages.time_series.core.utils.TRS.of(duration, j_start)
    return start_time, j_trs


class LiveTrack:
    def __init__(self, tsc, j_live_track, trs=None):
        self._tsc = tsc
        self._j_live_track = j_live_track
        self._trs = trs

    def run(self):
        """Drives the stream until its sources end (a queue never ends), dropping its output
        after the sinks."""
        self._j_live_track.run()

    def add_sink(self, data_sink):
        cls = LiveTrack
        j_sink = self._tsc.java_bridge.java_implementations.JavaDataSink(data_sink)
        return cls(self._tsc, self._j_live_track.addSink(j_sink))

    def to_observation_stream(self):
        cls = ObservationStream
        tsc = self._tsc
        return cls(tsc, self._j_live_track.toObservationStream())

    def peek(self):
        optional = self._j_live_track.peek()
        if not optional.isPresent():
            return None
        return TimeSeries(self._tsc, optional.get())

    def __iter__(self):
        return _polled(self)

    def poll(self, polling_interval=-1):
        cls = TimeSeries
        tsc = self._tsc
        result = self._j_live_track.poll(polling_interval)
        return cls(tsc, result, self._trs)

    def __next__(self):
        cls = TimeSeries
        tsc = self._tsc
        result = self._j_live_track.poll()
        return cls(tsc, result, self._trs)

    def resample(self, periodicity, func):
        i = _interp(self._tsc, func)
        return LiveTrack(self._tsc, self._j_live_track.resample(periodicity, i), self._trs)

    def fillna(self, interpolator, null_value=None):
        i = _interp(self._tsc, interpolator)
        return LiveTrack(self._tsc, self._j_live_track.fillna(i, null_value), self._trs)

    def _join(self, method, right_time_series, join_func, *interps):
        j_joined = _joined(self, self._j_live_track, right_time_series, "_j_live_track", method, join_func, interps)
        return LiveTrack(self._tsc, j_joined)

    def inner_join(self, right_time_series, join_func=None):
        if join_func is None:
            join_func = _default_join(self)
        tsc = self._tsc
        engine_method = self._j_live_track.innerJoin
        right = right_time_series._j_live_track
        return LiveTrack(tsc, engine_method(right, tsc.java_bridge.java_implementations.BinaryMapFunction(join_func)))

    def left_join(self, right_time_series, join_func=None, interp_func=_default_interpolator()):
        return self._join("leftJoin", right_time_series, join_func, interp_func)

    def right_join(self, right_time_series, join_func=None, interp_func=_default_interpolator()):
        return self._join("rightJoin", right_time_series, join_func, interp_func)

    def left_outer_join(self, right_time_series, join_func=None, interp_func=_default_interpolator()):
        return self._join("leftOuterJoin", right_time_series, join_func, interp_func)

    def right_outer_join(self, right_time_series, join_func=None, interp_func=_default_interpolator()):
        return self._join("rightOuterJoin", right_time_series, join_func, interp_func)

    def full_join(
        self,
        right_time_series,
        join_func=None,
        left_interp_func=_default_interpolator(),
        right_interp_func=_default_interpolator(),
    ):
        return self._join("fullJoin", right_time_series, join_func, left_interp_func, right_interp_func)

    def interval_join(self, right_stream_ts, filter_func, left_delta, right_delta):
        tsc = self._tsc
        if _callable(filter_func):
            f = tsc.java_bridge.java_implementations.FilterFunction(filter_func)
        else:
            f = tsc.packages.time_series.transforms.utils.host.Expressions.toFilterFunction(filter_func)
        engine_method = self._j_live_track.intervalJoin
        right = right_stream_ts._j_live_track
        return LiveTrack(tsc, engine_method(right, f, left_delta, right_delta), self._trs)

    def with_trs(
        self,
        granularity=datetime.timedelta(milliseconds=1),
        start_time=datetime.datetime(1970, 1, 1, 0, 0, 0, 0, tzinfo=datetime.timezone.utc),
    ):
        from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

        tsc = self._tsc
        start, j_trs = _with_trs_parts(tsc, granularity, start_time)
        trs = TRS(tsc, granularity, start, j_trs)
        return LiveTrack(tsc, self._j_live_track.withTRS(j_trs), trs)

    def map(self, func):
        f = self._tsc.java_bridge.java_implementations.UnaryMapFunction(func)
        return LiveTrack(self._tsc, self._j_live_track.map(f), self._trs)

    def filter(self, func):
        f = self._tsc.java_bridge.java_implementations.FilterFunction(func)
        return LiveTrack(self._tsc, self._j_live_track.filter(f), self._trs)

    def fanout(self, func):
        f = self._tsc.java_bridge.java_implementations.UnaryMapFunction(func)
        return LiveTrack(self._tsc, self._j_live_track.fanOut(f), self._trs)

    def segment(self, window, step=1):
        if step is None:
            raise ValueError("segment: the step must be a positive integer, got None")
        from quilta_ts_libs.deps.pavi.data_structures.live_track.SegmentLiveTrack import SegmentLiveTrack

        tsc = self._tsc
        return SegmentLiveTrack(tsc, self._j_live_track.segment(window, step), self._trs)

    def segment_by_time(self, window, step=None):
        if step is None:
            step = window
        from quilta_ts_libs.deps.pavi.data_structures.live_track.SegmentLiveTrack import SegmentLiveTrack

        tsc = self._tsc
        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByTime(self._j_live_track, window, step)
        return SegmentLiveTrack(tsc, j, self._trs)

    def segment_by_anchor(self, anchor_op, left_delta, right_delta):
        # A host callable is wrapped as a filter function here (the engine takes filter
        # functions and boolean expressions in this position).
        tsc = self._tsc
        if _callable(anchor_op):
            anchor_op = tsc.java_bridge.java_implementations.FilterFunction(anchor_op)
        from quilta_ts_libs.deps.pavi.data_structures.live_track.SegmentLiveTrack import SegmentLiveTrack

        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByAnchor(
            self._j_live_track, anchor_op, left_delta, right_delta
        )
        return SegmentLiveTrack(tsc, j, self._trs)

    def segment_by_auto_clock_time(self, clock_times, factor, min_sample_size=2):
        tsc = self._tsc
        j_clock_times = tsc.java_bridge.convert_to_java_set(clock_times)
        from quilta_ts_libs.deps.pavi.data_structures.live_track.SegmentLiveTrack import SegmentLiveTrack

        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByAutoClockTime(
            self._j_live_track, min_sample_size, j_clock_times, factor
        )
        return SegmentLiveTrack(tsc, j, self._trs)
