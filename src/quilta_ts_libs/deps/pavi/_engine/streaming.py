"""Engine classes of the streaming series, reached by dotted path from ``packages``.

The streams themselves are C++ (``quilta_ts_libs._kernels.engine.LiveStream``); this module
holds the factories' entry points, the host side of sinks, the clock-time conversion and the
process-exit hook that stops every partition's threads.

Queue sources never end: ``run()`` and iteration over a live series fed by a queue return
only through an error or an interruption (Ctrl-C); give such loops a time limit.
"""

import atexit
import datetime as _dt
import threading

from quilta_ts_libs._kernels import engine as _core

_factories = _core.StreamFactories

# Partition threads are stopped and joined before the interpreter finalises.
atexit.register(_core._shutdown_streams)
# Python joins its non-daemon threads before the atexit hooks run: a push reader's thread
# blocked in ``put`` (its consumer gone) would hold the exit for ever. Closing every inbox
# first makes such a ``put`` raise, so the thread ends.
threading._register_atexit(_core._close_inboxes)


def _j_trs(trs):
    return None if trs is None else getattr(trs, "_j_trs", trs)


class LiveTrackBundleClass:
    """Static factories of keyed engine streams: ``reader`` and ``textFile``."""

    @staticmethod
    def reader(wrapped_reader, trs=None):
        """A keyed engine stream over a wrapped reader.

        Parameters
        ----------
        wrapped_reader : JavaPullLiveTrackBundleReader or JavaPushLiveTrackBundleReader
            The bridge's wrapper of a pull or a push reader.
        trs : TRS or engine TRS, optional
            The stream's time reference.

        Returns
        -------
        LiveStream

        Raises
        ------
        TypeError
            If the reader is not one of the two wrappers.
        """
        from quilta_ts_libs.deps.pavi._engine.bridge import JavaPullLiveTrackBundleReader, JavaPushLiveTrackBundleReader

        if isinstance(wrapped_reader, JavaPullLiveTrackBundleReader):
            return _factories.pullReader(wrapped_reader.reader, True, _j_trs(trs))
        if isinstance(wrapped_reader, JavaPushLiveTrackBundleReader):
            return _factories.pushReader(wrapped_reader.reader, _j_trs(trs))
        raise TypeError(
            f"reader: expected a wrapped pull or push reader, got {type(wrapped_reader).__name__}"
        )

    @staticmethod
    def textFile(path, map_function, trs=None):  # noqa: N802
        """A keyed engine stream over the lines of a text file.

        Parameters
        ----------
        path : str
        map_function : callable or wrapped function
            ``f(line)`` giving ``(key, observation)`` or None.
        trs : TRS or engine TRS, optional

        Returns
        -------
        LiveStream

        Raises
        ------
        TypeError
            If the path is not a string.
        """
        if not isinstance(path, str):
            raise TypeError(f"textFile: the path must be a string, got {type(path).__name__}")
        return _factories.textFile(path, map_function, _j_trs(trs))

    def __repr__(self):
        return "<engine class LiveTrackBundle>"


class LiveTrackClass:
    """Static factory of single engine streams over an engine pull reader."""

    @staticmethod
    def reader(j_reader, trs=None):
        """A single engine stream over an engine pull reader.

        Parameters
        ----------
        j_reader : HostPullLiveTrackReader or reader
            Gives ``poll()`` (messages) and ``parse(message)`` (an observation or None).
        trs : TRS or engine TRS, optional

        Returns
        -------
        LiveStream
        """
        return _factories.pullReader(j_reader, False, _j_trs(trs))

    def __repr__(self):
        return "<engine class LiveTrack>"


class StreamingHostConnector:
    """Static segmentations of engine streams that take the stream first."""

    @staticmethod
    def segmentByTime(stream, window, step):  # noqa: N802
        """Time windows of an engine stream (see ``LiveTrack.segment_by_time``).

        Parameters
        ----------
        stream : LiveStream
        window, step : int
            Window length and start spacing in ticks (positive).

        Returns
        -------
        LiveStream
        """
        return _factories.segmentByTime(stream, window, step)

    @staticmethod
    def segmentByAnchor(stream, filter_function, left_delta, right_delta):  # noqa: N802
        """Windows around anchors of an engine stream (see ``LiveTrack.segment_by_anchor``).

        Parameters
        ----------
        stream : LiveStream
        filter_function : callable or expression
            Which observations are anchors.
        left_delta, right_delta : int
            Ticks before and after each anchor (not negative).

        Returns
        -------
        LiveStream
        """
        return _factories.segmentByAnchor(stream, filter_function, left_delta, right_delta)

    @staticmethod
    def segmentByAutoClockTime(stream, min_sample_size, clock_times, factor):  # noqa: N802
        """Automatic clock windows of an engine stream (see
        ``LiveTrack.segment_by_auto_clock_time``).

        Parameters
        ----------
        stream : LiveStream
        min_sample_size : int
        clock_times : iterable of int or datetime.timedelta
        factor : float

        Returns
        -------
        LiveStream
        """
        return _factories.segmentByAutoClockTime(stream, min_sample_size, clock_times, factor)

    def __repr__(self):
        return "<engine class HostConnector>"


class TRSClass:
    """The engine time reference: ``of(duration, zoned_date_time)``."""

    @staticmethod
    def of(duration, start):
        """The engine time reference of a duration and a start instant.

        Parameters
        ----------
        duration : engine Duration
            Length of one tick (positive).
        start : engine ZonedDateTime
            Instant of tick 0.

        Returns
        -------
        engine TRS

        Raises
        ------
        ValueError
            If the duration is not positive.
        """
        nanos = duration.toNanos()
        if nanos <= 0:
            raise ValueError(f"TRS.of: the granularity must be a positive span, got {nanos} ns")
        return _core.TRS(nanos, start.epoch_ns)

    def __repr__(self):
        return "<engine class TRS>"


def clock_ticks(clock_time):
    """A clock time in ticks.

    Parameters
    ----------
    clock_time : int or datetime.timedelta
        An integer is taken as ticks; a time span counts whole milliseconds.

    Returns
    -------
    int

    Raises
    ------
    TypeError
        For any other type (booleans included).
    """
    if isinstance(clock_time, bool):
        raise TypeError("segmentByAutoClockTime: a clock time must be an integer or a time span, got bool")
    if isinstance(clock_time, int):
        return clock_time
    if isinstance(clock_time, _dt.timedelta):
        return (clock_time.days * 86_400_000_000 + clock_time.seconds * 1_000_000 + clock_time.microseconds) // 1000
    raise TypeError(
        f"segmentByAutoClockTime: a clock time must be an integer or a time span, got {type(clock_time).__name__}"
    )


def dump(wrapped_sink, keyed, items):
    """Hand one batch to a sink.

    Parameters
    ----------
    wrapped_sink : sink or bridge wrapper of one
        Its ``dump`` gets a list of ``Observation`` (single series) or of
        ``(key, Observation)`` pairs (keyed series).
    keyed : bool
        Whether the stream is keyed.
    items : list of (key, tick, value)
        The batch.
    """
    from quilta_ts_libs.deps.pavi._engine.context import _get_context
    from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation

    tsc = _get_context()
    sink = getattr(wrapped_sink, "sink", wrapped_sink)
    if keyed:
        batch = [(key, Observation(tsc, tick, value, False)) for key, tick, value in items]
    else:
        batch = [Observation(tsc, tick, value, False) for _key, tick, value in items]
    sink.dump(batch)
