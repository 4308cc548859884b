"""Factories of keyed live series: over a host queue, a keyed reader or a text file."""

import datetime

from quilta_ts_libs.deps.pavi import _get_context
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
    """A keyed live series over a caller's reader: a ``PullLiveTrackBundleReader`` is pulled
    by the engine; any other object is taken as a push reader (``start(inbox)``)."""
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
    """A keyed live series over the lines of a text file; `map_func(line)` gives a (key,
    Observation) pair or None. The file is read to its end once (a growing file is not
    followed), and the series then ends."""
    tsc = _get_context()
    trs = _time_reference(tsc, granularity, start_time)
    wrapped = tsc.java_bridge.java_implementations.UnaryMapFunctionTupleResultingInOptional(map_func)
    engine = tsc.packages.time_series.streaming.timeseries.LiveTrackBundle
    return _build(tsc, engine.textFile, (path, wrapped), trs)


def queue(key_observation_queue, granularity=None, start_time=None):
    """A keyed live series over a host queue of (key, Observation) items, filled by the caller
    from any thread. A queue never ends: iteration and ``run`` over it return only through
    an error or an interruption."""
    from quilta_ts_libs.deps.pavi.data_structures.io.InboxKeyedSource import InboxKeyedSource

    source = InboxKeyedSource(key_observation_queue)
    return reader(source, granularity, start_time)
