"""A keyed live series whose values are segments: reduce, filter or transform them."""

from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.LiveTrackBundle import LiveTrackBundle, _filter_function


class SegmentLiveTrackBundle(LiveTrackBundle):
    """A keyed live series whose values are segments (windows of each key's series)."""

    def __init__(self, tsc, j_stream_mts, trs=None):
        super().__init__(tsc, j_stream_mts, trs)

    def transform(self, reducer):
        """Reduce every segment to one value.

        Parameters
        ----------
        reducer : reducer
            An engine reducer (e.g. ``reducers.average()``) or a host one.

        Returns
        -------
        LiveTrackBundle
            One observation per segment, at the segment's tick.
        """
        tsc = self._tsc
        j = self._j_stream_mts.transform(reducer)
        return LiveTrackBundle(tsc, j, self._trs)

    def filter(self, func):
        """Keep the segments that satisfy ``func``.

        Parameters
        ----------
        func : callable or expression
            ``f(segment)`` giving a truth value.

        Returns
        -------
        SegmentLiveTrackBundle
        """
        f = _filter_function(self._tsc, func)
        tsc = self._tsc
        return SegmentLiveTrackBundle(tsc, self._j_stream_mts.filter(f), self._trs)

    def transform_segments(self, transform):
        """Transform every segment into another segment.

        Parameters
        ----------
        transform : transform
            A one-series transform applied to each segment's observations.

        Returns
        -------
        SegmentLiveTrackBundle
        """
        tsc = self._tsc
        return SegmentLiveTrackBundle(tsc, self._j_stream_mts.transformSegments(transform), self._trs)
