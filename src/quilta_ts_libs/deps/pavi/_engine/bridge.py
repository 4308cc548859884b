"""The bridge between host values and the engine.

The engine runs in-process and takes host values directly, so the conversions are
identities or plain host containers: ``convert_to_java_*`` return a list, dict or set,
``cast_to_py_if_necessary(v[, hint])`` returns ``(v, hint)``, and
``is_instance_of_java_class`` recognises only the engine's own objects (never host values).
"""

from quilta_ts_libs._kernels import engine as _core
from quilta_ts_libs.deps.pavi._engine import host_collections as _host


class _HostFunction:
    """A host callable handed to the engine."""

    __slots__ = ("function",)
    kind = "function"

    def __init__(self, function):
        if not callable(function):
            raise TypeError(f"{type(self).__name__}: expected a callable, got {type(function).__name__}")
        self.function = function

    def __repr__(self):
        return f"{type(self).__name__}({self.function!r})"


class UnaryMapFunction(_HostFunction):
    """f(value) -> value."""


class BinaryMapFunction(_HostFunction):
    """f(a, b) -> value."""


class FilterFunction(_HostFunction):
    """f(value) -> truth value."""


class IObjectDistanceCalculator(_HostFunction):
    """f(a, b) -> distance of two elements."""


class IMatcher(_HostFunction):
    """f(a, b) -> whether two elements match."""


class Interpolator(_HostFunction):
    """f(history, future, tick) -> the value at tick; history and future are ``BoundTimeSeries``
    of at most two observations each, in time order."""

    def interpolate(self, j_history, j_future, tick):
        from quilta_ts_libs.deps.pavi._engine.keyed import host_series

        return self.function(host_series(j_history), host_series(j_future), tick)


class UnaryMapFunctionTupleResultingInOptional(_HostFunction):
    """f(line) -> (key, Observation), or None for a line that yields nothing."""


class _ContextFunction(_HostFunction):
    """A host callable wrapped together with the engine context."""

    __slots__ = ("tsc",)

    def __init__(self, tsc, function):
        super().__init__(function)
        self.tsc = tsc


class UnaryMapFunctionResultingInOptional(_ContextFunction):
    """parse(message) -> an observation, or None (an empty result)."""


class IteratorMessageSupplier(_ContextFunction):
    """poll() -> the list of the latest messages."""


class _Wrapped:
    __slots__ = ()

    def __repr__(self):
        return f"{type(self).__name__}({getattr(self, self.__slots__[0])!r})"


class JavaDataSink(_Wrapped):
    """A ``DataSink`` for the engine: ``dump`` gets each batch as a list of observations."""

    __slots__ = ("sink",)

    def __init__(self, sink):
        self.sink = sink


class JavaMultiDataSink(_Wrapped):
    """A ``MultiDataSink`` for the engine: ``dump`` gets each batch as (key, observation) pairs."""

    __slots__ = ("sink",)

    def __init__(self, sink):
        self.sink = sink


class JavaPullLiveTrackBundleReader(_Wrapped):
    """A keyed pull reader for the engine: it calls ``poll()``, then ``parse`` of each message."""

    __slots__ = ("reader",)

    def __init__(self, reader):
        self.reader = reader


class JavaPushLiveTrackBundleReader(_Wrapped):
    """A keyed push reader for the engine: when the stream is first driven the engine calls the
    reader's ``start(inbox)`` once; the reader (from any thread) calls ``inbox.put(key,
    observation)`` for each observation and ``inbox.close()`` at its end. ``put`` waits while
    the engine's inbox is full."""

    __slots__ = ("reader",)

    def __init__(self, reader):
        self.reader = reader


class _HostTransformFunction:
    """A host transform (an object with ``evaluate``) handed to an engine adapter."""

    __slots__ = ("transform",)

    def __init__(self, transform):
        if not callable(getattr(transform, "evaluate", None)):
            raise TypeError(f"{type(self).__name__}: expected a transform with evaluate, got {type(transform).__name__}")
        self.transform = transform

    def __repr__(self):
        return f"{type(self).__name__}({self.transform!r})"


