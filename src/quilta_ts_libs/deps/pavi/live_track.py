"""Factories of single live series."""

import datetime

from quilta_ts_libs.deps.pavi._engine.context import _get_context
from quilta_ts_libs.deps.pavi.data_structures import TRS
from quilta_ts_libs.deps.pavi.data_structures.live_track.LiveTrack import LiveTrack


def queue(observation_queue, granularity=None, start_time=None):
    """A live series over a host queue of ``Observation`` items.

    The caller fills the queue from any thread; the engine drains it when the series (or
    a series derived from it) is polled. A queue never ends: iteration and ``run`` over it
    return only through an error or an interruption.

    Parameters
    ----------
    observation_queue : queue.Queue
        Of ``Observation`` items, in time order (ticks below the last one are dropped and
        counted as late).
    granularity : datetime.timedelta, optional
        Length of one tick (default 1 ms when only ``start_time`` is given).
    start_time : datetime.datetime, optional
        Instant of tick 0 (default 1970-01-01). Without either, the series has no
        time reference.

    Returns
    -------
    LiveTrack
    """
    from quilta_ts_libs.deps.pavi.data_structures.io.LocalQueueLiveTrackReader import LocalQueueLiveTrackReader

    tsc = _get_context()
    source = LocalQueueLiveTrackReader(observation_queue)
    engine = tsc.packages.time_series.streaming.timeseries.LiveTrack
    if granularity is None and start_time is None:
        return LiveTrack(tsc, engine.reader(source._j_reader))
    if granularity is None:
        granularity = datetime.timedelta(milliseconds=1)
    if start_time is None:
        start_time = datetime.datetime(1970, 1, 1, 0, 0, 0, 0)
    trs = TRS(tsc, granularity, start_time)
    return LiveTrack(tsc, engine.reader(source._j_reader, trs._j_trs), trs)
