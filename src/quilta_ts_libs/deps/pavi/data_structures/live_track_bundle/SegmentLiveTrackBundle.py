"""A keyed live series whose values are segments: reduce, filter or transform them."""

from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.LiveTrackBundle import LiveTrackBundle, _filter_function


class SegmentLiveTrackBundle(LiveTrackBundle):
    def __init__(self, tsc, j_stream_mts, trs=None):
        super().__init__(tsc, j_stream_mts, trs)

    def transform(self, reducer):
        tsc = self._tsc
        j = self._j_stream_mts.transform(reducer)
        return LiveTrackBundle(tsc, j, self._trs)

    def filter(self, func):
        f = _filter_function(self._tsc, func)
        tsc = self._tsc
        return SegmentLiveTrackBundle(tsc, self._j_stream_mts.filter(f), self._trs)

    def transform_segments(self, transform):
        tsc = self._tsc
        return SegmentLiveTrackBundle(tsc, self._j_stream_mts.transformSegments(transform), self._trs)
