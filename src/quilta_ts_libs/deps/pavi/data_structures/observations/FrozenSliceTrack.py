"""A bounded series of segments."""

from quilta_ts_libs.deps.pavi.data_structures.observations import BoundTimeSeries as _bts_module
from quilta_ts_libs.deps.pavi.data_structures.observations import FrozenTrackBundle as _ftb_module


class FrozenSliceTrack(_bts_module.BoundTimeSeries):
    def __init__(self, tsc, j_observations):
        super().__init__(tsc, j_observations)
        self._tsc = tsc
        self._j_observations = j_observations

    def add_segment_annotation(self, key, annotation_reducer):
        return FrozenSliceTrack(self._tsc, self._j_observations.addSegmentAnnotation(key, annotation_reducer))

    def transform_segments(self, unary_transform, annotation_mapper=None):
        if annotation_mapper is None:
            return FrozenSliceTrack(self._tsc, self._j_observations.transformSegments(unary_transform))
        j_annotation_mapper = self._tsc.java_bridge.convert_to_java_map(annotation_mapper)
        return FrozenSliceTrack(
            self._tsc, self._j_observations.transformSegments(unary_transform, j_annotation_mapper)
        )

    def filter(self, func):
        j_func = self._tsc.java_bridge.java_implementations.FilterFunction(func)
        return FrozenSliceTrack(self._tsc, self._j_observations.filter(j_func))

    def map_segments(self, func):
        j_func = self._tsc.java_bridge.java_implementations.BinaryMapFunction(func)
        return FrozenSliceTrack(self._tsc, self._j_observations.mapSegments(j_func))

    def flatten(self, key_func=None):
        if key_func is None:
            return _ftb_module.FrozenTrackBundle(self._tsc, self._j_observations.flatten())
        j_func = self._tsc.java_bridge.java_implementations.UnaryMapFunction(key_func)
        return _ftb_module.FrozenTrackBundle(self._tsc, self._j_observations.flatten(j_func))
