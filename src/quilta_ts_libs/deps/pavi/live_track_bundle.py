"""Factories of keyed live series: over a host queue, a keyed reader or a text file."""

import datetime

from quilta_ts_libs.deps.pavi._engine.context import _get_context
from quilta_ts_libs.deps.pavi.data_structures import TRS
from quilta_ts_libs.deps.pavi.data_structures.io.PullLiveTrackBundleReader import PullLiveTrackBundleReader
from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.LiveTrackBundle import LiveTrackBundle


def _time_reference(tsc, granularity, start_time):
    if granularity is None and start_time is None:
        return None
    if granularity is None:
        granularity = datetime.timedelta(milliseconds=1)
    if start_time is None:
        start_time = datetime.datetime(1970, 1, 1, 0, 0, 0, 0)
    return TRS(tsc, granularity, start_time)


def _build(tsc, factory, args, trs):
    if trs is None:
        return LiveTrackBundle(tsc, factory(*args))
    return LiveTrackBundle(tsc, factory(*args, trs._j_trs), trs)


def reader(stream_reader, granularity=None, start_time=None):
    """A keyed live series over a caller's reader.

    Parameters
    ----------
    stream_reader : PullLiveTrackBundleReader or push reader
        A ``PullLiveTrackBundleReader`` is pulled by the engine (``poll`` then ``parse``;
        ``StopIteration`` from ``poll`` ends the series). Any other object is a push
        reader: its ``start(inbox)`` is called at the first poll, and it feeds
        ``inbox.put(key, observation)`` from any thread, then ``inbox.close()``. ``put``
        waits while the inbox holds 65 536 items, except on the thread that drives the
        stream (inside ``start``), where it never waits; at interpreter exit every inbox
        is closed, so a blocked ``put`` raises ``ValueError``.
    granularity : datetime.timedelta, optional
        Length of one tick (default 1 ms when only ``start_time`` is given).
    start_time : datetime.datetime, optional
        Instant of tick 0 (default 1970-01-01). Without either, the series has no
        time reference.

    Returns
    -------
    LiveTrackBundle
    """
    tsc = _get_context()
    impl = tsc.java_bridge.java_implementations
    if isinstance(stream_reader, PullLiveTrackBundleReader):
        wrapped = impl.JavaPullLiveTrackBundleReader(stream_reader)
    else:
        wrapped = impl.JavaPushLiveTrackBundleReader(stream_reader)
    trs = _time_reference(tsc, granularity, start_time)
    engine = tsc.packages.time_series.streaming.timeseries.LiveTrackBundle
    return _build(tsc, engine.reader, (wrapped,), trs)


def text_file(path, map_func, granularity=None, start_time=None):
    """A keyed live series over the lines of a text file.

    The file is read to its end once (a growing file is not followed); the series then
    ends.

    Parameters
    ----------
    path : str
        The file.
    map_func : callable
        ``f(line)`` giving a ``(key, Observation)`` pair, or None for a line that yields
        nothing.
    granularity : datetime.timedelta, optional
        Length of one tick (default 1 ms when only ``start_time`` is given).
    start_time : datetime.datetime, optional
        Instant of tick 0 (default 1970-01-01). Without either, the series has no
        time reference.

    Returns
    -------
    LiveTrackBundle

    Raises
    ------
    ValueError
        At the first poll, if the file cannot be opened.
    """
    tsc = _get_context()
    trs = _time_reference(tsc, granularity, start_time)
    wrapped = tsc.java_bridge.java_implementations.UnaryMapFunctionTupleResultingInOptional(map_func)
    engine = tsc.packages.time_series.streaming.timeseries.LiveTrackBundle
    return _build(tsc, engine.textFile, (path, wrapped), trs)


def queue(key_observation_queue, granularity=None, start_time=None):
    """A keyed live series over a host queue of ``(key, Observation)`` items.

    The caller fills the queue from any thread. A queue never ends: iteration and ``run``
    over it return only through an error or an interruption.

    Parameters
    ----------
    key_observation_queue : queue.Queue
        Of ``(key, Observation)`` items, each key's ticks in order.
    granularity : datetime.timedelta, optional
        Length of one tick (default 1 ms when only ``start_time`` is given).
    start_time : datetime.datetime, optional
        Instant of tick 0 (default 1970-01-01). Without either, the series has no
        time reference.

    Returns
    -------
    LiveTrackBundle
    """
    from quilta_ts_libs.deps.pavi.data_structures.io.InboxKeyedSource import InboxKeyedSource

    source = InboxKeyedSource(key_observation_queue)
    return reader(source, granularity, start_time)
