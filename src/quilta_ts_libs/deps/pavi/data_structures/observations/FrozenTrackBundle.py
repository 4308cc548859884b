"""The bounded keyed multi-series over the engine."""

import importlib

from quilta_ts_libs.deps.pavi.data_structures.transforms.Rewrite import Rewrite
from quilta_ts_libs.deps.pavi.data_structures.transforms.Filter import Filter
from quilta_ts_libs.deps.pavi.data_structures.transforms.Map import Map
from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform, BinaryTransform

_REPR_KEYS = 10
_REPR_OBS = 5
_REPR_LIMIT = 2000


def _is_callable(value):
    try:
        getattr(value, "__call__")  # noqa: B004
    except Exception:  # any failure of the lookup counts as not callable
        return False
    return True


def _expressions():
    return importlib.import_module("quilta_ts_libs.deps.pavi.functions.expressions")


def _slice_bundle_class():
    return importlib.import_module("quilta_ts_libs.deps.pavi.data_structures.observations.FrozenSliceBundle").FrozenSliceBundle


class FrozenTrackBundle:
    def __init__(self, tsc, j_bound_mts):
        self._tsc = tsc
        self._j_bound_mts = j_bound_mts

    # ------------------------------------------------------------------ container and text
    def __str__(self):
        keys = self._j_bound_mts.keys()
        parts = []
        for key in keys[:_REPR_KEYS]:
            j = self._j_bound_mts.get(key)
            text = j.slice(0, min(_REPR_OBS, j.size())).toString(_REPR_LIMIT)
            if j.size() > _REPR_OBS:
                text = text[:-1] + ", ...]"
            parts.append(f"{key!r}: {text}")
        if len(keys) > _REPR_KEYS:
            parts.append("...")
        return ("{" + ", ".join(parts) + "}")[:_REPR_LIMIT]

    def __repr__(self):
        return self.__str__()

    def __len__(self):
        return self._j_bound_mts.size()

    def __getitem__(self, item):
        # A key the engine does not hold fails here, at its cause.
        if not self._j_bound_mts.containsKey(item):
            raise KeyError(item)
        return BoundTimeSeries(self._tsc, self._j_bound_mts.get(item))

    def __iter__(self):
        for key, _ in self._j_bound_mts.items():
            yield key

    def __contains__(self, item):
        return self._j_bound_mts.containsKey(item)

    def items(self):
        for key, j_observations in self._j_bound_mts.items():
            yield key, BoundTimeSeries(self._tsc, j_observations)

    # ------------------------------------------------------------------ whole-series operations
    def _impl(self):
        return self._tsc.java_bridge.java_implementations

    def _wrap(self, j_result):
        return FrozenTrackBundle(self._tsc, j_result)

    def add_annotation(self, key, annotation_reducer):
        return self._wrap(self._j_bound_mts.addAnnotation(key, annotation_reducer))

    def rewrite(self, func):
        return self.transform(Rewrite(func))

    def rewrite_with_key(self, func):
        return self._wrap(self._j_bound_mts.rewriteWithKey(self._impl().BinaryMapFunction(func)))

    def rewrite_key(self, func):
        return self._wrap(self._j_bound_mts.rewriteKey(self._impl().UnaryMapFunction(func)))

    def map_with_annotation(self, func):
        return self._wrap(self._j_bound_mts.mapWithAnnotation(self._impl().BinaryMapFunction(func)))

    def map(self, func):
        expressions = _expressions()
        if _is_callable(func):
            if self._tsc.java_bridge_is_default:
                return self.transform(Map(func))
            func = expressions._wrap_object_expression(self._impl().UnaryMapFunction(func))
            return self._wrap(self._j_bound_mts.map(func))
        return self._wrap(self._j_bound_mts.map(expressions._wrap_object_expression(func)))

    def positional_apply(self, func):
        if _is_callable(func):
            func = self._impl().BinaryMapFunction(func)
        return self._wrap(self._j_bound_mts.positionalApply(func))

    def fanout(self, func):
        return self._wrap(self._j_bound_mts.fanOut(self._impl().UnaryMapFunction(func)))

    def filter(self, func):
        if _is_callable(func):
            if self._tsc.java_bridge_is_default:
                return self.transform(Filter(func))
            return self._wrap(self._j_bound_mts.filter(self._impl().FilterFunction(func)))
        # Markers, numbers and strings reach the engine as they are; it refuses them with a TypeError.
        return self._wrap(self._j_bound_mts.filter(func))

    def filter_series_key(self, func):
        return self._wrap(self._j_bound_mts.filterSeriesKey(self._impl().FilterFunction(func)))

    def filter_series(self, func):
        if _is_callable(func):
            func = self._impl().FilterFunction(func)
        else:
            func = self._tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(func)
        return self._wrap(self._j_bound_mts.filterSeries(func))

    def fillna(self, interpolator, null_value=None):
        if _is_callable(interpolator):
            interpolator = self._impl().Interpolator(interpolator)
        return self._wrap(self._j_bound_mts.fillna(interpolator, null_value))

    def transform(self, *args):
        if len(args) == 0:
            raise ValueError("must provide at least one argument")
        if len(args) == 1:
            t = args[0]
            if issubclass(type(t), UnaryTransform):
                python = self._tsc.packages.time_series.core.transform.python
                t = python.PythonUnaryTransform(self._impl().JavaToPythonUnaryTransformFunction(t))
            return self._wrap(self._j_bound_mts.transform(t))
        if len(args) == 2:
            other, t = args
            if issubclass(type(t), BinaryTransform):
                python = self._tsc.packages.time_series.core.transform.python
                j_other = other._j_observations
                t = python.PythonBinaryTransform(self._impl().JavaToPythonBinaryTransformFunction(t))
                return self._wrap(self._j_bound_mts.transform(j_other, t))
            return self._wrap(self._j_bound_mts.transform(other._j_bound_mts, t))
        # More operands than any transform takes would otherwise be dropped without a word.
        raise TypeError(f"transform takes one or two arguments (a transform, or a series and a transform), got {len(args)}")

    # ------------------------------------------------------------------ segmentation
    def to_segments(self, segment_transform):
        return _slice_bundle_class()(self._tsc, self._j_bound_mts.toSegments(segment_transform))

    def segment(self, window, step=1, enforce_size=True):
        return _slice_bundle_class()(self._tsc, self._j_bound_mts.segment(window, step, enforce_size))

    def segment_by(self, func):
        cls = _slice_bundle_class()
        return cls(self._tsc, self._j_bound_mts.segmentBy(self._impl().UnaryMapFunction(func)))

    def segment_by_time(self, window, step):
        return _slice_bundle_class()(self._tsc, self._j_bound_mts.segmentByTime(window, step))

    def segment_by_anchor(self, func, left_delta, right_delta, perc=None):
        cls = _slice_bundle_class()
        if _is_callable(func):
            func = self._impl().FilterFunction(func)
        else:
            func = self._tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(func)
        if perc is None:
            return cls(self._tsc, self._j_bound_mts.segmentByAnchor(func, left_delta, right_delta))
        return cls(self._tsc, self._j_bound_mts.segmentByAnchor(func, left_delta, right_delta, perc))

    def segment_by_changepoint(self, change_point=None):
        cls = _slice_bundle_class()
        if change_point is None:
            return cls(self._tsc, self._j_bound_mts.segmentByChangePoint())
        return cls(self._tsc, self._j_bound_mts.segmentByChangePoint(self._impl().BinaryMapFunction(change_point)))

    def segment_by_marker(self, *args, **kwargs):
        cls = _slice_bundle_class()
        wrap = self._impl().FilterFunction
        if args:
            if kwargs:
                raise ValueError("Can only specify args or kwargs")
            if len(args) >= 2 and _is_callable(args[1]):
                p = list(args[:6]) + [True, True, False, True][len(args[2:6]):]
                call = (wrap(p[0]), wrap(p[1]), p[2], p[3], p[4], p[5])
            else:
                p = list(args[:4]) + [True, True, False][len(args[1:4]):]
                call = (wrap(p[0]), p[1], p[2], p[3])
        elif "start_marker" in kwargs and "end_marker" in kwargs:
            call = (
                wrap(kwargs["start_marker"]),
                wrap(kwargs["end_marker"]),
                kwargs.get("start_inclusive", True),
                kwargs.get("end_inclusive", True),
                kwargs.get("start_on_first", False),
                kwargs.get("end_on_first", True),
            )
        elif "marker" in kwargs:
            call = (
                wrap(kwargs["marker"]),
                kwargs.get("start_inclusive", True),
                kwargs.get("end_inclusive", True),
                kwargs.get("requires_start_and_end", False),
            )
        else:
            raise ValueError("kwargs must contain at the very least a 'start_marker' and 'end_marker' OR a 'marker' ")
        return cls(self._tsc, self._j_bound_mts.segmentByMarker(*call))

    # ------------------------------------------------------------------ time moves
    def lag(self, lag_amount):
        return self._wrap(self._j_bound_mts.lag(lag_amount))

    def shift(self, shift_amount, default_value=None):
        return self._wrap(self._j_bound_mts.shift(shift_amount, default_value))

    def resample(self, period, func):
        if _is_callable(func):
            func = self._impl().Interpolator(func)
        connector = self._tsc.packages.time_series.core.utils.HostConnector
        return self._wrap(connector.resampleSeries(self._j_bound_mts, period, func))

    def pair_wise_transform(self, binary_transform):
        if issubclass(type(binary_transform), BinaryTransform):
            python = self._tsc.packages.time_series.core.transform.python
            binary_transform = python.PythonBinaryTransform(
                self._impl().JavaToPythonBinaryTransformFunction(binary_transform)
            )
        return self._wrap(self._j_bound_mts.pairWiseTransform(binary_transform))

    # ------------------------------------------------------------------ joins
    def _join_func(self, join_func):
        if join_func is None:
            join_func = self._tsc.packages.time_series.core.utils.HostConnector.defaultJoinFunction()
        if _is_callable(join_func):
            join_func = self._impl().BinaryMapFunction(join_func)
        return join_func

    def _interp(self, interp_func):
        if _is_callable(interp_func):
            return self._impl().Interpolator(interp_func)
        if interp_func is None:
            return self._tsc.packages.time_series.core.core_transforms.general.GenericInterpolators.nullify()
        return interp_func

    def inner_join(self, time_series, join_func=None):
        join_func = self._join_func(join_func)
        return self._wrap(self._j_bound_mts.innerJoin(time_series._j_bound_mts, join_func))

    def full_join(self, time_series, join_func=None, left_interp_func=None, right_interp_func=None):
        join_func = self._join_func(join_func)
        left = self._interp(left_interp_func)
        right = self._interp(right_interp_func)
        return self._wrap(self._j_bound_mts.fullJoin(time_series._j_bound_mts, join_func, left, right))

    def left_join(self, time_series, join_func=None, interp_func=None):
        join_func = self._join_func(join_func)
        interp = self._interp(interp_func)
        return self._wrap(self._j_bound_mts.leftJoin(time_series._j_bound_mts, join_func, interp))

    def right_join(self, time_series, join_func=None, interp_func=None):
        join_func = self._join_func(join_func)
        interp = self._interp(interp_func)
        return self._wrap(self._j_bound_mts.rightJoin(time_series._j_bound_mts, join_func, interp))

    def left_outer_join(self, time_series, join_func=None, interp_func=None):
        """Joins on the ticks that only this side has.

        ``time_series``: the other keyed series; ``join_func``: a function of the left and the right
        value (default: the list [left, right]); ``interp_func``: supplies the other side's value at
        those ticks (default: None values). With left values 1, 3, 4 at ticks 1, 3, 4, right values
        1, 2, 3, 4 at ticks 2, 3, 4, 5 and the next-value interpolator the result is [1, 1] at tick 1.
        """
        join_func = self._join_func(join_func)
        interp = self._interp(interp_func)
        return self._wrap(self._j_bound_mts.leftOuterJoin(time_series._j_bound_mts, join_func, interp))

    def right_outer_join(self, time_series, join_func=None, interp_func=None):
        """Joins on the ticks that only the other side has.

        ``time_series``: the other keyed series; ``join_func``: a function of the left and the right
        value (default: the list [left, right]); ``interp_func``: supplies this side's value at those
        ticks (default: None values). With left values 1, 3, 4 at ticks 1, 3, 4, right values 1, 2, 3,
        4 at ticks 2, 3, 4, 5 and the previous-value interpolator the result is [1, 1] at tick 2 and
        [4, 4] at tick 5.
        """
        join_func = self._join_func(join_func)
        interp = self._interp(interp_func)
        return self._wrap(self._j_bound_mts.rightOuterJoin(time_series._j_bound_mts, join_func, interp))

    def reduce(self, func):
        if _is_callable(func):
            func = self._impl().UnaryMapFunction(func)
        result = self._j_bound_mts.reduce(func)
        return {key: value for key, value in result.items()}

    # ------------------------------------------------------------------ export
    def to_numpy(self):
        return self._tsc.java_bridge.converters.bound_mts_to_numpy(self)

    def to_df(self, format="observations", array_index_to_col=False, key_col=None):  # noqa: A002
        return self._tsc.java_bridge.converters.bound_mts_to_df(self, format, array_index_to_col, key_col)
