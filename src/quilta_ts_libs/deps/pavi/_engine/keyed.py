"""Per-series host steps of the engine's keyed operations.

The engine walks the keys in C++; where an operation hands a whole series to host code (a host
transform, a reducer or transformer object, a host function of a series) it calls these helpers
once per series.
"""

import numpy as np

from quilta_ts_libs._kernels import engine as _core

_LOWEST = -(2**63)
_HIGHEST = 2**63 - 1


def _context():
    from quilta_ts_libs.deps.pavi._engine.context import _get_context

    return _get_context()


def host_series(j_observations):
    """The host ``BoundTimeSeries`` over an engine collection."""
    from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries

    return BoundTimeSeries(_context(), j_observations)


def host_segment(j_observations, start, end, annotations=None):
    """The host ``Segment`` over an engine collection, its window bounds and its annotations."""
    from quilta_ts_libs.deps.pavi.data_structures.observations.Segment import Segment

    return Segment(_context(), j_observations, start, end, annotations)


def _segments(j_observations):
    """The segments of a segmented series, or None when its values are not segments."""
    from quilta_ts_libs.deps.pavi.data_structures.observations.Segment import Segment

    if j_observations.bufferIsDict() or j_observations.getColumnKind(None) != "generic" or j_observations.size() == 0:
        return None
    values = [j_observations.getValue(i) for i in range(j_observations.size())]
    return values if all(isinstance(v, Segment) for v in values) else None


def _host_time_series(j_observations):
    from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries

    return TimeSeries(_context(), _core.TimeSeries.fromObservations(j_observations, False, None))


def ticks_and_values(j_observations):
    """int64 ticks and the values (a float64 array for numeric columns, else a list)."""
    ticks = np.asarray(j_observations.getTimeTickBuffer(), dtype=np.int64)
    if j_observations.bufferIsDict():
        values = [j_observations.getValue(i) for i in range(j_observations.size())]
        return ticks, values
    kind = j_observations.getColumnKind(None)
    if kind in ("double", "int", "bool"):
        return ticks, np.asarray(j_observations.getValueBuffer(None), dtype=np.float64)
    return ticks, [j_observations.getValue(i) for i in range(j_observations.size())]


def collection(ticks, values):
    """An engine collection of ticks and values (an array, a list or a dict of columns)."""
    ticks = np.ascontiguousarray(ticks, dtype=np.int64)
    if isinstance(values, dict):
        columns = [(k, _core.host_column(v)) for k, v in values.items()]
        return _core.BoundTimeSeries.from_host(ticks, columns, True, None, None)
    return _core.BoundTimeSeries.from_host(ticks, [(None, _core.host_column(values))], False, None, None)


def _span(j_observations):
    if j_observations.size() == 0:
        return _LOWEST, _HIGHEST
    return j_observations.getTimeTick(0), j_observations.getTimeTick(j_observations.size() - 1)


def _result(result, method):
    inner = result if isinstance(result, _core.BoundTimeSeries) else getattr(result, "_j_observations", None)
    if not isinstance(inner, _core.BoundTimeSeries):
        raise TypeError(f"{method}: expected a bounded series as the result, got {type(result).__name__}")
    return inner


def apply_unary(transform, j_observations):
    """One series through a one-series transform."""
    return apply_unary_recorded(transform, j_observations)[0]


def apply_unary_recorded(transform, j_observations):
    """One series through a one-series transform, with the statistics that the transform
    recorded (a dict, empty for transforms that record none)."""
    from quilta_ts_libs.deps.pavi._engine.adapters import PythonUnaryTransform
    from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform

    host = transform.function.transform if isinstance(transform, PythonUnaryTransform) else transform
    if isinstance(host, UnaryTransform):
        start, end = _span(j_observations)
        return _result(host.evaluate(_host_time_series(j_observations), start, end, True), "transform"), {}
    if hasattr(transform, "transform_values"):
        ticks, values = ticks_and_values(j_observations)
        out_ticks, out_values, statistics = transform.transform_values(ticks, values)
        return collection(out_ticks, out_values), dict(statistics or {})
    if hasattr(transform, "reduce_values"):
        if j_observations.size() == 0:
            # a series of segments that holds none (a series shorter than its window): no values
            return collection(np.empty(0, dtype=np.int64), np.empty(0, dtype=np.float64)), {}
        segments = _segments(j_observations)
        if segments is None:
            raise ValueError(
                "transform: a reducer gives one value per segment of a series of segments, and this series (or "
                "segment) is not segmented: take its one value with reduce(reducer), or cut a series with "
                "to_segments(segmenter) and then transform(reducer) for a value per segment; transform_segments "
                "takes a transform that turns each segment into a new segment"
            )
        ticks = np.asarray(j_observations.getTimeTickBuffer(), dtype=np.int64)
        values = [transform.reduce_values(*ticks_and_values(s._j_observations)) for s in segments]
        return collection(ticks, values), {}
    raise TypeError(f"transform: expected a transform, got {type(transform).__name__}")


def apply_binary(transform, j_left, j_right):
    """Two series through a two-series transform."""
    from quilta_ts_libs.deps.pavi._engine.adapters import PythonBinaryTransform

    if isinstance(transform, PythonBinaryTransform):
        lo_a, hi_a = _span(j_left)
        lo_b, hi_b = _span(j_right)
        result = transform.function.transform.evaluate(
            _host_time_series(j_left), _host_time_series(j_right), min(lo_a, lo_b), max(hi_a, hi_b), True
        )
        return _result(result, "transform")
    if hasattr(transform, "reduce_pair"):
        left, right = _segments(j_left), _segments(j_right)
        if left is not None and right is not None:
            # Segments pair by position.
            n = min(len(left), len(right))
            ticks = np.asarray(j_left.getTimeTickBuffer(), dtype=np.int64)[:n]
            values = [
                transform.reduce_pair(*ticks_and_values(a._j_observations), *ticks_and_values(b._j_observations))
                for a, b in zip(left[:n], right[:n])
            ]
            return collection(ticks, values)
        raise ValueError(
            "transform: a two-series reducer gives one value per pair of segments; "
            "pair series that are not segmented with a two-series transform"
        )
    raise TypeError(f"transform: expected a two-series transform, got {type(transform).__name__}")


def apply_reduce(func, j_observations):
    """One value of a series: a reducer object, an expression over the value list, or a host
    function of the series."""
    if hasattr(func, "reduce_values"):
        ticks, values = ticks_and_values(j_observations)
        return func.reduce_values(ticks, values)
    if isinstance(func, _core.Expression):
        return func.evaluate([j_observations.getValue(i) for i in range(j_observations.size())])
    inner = getattr(func, "function", None) if hasattr(func, "kind") else None
    function = inner if inner is not None else func
    if callable(function):
        return function(host_series(j_observations))
    raise TypeError(f"reduce: expected a reducer, an expression or a function, got {type(func).__name__}")


def fillna_columns(ticks, values, interpolator, null_value=float("nan")):
    """Every column of a 2-D float64 block filled as ``fillna`` fills one series; a new array."""
    ticks = np.ascontiguousarray(ticks, dtype=np.int64)
    values = np.ascontiguousarray(values, dtype=np.float64)
    if values.ndim == 1:
        return _core.fillnaColumns(ticks, values.reshape(-1, 1), interpolator, float(null_value)).reshape(-1)
    return _core.fillnaColumns(ticks, values, interpolator, float(null_value))
