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
    """Many keyed series in motion over one engine stream.

    Each key's series is processed on its own; joins pair the series of equal keys. Every
    operation returns a new live series; ``poll`` gives ``MultiTimeSeries`` of what was
    resolved.

    Parameters
    ----------
    tsc : context
        The engine context.
    j_stream_mts : engine stream
        The keyed engine stream this series wraps.
    trs : TRS, optional
        Its time reference.
    """

    def __init__(self, tsc, j_stream_mts, trs=None):
        self._tsc = tsc
        self._j_stream_mts = j_stream_mts
        self._trs = trs

    def __next__(self):
        """The next non-empty batch, as ``poll()``.

        Returns
        -------
        MultiTimeSeries

        Raises
        ------
        StopIteration
            Once every source ended and everything was taken.
        """
        cls = MultiTimeSeries
        tsc = self._tsc
        return cls(tsc, self._j_stream_mts.poll())

    def __iter__(self):
        """Iterate over the batches ``poll()`` gives until the sources end.

        Returns
        -------
        iterator
        """
        return _polled(self)

    def run(self):
        """Drive the stream until its sources end, dropping its output after the sinks.

        A queue never ends: over a queue this returns only through an error or an
        interruption (Ctrl-C).

        Raises
        ------
        Exception
            The first error raised by a callback of the pipeline, unchanged.
        """
        self._j_stream_mts.run()

    def add_sink(self, multi_data_sink):
        """Hand every batch this series delivers to ``multi_data_sink.dump``.

        The sink is held by this series, so it keeps receiving batches whether or not
        the returned series is kept. Sinks of one pipeline are called one at a time,
        also under ``partition``.

        Parameters
        ----------
        multi_data_sink : MultiDataSink
            Its ``dump(batch)`` gets a list of ``(key, Observation)`` pairs.

        Returns
        -------
        LiveTrackBundle
            This series' output after the sink.
        """
        cls = LiveTrackBundle
        j_sink = self._tsc.java_bridge.java_implementations.JavaMultiDataSink(multi_data_sink)
        return cls(self._tsc, self._j_stream_mts.addSink(j_sink))

    def partition(self, num_partitions=-1, partition_polling_interval=1000):
        """Process the keys on ``num_partitions`` threads.

        A router thread sends each key (by hash) to one of ``num_partitions`` bounded
        queues served by one worker each; every key's order is kept, and the result is the
        same multiset as without partitions. Threads start at the first poll and stop when
        the pipeline is collected or the interpreter exits.

        Parameters
        ----------
        num_partitions : int, default -1
            Worker threads (-1: the number of processors).
        partition_polling_interval : int, default 1000
            Milliseconds the router waits between passes over idle sources.

        Returns
        -------
        LiveTrackBundle

        Raises
        ------
        ValueError
            If ``num_partitions`` is below 1 (other than -1).
        """
        if num_partitions == -1:
            num_partitions = self._tsc.packages.java.lang.Runtime.getRuntime().availableProcessors()
        if isinstance(num_partitions, int) and not isinstance(num_partitions, bool) and num_partitions < 1:
            raise ValueError(f"partition: the number of partitions must be a positive integer or -1, got {num_partitions!r}")
        cls = LiveTrackBundle
        return cls(self._tsc, self._j_stream_mts.partition(num_partitions, partition_polling_interval))

    def to_keyed_point_feed(self):
        """The series one tick at a time, every key's value at that tick together.

        Returns
        -------
        KeyedPointFeed
        """
        cls = KeyedPointFeed
        tsc = self._tsc
        return cls(tsc, self._j_stream_mts.toKeyedPointFeed())

    def peek(self):
        """What the series has resolved so far, without taking it and without waiting.

        Returns
        -------
        MultiTimeSeries or None
            A copy of the buffered observations; None when there are none.
        """
        optional = self._j_stream_mts.peek()
        if not optional.isPresent():
            return None
        return MultiTimeSeries(self._tsc, optional.get())

    def poll(self, polling_interval=-1):
        """Take everything the series has resolved so far, waiting while there is nothing.

        Parameters
        ----------
        polling_interval : int, default -1
            Milliseconds to wait between passes over the sources when nothing is
            resolved (-1: 10 ms). The call returns only once something arrived.

        Returns
        -------
        MultiTimeSeries
            The observations of each key in time order; iterate over it (or call ``to_numpy``).

        Raises
        ------
        StopIteration
            Once every source ended and everything was taken.
        Exception
            An error raised by a callback of the pipeline, unchanged, at this and every
            later poll.
        """
        cls = MultiTimeSeries
        tsc = self._tsc
        return cls(tsc, self._j_stream_mts.poll(polling_interval))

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
        LiveTrackBundle
        """
        from quilta_ts_libs.deps.pavi.data_structures.live_track.LiveTrack import _with_trs_parts
        from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

        tsc = self._tsc
        start, j_trs = _with_trs_parts(tsc, granularity, start_time)
        trs = TRS(tsc, granularity, start, j_trs)
        return LiveTrackBundle(tsc, self._j_stream_mts.withTRS(j_trs), trs)

    def interval_join(self, right_stream_mts, filter_func, left_delta, right_delta):
        """For each left point, the right observations of each key within [t - left_delta, t + right_delta].

        Each value is ``[left value, Segment of the right observations]``; a point is
        emitted once the right series passed t + right_delta or ended.

        Parameters
        ----------
        right_stream_mts : LiveTrackBundle
        filter_func : callable or expression
            Which left observations are points.
        left_delta, right_delta : int
            Window bounds in ticks (not negative).

        Returns
        -------
        LiveTrackBundle
        """
        tsc = self._tsc
        f = _filter_function(tsc, filter_func)
        engine_method = self._j_stream_mts.intervalJoin
        right = right_stream_mts._j_stream_mts
        return LiveTrackBundle(tsc, engine_method(right, f, left_delta, right_delta), self._trs)

    def resample(self, periodicity, interpolator):
        """The series of each key on the grid j * ``periodicity`` over [first, last] tick.

        A grid tick is emitted once two later observations arrived (the interpolator's
        future neighbours) or the source ended; an observation exactly on the grid is
        kept (the last of several).

        Parameters
        ----------
        periodicity : int
            Grid step in ticks (positive).
        interpolator : interpolator or callable
            An engine interpolator, an object with ``interpolate(history, future, tick)``
            or a callable ``f(history, future, tick)``.

        Returns
        -------
        LiveTrackBundle

        Raises
        ------
        ValueError
            If the periodicity is not positive or the interpolator is None.
        """
        i = _interp(self._tsc, interpolator)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.resample(periodicity, i), self._trs)

    def fillna(self, interpolator, null_value=None):
        """Replace every value equal to ``null_value`` by the interpolator's value at its tick.

        Parameters
        ----------
        interpolator : interpolator or callable
            Gets at most two earlier and two later non-null observations of each key; a null is
            emitted once two later non-null values arrived or the source ended.
        null_value : object, default None
            The value to replace (NaN matches NaN).

        Returns
        -------
        LiveTrackBundle

        Raises
        ------
        ValueError
            If the interpolator is None.
        """
        i = _interp(self._tsc, interpolator)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.fillna(i, null_value), self._trs)

    def _join(self, method, right_stream_mts, join_func, *interps):
        j_joined = _joined(self, self._j_stream_mts, right_stream_mts, "_j_stream_mts", method, join_func, interps)
        return LiveTrackBundle(self._tsc, j_joined)

    def inner_join(self, right_stream_mts, join_func=None):
        """Pair observations of equal tick of each key in both series.

        Parameters
        ----------
        right_stream_mts : LiveTrackBundle
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.

        Returns
        -------
        LiveTrackBundle
        """
        return self._join("innerJoin", right_stream_mts, join_func)

    def left_join(self, right_stream_mts, join_func=None, interp_func=_default_interpolator()):
        """Every left observation, with the right one of equal tick or a filled one.

        Parameters
        ----------
        right_stream_mts : LiveTrackBundle
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        interp_func : callable, optional
            ``f(history, future, tick)`` filling the missing side (default: None values).

        Returns
        -------
        LiveTrackBundle
        """
        return self._join("leftJoin", right_stream_mts, join_func, interp_func)

    def right_join(self, right_stream_mts, join_func=None, interp_func=_default_interpolator()):
        """Every right observation, with the left one of equal tick or a filled one.

        Parameters
        ----------
        right_stream_mts : LiveTrackBundle
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        interp_func : callable, optional
            ``f(history, future, tick)`` filling the missing side (default: None values).

        Returns
        -------
        LiveTrackBundle
        """
        return self._join("rightJoin", right_stream_mts, join_func, interp_func)

    def left_outer_join(self, right_stream_mts, join_func=None, interp_func=_default_interpolator()):
        """The left observations without a right one of equal tick, with a filled right value.

        Parameters
        ----------
        right_stream_mts : LiveTrackBundle
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        interp_func : callable, optional
            ``f(history, future, tick)`` filling the missing side (default: None values).

        Returns
        -------
        LiveTrackBundle
        """
        return self._join("leftOuterJoin", right_stream_mts, join_func, interp_func)

    def right_outer_join(self, right_stream_mts, join_func=None, interp_func=_default_interpolator()):
        """The right observations without a left one of equal tick, with a filled left value.

        Parameters
        ----------
        right_stream_mts : LiveTrackBundle
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        interp_func : callable, optional
            ``f(history, future, tick)`` filling the missing side (default: None values).

        Returns
        -------
        LiveTrackBundle
        """
        return self._join("rightOuterJoin", right_stream_mts, join_func, interp_func)

    def full_join(
        self,
        right_stream_mts,
        join_func=None,
        left_interp_func=_default_interpolator(),
        right_interp_func=_default_interpolator(),
    ):
        """Every observation of either side; the missing side is filled.

        Parameters
        ----------
        right_stream_mts : LiveTrackBundle
            Driven alike (both unpartitioned, or below the same partition).
        join_func : callable, optional
            ``f(left_value, right_value)``; default: the pair ``[left, right]``.
        left_interp_func, right_interp_func : callable, optional
            Fill a missing left or right value (default: None values).

        Returns
        -------
        LiveTrackBundle
        """
        return self._join("fullJoin", right_stream_mts, join_func, left_interp_func, right_interp_func)

    def map(self, func):
        """Apply ``func`` to every value.

        Parameters
        ----------
        func : callable or expression
            ``f(value)``; an engine expression runs without host code.

        Returns
        -------
        LiveTrackBundle
        """
        from quilta_ts_libs.deps.pavi.functions import expressions

        if _callable(func):
            func = self._tsc.java_bridge.java_implementations.UnaryMapFunction(func)
        f = expressions._wrap_object_expression(func, self._tsc)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.map(f), self._trs)

    def map_with_key(self, func):
        """Apply ``func(key, value)`` to every value.

        Parameters
        ----------
        func : callable
            ``f(key, value)``.

        Returns
        -------
        LiveTrackBundle
        """
        f = self._tsc.java_bridge.java_implementations.BinaryMapFunction(func)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.mapWithKey(f), self._trs)

    def fanout(self, func):
        """One observation per element of ``func(value)``, all at the value's tick.

        Parameters
        ----------
        func : callable
            ``f(value)`` returning a list.

        Returns
        -------
        LiveTrackBundle

        Raises
        ------
        TypeError
            At the poll that meets a result which is not a list.
        """
        f = self._tsc.java_bridge.java_implementations.UnaryMapFunction(func)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.fanOut(f), self._trs)

    def filter(self, func):
        """Keep the observations whose value satisfies ``func``.

        Parameters
        ----------
        func : callable or expression
            ``f(value)`` giving a truth value.

        Returns
        -------
        LiveTrackBundle
        """
        f = _filter_function(self._tsc, func)
        return LiveTrackBundle(self._tsc, self._j_stream_mts.filter(f), self._trs)

    def segment(self, window, step=1):
        """Windows of ``window`` consecutive observations of each key, one every ``step`` observations.

        Only full windows are emitted (a short tail is dropped at the end).

        Parameters
        ----------
        window : int
            Observations per window (positive).
        step : int, default 1
            Observations between window starts (positive).

        Returns
        -------
        SegmentLiveTrackBundle
            A series whose values are segments, ticked at each window's first observation.
        """
        if step is None:
            raise ValueError("segment: the step must be a positive integer, got None")
        from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.SegmentLiveTrackBundle import (
            SegmentLiveTrackBundle,
        )

        tsc = self._tsc
        return SegmentLiveTrackBundle(tsc, self._j_stream_mts.segment(window, step), self._trs)

    def segment_by_time(self, window, step=None):
        """Time windows [s, s + window) with s = first tick + j * step of each key.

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
        SegmentLiveTrackBundle
        """
        if step is None:
            step = window
        from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.SegmentLiveTrackBundle import (
            SegmentLiveTrackBundle,
        )

        tsc = self._tsc
        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByTime(self._j_stream_mts, window, step)
        return SegmentLiveTrackBundle(tsc, j, self._trs)

    def segment_by_anchor(self, func, left_delta, right_delta):
        """A window [a - left_delta, a + right_delta] around every anchor observation a of each key.

        Parameters
        ----------
        func : callable or expression
            Which observations are anchors.
        left_delta, right_delta : int
            Ticks before and after the anchor (not negative).

        Returns
        -------
        SegmentLiveTrackBundle
        """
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
        """Aligned tumbling windows of an automatically chosen clock period of each key.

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
        SegmentLiveTrackBundle
        """
        tsc = self._tsc
        j_clock_times = tsc.java_bridge.convert_to_java_set(clock_times)
        from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.SegmentLiveTrackBundle import (
            SegmentLiveTrackBundle,
        )

        j = tsc.packages.time_series.streaming.utils.HostConnector.segmentByAutoClockTime(
            self._j_stream_mts, min_sample_size, j_clock_times, factor
        )
        return SegmentLiveTrackBundle(tsc, j, self._trs)