class JavaToPythonUnaryTransformFunction(_HostTransformFunction):
    """Host one-series transform: ``evaluate(series, start, end, inclusive_bounds)``."""


class JavaToPythonBinaryTransformFunction(_HostTransformFunction):
    """Host two-series transform: ``evaluate(series, other, start, end, inclusive_bounds)``."""


class JavaImplementations:
    """Wrappers through which the engine calls host functions."""

    UnaryMapFunction = UnaryMapFunction
    BinaryMapFunction = BinaryMapFunction
    FilterFunction = FilterFunction
    Interpolator = Interpolator
    JavaToPythonUnaryTransformFunction = JavaToPythonUnaryTransformFunction
    JavaToPythonBinaryTransformFunction = JavaToPythonBinaryTransformFunction
    IObjectDistanceCalculator = IObjectDistanceCalculator
    IMatcher = IMatcher
    UnaryMapFunctionResultingInOptional = UnaryMapFunctionResultingInOptional
    IteratorMessageSupplier = IteratorMessageSupplier
    UnaryMapFunctionTupleResultingInOptional = UnaryMapFunctionTupleResultingInOptional
    JavaDataSink = JavaDataSink
    JavaMultiDataSink = JavaMultiDataSink
    JavaPullLiveTrackBundleReader = JavaPullLiveTrackBundleReader
    JavaPushLiveTrackBundleReader = JavaPushLiveTrackBundleReader


_ENGINE_CLASSES = {
    "java.util.HashMap": (_host.HashMap,),
    "java.util.Map": (_host.HashMap,),
    "java.util.ArrayList": (_host.ArrayList, _core.EngineList),
    "java.util.List": (_host.ArrayList, _core.EngineList),
    "java.lang.String": (),  # engine text arrives as host text
}


class Bridge:
    """The context's ``java_bridge``."""

    def __init__(self, tsc):
        self._tsc = tsc
        self.java_implementations = JavaImplementations()
        self._converters = None

    @property
    def package_root(self):
        return self._tsc.packages

    @property
    def converters(self):
        if self._converters is None:
            from quilta_ts_libs.deps.pavi.data_structures.cross_language.BridgeTranslators import (
                BridgeTranslators,
            )

            self._converters = BridgeTranslators(self)
        return self._converters

    def builder(self):
        from quilta_ts_libs.deps.pavi.data_structures.cross_language.PointAssemblerChooser import (
            PointAssemblerChooser,
        )

        return PointAssemblerChooser(self._tsc)

    def is_instance_of_java_class(self, value, class_name):
        classes = _ENGINE_CLASSES.get(class_name)
        if classes is None:
            from quilta_ts_libs.deps.pavi._engine.packages import resolve_class_name

            try:
                target = resolve_class_name(class_name)
            except AttributeError:
                return False
            return isinstance(target, type) and isinstance(value, target)
        return bool(classes) and isinstance(value, classes)

    def cast_to_j_if_necessary(self, value):
        return value

    def cast_to_py_if_necessary(self, value, hint=None):
        return value, hint

    def convert_to_java_list(self, values):
        return list(values)

    def convert_to_primitive_java_array(self, values, element_type):
        """A contiguous numpy array of the element type (float: float64, int: int64, bool)."""
        import numpy as np

        dtypes = {float: np.float64, int: np.int64, bool: np.bool_}
        if element_type not in dtypes:
            raise TypeError(f"convert_to_primitive_java_array: unsupported element type {element_type!r}")
        return np.ascontiguousarray(np.asarray(values, dtype=dtypes[element_type]).ravel())

    def convert_to_java_map(self, mapping):
        return dict(mapping)

    def convert_to_java_set(self, values):
        return set(values)

    def __reduce__(self):
        from quilta_ts_libs.deps.pavi._engine.context import _get_context

        return (_bridge_of_context, (_get_context(),))


def _bridge_of_context(tsc):
    return tsc.java_bridge
