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
    """Bounded series under keys (a keyed multi-series), held by the engine.

    A read-only mapping key -> ``BoundTimeSeries`` (``len``, ``in``, ``[key]``, iteration over
    the keys, `items`). Every operation returns a new bundle (or a dict) and leaves this one
    unchanged; the operations run on each series in turn, in C++ where the function is an
    expression, interpolator or reducer of the engine and through a Python callback where it
    is a Python callable. Ticks are integer time indices; windows, steps, lags and periods are
    in ticks.

    Parameters
    ----------
    tsc : context
        The engine context that made the series.
    j_bound_mts : engine keyed series
        The engine object wrapped.
    """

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
        """(key, ``BoundTimeSeries``) pairs in key order."""
        for key, j_observations in self._j_bound_mts.items():
            yield key, BoundTimeSeries(self._tsc, j_observations)

    # ------------------------------------------------------------------ whole-series operations
    def _impl(self):
        return self._tsc.java_bridge.java_implementations

    def _wrap(self, j_result):
        return FrozenTrackBundle(self._tsc, j_result)

    def add_annotation(self, key, annotation_reducer):
        """Store the reduction of each series under the annotation name `key`.

        Parameters
        ----------
        key : object
            Annotation name (an earlier value under it is replaced).
        annotation_reducer : reducer or callable
            An engine reducer (``functions.reducers``) or a function of a ``BoundTimeSeries``.
        """
        return self._wrap(self._j_bound_mts.addAnnotation(key, annotation_reducer))

    def rewrite(self, func):
        """Each series replaced by ``func(series)``: a function of a ``BoundTimeSeries``
        returning a ``BoundTimeSeries``."""
        return self.transform(Rewrite(func))

    def rewrite_with_key(self, func):
        """Each series replaced by ``func(series, key)``, which returns a ``BoundTimeSeries``."""
        return self._wrap(self._j_bound_mts.rewriteWithKey(self._impl().BinaryMapFunction(func)))

    def rewrite_key(self, func):
        """Each series under the new key ``func(key)``; a key produced twice raises
        ``ValueError``."""
        return self._wrap(self._j_bound_mts.rewriteKey(self._impl().UnaryMapFunction(func)))

    def map_with_annotation(self, func):
        """Each value replaced by ``func(value, annotations)``, the annotations of its series as
        a dict."""
        return self._wrap(self._j_bound_mts.mapWithAnnotation(self._impl().BinaryMapFunction(func)))

    def map(self, func):
        """Each value replaced by ``func(value)``; ticks kept.

        Parameters
        ----------
        func : callable or expression
            A Python function, or an expression of ``functions.expressions`` evaluated in C++.
        """
        expressions = _expressions()
        if _is_callable(func):
            if self._tsc.java_bridge_is_default:
                return self.transform(Map(func))
            func = expressions._wrap_object_expression(self._impl().UnaryMapFunction(func))
            return self._wrap(self._j_bound_mts.map(func))
        return self._wrap(self._j_bound_mts.map(expressions._wrap_object_expression(func)))

    def positional_apply(self, func):
        """Each value replaced by ``func(value, position)``, the position 0-based within its
        series; `func` a Python function or a two-argument engine function."""
        if _is_callable(func):
            func = self._impl().BinaryMapFunction(func)
        return self._wrap(self._j_bound_mts.positionalApply(func))

    def fanout(self, func):
        """One observation per element of ``func(value)`` (a list), each at the input's tick."""
        return self._wrap(self._j_bound_mts.fanOut(self._impl().UnaryMapFunction(func)))

    def filter(self, func):
        """The observations whose value makes `func` true.

        Parameters
        ----------
        func : callable or expression
            A Python predicate, or a boolean expression of ``functions.expressions``; any
            other object raises ``TypeError``.
        """
        if _is_callable(func):
            if self._tsc.java_bridge_is_default:
                return self.transform(Filter(func))
            return self._wrap(self._j_bound_mts.filter(self._impl().FilterFunction(func)))
        # Markers, numbers and strings reach the engine as they are; it refuses them with a TypeError.
        return self._wrap(self._j_bound_mts.filter(func))

    def filter_series_key(self, func):
        """The series whose key makes ``func(key)`` true."""
        return self._wrap(self._j_bound_mts.filterSeriesKey(self._impl().FilterFunction(func)))

    def filter_series(self, func):
        """The series that make `func` true: a Python predicate of a ``BoundTimeSeries``, or a
        boolean expression evaluated on the list of the series' values."""
        if _is_callable(func):
            func = self._impl().FilterFunction(func)
        else:
            func = self._tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(func)
        return self._wrap(self._j_bound_mts.filterSeries(func))

    def fillna(self, interpolator, null_value=None):
        """Missing values of every series replaced by the interpolator's value at their tick.

        Parameters
        ----------
        interpolator : interpolator or callable
            One of ``functions.interpolators`` (columns of numbers are filled in C++), or a
            Python function ``f(history, future, tick)`` of the neighbouring observations.
        null_value : object, default None
            The value that counts as missing (None, or a number such as NaN).
        """
        if _is_callable(interpolator):
            interpolator = self._impl().Interpolator(interpolator)
        return self._wrap(self._j_bound_mts.fillna(interpolator, null_value))

    def transform(self, *args):
        """Apply a transform to each series.

        ``transform(t)``: `t` a ``UnaryTransform`` or an engine transform, applied to each
        series. ``transform(other, t)``: `t` a ``BinaryTransform`` or an engine binary
        transform of each series with `other`, a ``BoundTimeSeries`` (the same for every key)
        or a ``FrozenTrackBundle`` (paired by key; keys missing from `other` are dropped).

        Raises
        ------
        ValueError
            Without arguments.
        TypeError
            With more than two arguments.
        """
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
        """Each series cut into a series of segments by an engine segmenter
        (``Segmenters``); returns a ``FrozenSliceBundle``."""
        return _slice_bundle_class()(self._tsc, self._j_bound_mts.toSegments(segment_transform))

    def segment(self, window, step=1, enforce_size=True):
        """Each series cut into windows of `window` observations, a new window every `step`
        observations; with `enforce_size`, shorter windows at the end are dropped. Returns a
        ``FrozenSliceBundle`` whose segments are ticked at their first observation."""
        return _slice_bundle_class()(self._tsc, self._j_bound_mts.segment(window, step, enforce_size))

    def segment_by(self, func):
        """Each series cut into runs of observations with equal ``func(value)``; returns a
        ``FrozenSliceBundle``."""
        cls = _slice_bundle_class()
        return cls(self._tsc, self._j_bound_mts.segmentBy(self._impl().UnaryMapFunction(func)))

    def segment_by_time(self, window, step):
        """Each series cut into time windows of `window` ticks, a new window every `step`
        ticks; returns a ``FrozenSliceBundle``."""
        return _slice_bundle_class()(self._tsc, self._j_bound_mts.segmentByTime(window, step))

    def segment_by_anchor(self, func, left_delta, right_delta, perc=None):
        """Windows [a - `left_delta`, a + `right_delta`] (ticks) around every anchor a, an
        observation whose value makes `func` (a predicate or boolean expression) true.

        Parameters
        ----------
        perc : float or None
            When set, an anchor whose window overlaps the last kept window by more than this
            share of its length is skipped.

        Returns
        -------
        FrozenSliceBundle
        """
        cls = _slice_bundle_class()
        if _is_callable(func):
            func = self._impl().FilterFunction(func)
        else:
            func = self._tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(func)
        if perc is None:
            return cls(self._tsc, self._j_bound_mts.segmentByAnchor(func, left_delta, right_delta))
        return cls(self._tsc, self._j_bound_mts.segmentByAnchor(func, left_delta, right_delta, perc))

    def segment_by_changepoint(self, change_point=None):
        """Each series cut where ``change_point(previous value, value)`` is true (by default:
        where the value differs from the previous one); returns a ``FrozenSliceBundle``."""
        cls = _slice_bundle_class()
        if change_point is None:
            return cls(self._tsc, self._j_bound_mts.segmentByChangePoint())
        return cls(self._tsc, self._j_bound_mts.segmentByChangePoint(self._impl().BinaryMapFunction(change_point)))

    def segment_by_marker(self, *args, **kwargs):
        """Each series cut at marker observations; returns a ``FrozenSliceBundle``.

        Two forms, positional or by keyword:

        - ``start_marker, end_marker, start_inclusive=True, end_inclusive=True,
          start_on_first=False, end_on_first=True``: a start marker opens a segment (the first
          of a run of starts with `start_on_first`, else the last) and an end marker closes it
          (the first end with `end_on_first`, else the last before the next start); a segment
          never closed is dropped.
        - ``marker, start_inclusive=True, end_inclusive=True, requires_start_and_end=False``:
          the spans between consecutive markers, plus both edges of the series unless
          `requires_start_and_end`.

        Markers are predicates of a value. Raises ``ValueError`` for positional and keyword
        arguments together, or keywords naming no marker.
        """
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
        """Every tick moved by `lag_amount` ticks (tick + `lag_amount`); values kept."""
        return self._wrap(self._j_bound_mts.lag(lag_amount))

    def shift(self, shift_amount, default_value=None):
        """Values moved `shift_amount` positions along the ticks (the ticks stay);
        `default_value` fills the positions left without a value."""
        return self._wrap(self._j_bound_mts.shift(shift_amount, default_value))

    def resample(self, period, func):
        """Each series on the grid of multiples of `period` ticks between its first and last
        tick; observations on the grid are kept (the last of several at one tick), the other
        grid ticks get the interpolator `func`'s value (an interpolator of
        ``functions.interpolators`` or a Python function)."""
        if _is_callable(func):
            func = self._impl().Interpolator(func)
        connector = self._tsc.packages.time_series.core.utils.HostConnector
        return self._wrap(connector.resampleSeries(self._j_bound_mts, period, func))

    def pair_wise_transform(self, binary_transform):
        """`binary_transform` (a ``BinaryTransform`` or engine binary transform) of every
        ordered pair of series, keyed (key 1, key 2), a series with itself included."""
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
        """Join on the ticks both series of a key have; keys of only one side are dropped.

        Parameters
        ----------
        time_series : FrozenTrackBundle
            The other keyed series; series are paired by key.
        join_func : callable or None
            ``join_func(left value, right value)`` of each joined tick (default: the list
            [left, right]).
        """
        join_func = self._join_func(join_func)
        return self._wrap(self._j_bound_mts.innerJoin(time_series._j_bound_mts, join_func))

    def full_join(self, time_series, join_func=None, left_interp_func=None, right_interp_func=None):
        """Join on the ticks either series of a key has; every key of either side is kept.

        Parameters
        ----------
        time_series : FrozenTrackBundle
            The other keyed series; series are paired by key.
        join_func : callable or None
            ``join_func(left value, right value)`` of each joined tick (default: the list
            [left, right]).
        left_interp_func, right_interp_func : interpolator, callable or None
            Supply this side's, respectively the other side's, value at a tick it lacks
            (default: None).
        """
        join_func = self._join_func(join_func)
        left = self._interp(left_interp_func)
        right = self._interp(right_interp_func)
        return self._wrap(self._j_bound_mts.fullJoin(time_series._j_bound_mts, join_func, left, right))

    def left_join(self, time_series, join_func=None, interp_func=None):
        """Join on the ticks of this side's series; keys of this side are kept.

        Parameters
        ----------
        time_series : FrozenTrackBundle
            The other keyed series; series are paired by key.
        join_func : callable or None
            ``join_func(left value, right value)`` of each joined tick (default: the list
            [left, right]).
        interp_func : interpolator, callable or None
            Supplies the other side's value at a tick it lacks (default: None).
        """
        join_func = self._join_func(join_func)
        interp = self._interp(interp_func)
        return self._wrap(self._j_bound_mts.leftJoin(time_series._j_bound_mts, join_func, interp))

    def right_join(self, time_series, join_func=None, interp_func=None):
        """Join on the ticks of the other side's series; keys of the other side are kept.

        Parameters
        ----------
        time_series : FrozenTrackBundle
            The other keyed series; series are paired by key.
        join_func : callable or None
            ``join_func(left value, right value)`` of each joined tick (default: the list
            [left, right]).
        interp_func : interpolator, callable or None
            Supplies this side's value at a tick it lacks (default: None).
        """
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
        """A dict key -> ``func`` of the key's series: an engine reducer
        (``functions.reducers``) or a Python function of a ``BoundTimeSeries``."""
        if _is_callable(func):
            func = self._impl().UnaryMapFunction(func)
        result = self._j_bound_mts.reduce(func)
        return {key: value for key, value in result.items()}

    # ------------------------------------------------------------------ export
    def to_numpy(self):
        """A dict key -> (ticks, values) arrays of the key's series."""
        return self._tsc.java_bridge.converters.bound_mts_to_numpy(self)

    def to_df(self, format="observations", array_index_to_col=False, key_col=None):  # noqa: A002
        """The bundle as a pandas DataFrame.

        Parameters
        ----------
        format : {"observations", "instants"}, default "observations"
            "observations": one row per observation with "time_tick", the value column(s)
            and a key column, sorted by tick; "instants": one row per distinct tick and one
            column per key (missing where a key has no observation).
        array_index_to_col : bool, default False
            Spread array values over one column per position.
        key_col : str or None
            Name of the key column of the "observations" format (default "key").
        """
        return self._tsc.java_bridge.converters.bound_mts_to_df(self, format, array_index_to_col, key_col)
