"""A bounded keyed multi-series of segments."""

from quilta_ts_libs.deps.pavi.data_structures.observations import FrozenTrackBundle as _ftb_module


class FrozenSliceBundle(_ftb_module.FrozenTrackBundle):
    def __init__(self, tsc, j_bound_mts):
        super().__init__(tsc, j_bound_mts)
        self._tsc = tsc
        self._j_bound_mts = j_bound_mts

    def add_segment_annotation(self, key, annotation_reducer):
        return FrozenSliceBundle(self._tsc, self._j_bound_mts.addSegmentAnnotation(key, annotation_reducer))

    def transform_segments(self, unary_transform, annotation_mapper=None):
        if annotation_mapper is None:
            return FrozenSliceBundle(self._tsc, self._j_bound_mts.transformSegments(unary_transform))
        j_annotation_mapper = self._tsc.java_bridge.convert_to_java_map(annotation_mapper)
        return FrozenSliceBundle(self._tsc, self._j_bound_mts.transformSegments(unary_transform, j_annotation_mapper))

    def filter(self, func):
        j_func = self._tsc.java_bridge.java_implementations.FilterFunction(func)
        return FrozenSliceBundle(self._tsc, self._j_bound_mts.filter(j_func))

    def map_segments(self, func):
        j_func = self._tsc.java_bridge.java_implementations.BinaryMapFunction(func)
        return FrozenSliceBundle(self._tsc, self._j_bound_mts.mapSegments(j_func))

    def flatten(self, key_func=None):
        if key_func is None:
            return FrozenSliceBundle(self._tsc, self._j_bound_mts.flatten())
        j_func = self._tsc.java_bridge.java_implementations.UnaryMapFunction(key_func)
        return FrozenSliceBundle(self._tsc, self._j_bound_mts.flatten(j_func))
