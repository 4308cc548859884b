"""Engine classes of the streaming series, reached by dotted path from ``packages``.

The streams themselves are C++ (``quilta_ts_libs._native.engine.LiveStream``); this module
holds the factories' entry points, the host side of sinks, the clock-time conversion and the
process-exit hook that stops every partition's threads.

Queue sources never end: ``run()`` and iteration over a live series fed by a queue return
only through an error or an interruption (Ctrl-C); give such loops a time limit.
"""

import atexit
import datetime as _dt
import threading

from quilta_ts_libs._native import engine as _native

_factories = _native.StreamFactories

# Partition threads are stopped and joined before the interpreter finalises.
atexit.register(_native._shutdown_streams)
# Python joins its non-daemon threads before the atexit hooks run: a push reader's thread
# blocked in ``put`` (its consumer gone) would hold the exit for ever. Closing every inbox
# first makes such a ``put`` raise, so the thread ends.
threading._register_atexit(_native._close_inboxes)


def _j_trs(trs):
    return None if trs is None else getattr(trs, "_j_trs", trs)


class LiveTrackBundleClass:
    """Static factories of keyed engine streams: ``reader`` and ``textFile``."""

    @staticmethod
    def reader(wrapped_reader, trs=None):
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
        if not isinstance(path, str):
            raise TypeError(f"textFile: the path must be a string, got {type(path).__name__}")
        return _factories.textFile(path, map_function, _j_trs(trs))

    def __repr__(self):
        return "<engine class LiveTrackBundle>"


class LiveTrackClass:
    """Static factory of single engine streams over an engine pull reader."""

    @staticmethod
    def reader(j_reader, trs=None):
        return _factories.pullReader(j_reader, False, _j_trs(trs))

    def __repr__(self):
        return "<engine class LiveTrack>"


class StreamingHostConnector:
    """Static segmentations of engine streams that take the stream first."""

    @staticmethod
    def segmentByTime(stream, window, step):  # noqa: N802
        return _factories.segmentByTime(stream, window, step)

    @staticmethod
    def segmentByAnchor(stream, filter_function, left_delta, right_delta):  # noqa: N802
        return _factories.segmentByAnchor(stream, filter_function, left_delta, right_delta)

    @staticmethod
    def segmentByAutoClockTime(stream, min_sample_size, clock_times, factor):  # noqa: N802
        return _factories.segmentByAutoClockTime(stream, min_sample_size, clock_times, factor)

    def __repr__(self):
        return "<engine class HostConnector>"


class TRSClass:
    """The engine time reference: ``of(duration, zoned_date_time)``."""

    @staticmethod
    def of(duration, start):
        nanos = duration.toNanos()
        if nanos <= 0:
            raise ValueError(f"TRS.of: the granularity must be a positive span, got {nanos} ns")
        return _native.TRS(nanos, start.epoch_ns)

    def __repr__(self):
        return "<engine class TRS>"


def clock_ticks(clock_time):
    """A clock time in ticks: an integer as it is, a time span in whole milliseconds."""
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
    """Hands one batch to a sink: ``dump(list of Observation)`` for a single series, ``dump(list
    of (key, Observation))`` for keyed series."""
    from quilta_ts_libs.deps.pavi._engine.context import _get_context
    from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation

    tsc = _get_context()
    sink = getattr(wrapped_sink, "sink", wrapped_sink)
    if keyed:
        batch = [(key, Observation(tsc, tick, value, False)) for key, tick, value in items]
    else:
        batch = [Observation(tsc, tick, value, False) for _key, tick, value in items]
    sink.dump(batch)
