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
    """One series in motion over an engine stream.

    Every operation returns a new live series over a new engine node; observations are
    resolved as they arrive and each series buffers what it resolved until polled.

    Parameters
    ----------
    tsc : context
        The engine context.
    j_live_track : engine stream
        The engine stream this series wraps.
    trs : TRS, optional
        Its time reference.
    """

    def __init__(self, tsc, j_live_track, trs=None):
        self._tsc = tsc
        self._j_live_track = j_live_track
        self._trs = trs

    def run(self):
        """Drive the stream until its sources end, dropping its output after the sinks.

        A queue never ends: over a queue this returns only through an error or an
        interruption (Ctrl-C).

        Raises
        ------
        Exception
            The first error raised by a callback of the pipeline, unchanged.
        """
        self._j_live_track.run()

    def add_sink(self, data_sink):
        """Hand every batch this series delivers to ``data_sink.dump``.

        The sink is held by this series, so it keeps receiving batches whether or not
        the returned series is kept. Sinks of one pipeline are called one at a time,
        also under ``partition``.

        Parameters
        ----------
        data_sink : DataSink
            Its ``dump(batch)`` gets a list of ``Observation``.

        Returns
        -------
        LiveTrack
            This series' output after the sink.
        """
        cls = LiveTrack
        j_sink = self._tsc.java_bridge.java_implementations.JavaDataSink(data_sink)
        return cls(self._tsc, self._j_live_track.addSink(j_sink))

    def to_observation_stream(self):
        """The observations of this series one at a time.

        Returns
        -------
        ObservationStream
        """
        cls = ObservationStream
        tsc = self._tsc
        return cls(tsc, self._j_live_track.toObservationStream())

    def peek(self):
        """What the series has resolved so far, without taking it and without waiting.

        Returns
        -------
        TimeSeries or None
            A copy of the buffered observations; None when there are none.
        """
        optional = self._j_live_track.peek()
        if not optional.isPresent():
            return None
        return TimeSeries(self._tsc, optional.get())

    def __iter__(self):
        """Iterate over the batches ``poll()`` gives until the sources end.

        Returns
        -------
        iterator
        """
        return _polled(self)

    def poll(self, polling_interval=-1):
        """Take everything the series has resolved so far, waiting while there is nothing.

        Parameters
        ----------
        polling_interval : int, default -1
            Milliseconds to wait between passes over the sources when nothing is
            resolved (-1: 10 ms). The call returns only once something arrived.

        Returns
        -------
        TimeSeries
            The observations in time order; iterate over it (or call ``to_numpy``).

        Raises
        ------
        StopIteration
            Once every source ended and everything was taken.
        Exception
            An error raised by a callback of the pipeline, unchanged, at this and every
            later poll.
        """
        cls = TimeSeries
        tsc = self._tsc
        result = self._j_live_track.poll(polling_interval)
        return cls(tsc, result, self._trs)

    def __next__(self):
        """The next non-empty batch, as ``poll()``.

        Returns
        -------
        TimeSeries

        Raises
        ------
        StopIteration
            Once every source ended and everything was taken.
        """
        cls = TimeSeries
        tsc = self._tsc
        result = self._j_live_track.poll()
        return cls(tsc, result, self._trs)

    def resample(self, periodicity, func):
        """The series on the grid j * ``periodicity`` over [first, last] tick.

        A grid tick is emitted once two later observations arrived (the interpolator's
        future neighbours) or the source ended; an observation exactly on the grid is
        kept (the last of several).

        Parameters
        ----------
        periodicity : int
            Grid step in ticks (positive).
        func : interpolator or callable
            An engine interpolator, an object with ``interpolate(history, future, tick)``
            or a callable ``f(history, future, tick)``.

        Returns
        -------
        LiveTrack

        Raises
        ------
        ValueError
            If the periodicity is not positive or the interpolator is None.
        """
        i = _interp(self._tsc, func)
        return LiveTrack(self._tsc, self._j_live_track.resample(periodicity, i), self._trs)

    def fillna(self, interpolator, null_value=None):
        """Replace every value equal to ``null_value`` by the interpolator's value at its tick.

        Parameters
        ----------
        interpolator : interpolator or callable
            Gets at most two earlier and two later non-null observations; a null is
            emitted once two later non-null values arrived or the source ended.
        null_value : object, default None
            The value to replace (NaN matches NaN).

        Returns
        -------
        LiveTrack

        Raises
        ------
        ValueError
            If the interpolator is None.
        """
        i = _interp(self._tsc, interpolator)
        return LiveTrack(self._tsc, self._j_live_track.fillna(i, null_value), self._trs)

    def _join(self, method, right_time_series, join_func, *interps):
        j_joined = _joined(self, self._j_live_track, right_time_series, "_j_live_track", method, join_func, interps)
        return LiveTrack(self._tsc, j_joined)

    def inner_join(self, right_time_series, join_func=None):
        """Pair observations of equal tick in both series.

        Parameters
        ----------
        right_time_series : LiveTrack
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.

        Returns
        -------
        LiveTrack
        """
        if join_func is None:
            join_func = _default_join(self)
        tsc = self._tsc
        engine_method = self._j_live_track.innerJoin
        right = right_time_series._j_live_track
        return LiveTrack(tsc, engine_method(right, tsc.java_bridge.java_implementations.BinaryMapFunction(join_func)))

    def left_join(self, right_time_series, join_func=None, interp_func=_default_interpolator()):
        """Every left observation, with the right one of equal tick or a filled one.

        Parameters
        ----------
        right_time_series : LiveTrack
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        interp_func : callable, optional
            ``f(history, future, tick)`` filling the missing side (default: None values).

        Returns
        -------
        LiveTrack
        """
        return self._join("leftJoin", right_time_series, join_func, interp_func)

    def right_join(self, right_time_series, join_func=None, interp_func=_default_interpolator()):
        """Every right observation, with the left one of equal tick or a filled one.

        Parameters
        ----------
        right_time_series : LiveTrack
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        interp_func : callable, optional
            ``f(history, future, tick)`` filling the missing side (default: None values).

        Returns
        -------
        LiveTrack
        """
        return self._join("rightJoin", right_time_series, join_func, interp_func)

    def left_outer_join(self, right_time_series, join_func=None, interp_func=_default_interpolator()):
        """The left observations without a right one of equal tick, with a filled right value.

        Parameters
        ----------
        right_time_series : LiveTrack
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        interp_func : callable, optional
            ``f(history, future, tick)`` filling the missing side (default: None values).

        Returns
        -------
        LiveTrack
        """
        return self._join("leftOuterJoin", right_time_series, join_func, interp_func)

    def right_outer_join(self, right_time_series, join_func=None, interp_func=_default_interpolator()):
        """The right observations without a left one of equal tick, with a filled left value.

        Parameters
        ----------
        right_time_series : LiveTrack
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        interp_func : callable, optional
            ``f(history, future, tick)`` filling the missing side (default: None values).

        Returns
        -------
        LiveTrack
        """
        return self._join("rightOuterJoin", right_time_series, join_func, interp_func)

    def full_join(
        self,
        right_time_series,
        join_func=None,
        left_interp_func=_default_interpolator(),
        right_interp_func=_default_interpolator(),
    ):
        """Every observation of either side; the missing side is filled.

        Parameters
        ----------
        right_time_series : LiveTrack
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        left_interp_func, right_interp_func : callable, optional
            Fill a missing left or right value (default: None values).

        Returns
        -------
        LiveTrack
        """
        return self._join("fullJoin", right_time_series, join_func, left_interp_func, right_interp_func)

    def interval_join(self, right_stream_ts, filter_func, left_delta, right_delta):
        """For each left point, the right observations within [t - left_delta, t + right_delta].

        Each value is ``[left value, Segment of the right observations]``; a point is
        emitted once the right series passed t + right_delta or ended.

        Parameters
        ----------
        right_stream_ts : LiveTrack
        filter_func : callable or expression
            Which left observations are points.
        left_delta, right_delta : int
            Window bounds in ticks (not negative).

        Returns
        -------
        LiveTrack
        """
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
        """The same series with a time reference: tick k is ``start_time + k * granularity``.

        Parameters
        ----------
        granularity : datetime.timedelta, default 1 ms
            Length of one tick (positive; sub-millisecond spans are kept exactly).
        start_time : datetime.datetime, default 1970-01-01 UTC
            The instant of tick 0; a naive time is taken as UTC.

        Returns
        -------
        LiveTrack
        """
        from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

        tsc = self._tsc
        start, j_trs = _with_trs_parts(tsc, granularity, start_time)
        trs = TRS(tsc, granularity, start, j_trs)
        return LiveTrack(tsc, self._j_live_track.withTRS(j_trs), trs)

    def map(self, func):
        """Apply ``func`` to every value.

        Parameters
        ----------
        func : callable or expression
            ``f(value)``; an engine expression runs without host code.

        Returns
        -------
        LiveTrack
        """
        f = self._tsc.java_bridge.java_implementations.UnaryMapFunction(func)
        return LiveTrack(self._tsc, self._j_live_track.map(f), self._trs)

    def filter(self, func):
        """Keep the observations whose value satisfies ``func``.

        Parameters
        ----------
        func : callable or expression
            ``f(value)`` giving a truth value.

        Returns
        -------
        LiveTrack
        """
        f = self._tsc.java_bridge.java_implementations.FilterFunction(func)
        return LiveTrack(self._tsc, self._j_live_track.filter(f), self._trs)

    def fanout(self, func):
        """One observation per element of ``func(value)``, all at the value's tick.

        Parameters
        ----------
        func : callable
            ``f(value)`` returning a list.

        Returns
        -------
        LiveTrack

        Raises
        ------
        TypeError
            At the poll that meets a result which is not a list.
        """
        f = self._tsc.java_bridge.java_implementations.UnaryMapFunction(func)
        return LiveTrack(self._tsc, self._j_live_track.fanOut(f), self._trs)

    def segment(self, window, step=1):
        """Windows of ``window`` consecutive observations, one every ``step`` observations.

        Only full windows are emitted (a short tail is dropped at the end).

        Parameters
        ----------
        window : int
            Observations per window (positive).
        step : int, default 1
            Observations between window starts (positive).

        Returns
        -------
        SegmentLiveTrack
            A series whose values are segments, ticked at each window's first observation.
        """
        if step is None:
            raise ValueError("segment: the step must be a positive integer, got None")
        from quilta_ts_libs.deps.pavi.data_structures.live_track.SegmentLiveTrack import SegmentLiveTrack

        tsc = self._tsc
        return SegmentLiveTrack(tsc, self._j_live_track.segment(window, step), self._trs)

    def segment_by_time(self, window, step=None):
        """Time windows [s, s + window) with s = first tick + j * step.

        A window is emitted once a tick at or past its end arrived, or at the end;
        empty windows are skipped.

        Parameters
        ----------
        window : int
            Window length in ticks (positive).
        step : int, optional
            Ticks between window starts (default: ``window``, tumbling windows).

        Returns
        -------
        SegmentLiveTrack
        """
        if step is None:
            step = window
        from quilta_ts_libs.deps.pavi.data_structures.live_track.SegmentLiveTrack import SegmentLiveTrack

        tsc = self._tsc
        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByTime(self._j_live_track, window, step)
        return SegmentLiveTrack(tsc, j, self._trs)

    def segment_by_anchor(self, anchor_op, left_delta, right_delta):
        """A window [a - left_delta, a + right_delta] around every anchor observation a.

        Parameters
        ----------
        anchor_op : callable or expression
            Which observations are anchors.
        left_delta, right_delta : int
            Ticks before and after the anchor (not negative).

        Returns
        -------
        SegmentLiveTrack
        """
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
        """Aligned tumbling windows of an automatically chosen clock period.

        The period is the smallest clock time whose expected count (period / median gap
        of the first observations) reaches ``factor * min_sample_size``; windows with
        fewer than ``min_sample_size`` observations are dropped.

        Parameters
        ----------
        clock_times : iterable of int or datetime.timedelta
            Candidate periods, in ticks or as time spans (whole milliseconds).
        factor : float
            Required multiple of the minimum sample size (positive).
        min_sample_size : int, default 2
            Fewest observations a window keeps.

        Returns
        -------
        SegmentLiveTrack
        """
        tsc = self._tsc
        j_clock_times = tsc.java_bridge.convert_to_java_set(clock_times)
        from quilta_ts_libs.deps.pavi.data_structures.live_track.SegmentLiveTrack import SegmentLiveTrack

        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByAutoClockTime(
            self._j_live_track, min_sample_size, j_clock_times, factor
        )
        return SegmentLiveTrack(tsc, j, self._trs)
