"""A live series whose values are segments: reduce, filter or transform them one by one."""

from quilta_ts_libs.deps.pavi.data_structures.live_track.LiveTrack import LiveTrack, _callable


class SegmentLiveTrack(LiveTrack):
    """A live series whose values are segments (windows of the series)."""

    def __init__(self, tsc, j_live_track, trs=None):
        super().__init__(tsc, j_live_track, trs)

    def transform(self, reducer):
        """Reduce every segment to one value.

        Parameters
        ----------
        reducer : reducer
            An engine reducer (e.g. ``reducers.average()``) or a host one.

        Returns
        -------
        LiveTrack
            One observation per segment, at the segment's tick.
        """
        tsc = self._tsc
        j = self._j_live_track.transform(reducer)
        return LiveTrack(tsc, j, self._trs)

    def filter(self, func):
        """Keep the segments that satisfy ``func``.

        Parameters
        ----------
        func : callable or expression
            ``f(segment)`` giving a truth value.

        Returns
        -------
        SegmentLiveTrack
        """
        if _callable(func):
            f = self._tsc.java_bridge.java_implementations.FilterFunction(func)
        else:
            f = self._tsc.packages.time_series.transforms.utils.host.Expressions.toFilterFunction(func)
        tsc = self._tsc
        j = self._j_live_track.filter(f)
        return SegmentLiveTrack(tsc, j, self._trs)

    def transform_segments(self, transform):
        """Transform every segment into another segment.

        Parameters
        ----------
        transform : transform
            A one-series transform applied to each segment's observations.

        Returns
        -------
        SegmentLiveTrack
        """
        tsc = self._tsc
        j = self._j_live_track.transformSegments(transform)
        return SegmentLiveTrack(tsc, j, self._trs)
