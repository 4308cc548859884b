"""Engine adapters of host transforms and the engine's join and resample entry points."""

from quilta_ts_libs._kernels import engine as _engine


class PythonUnaryTransform:
    """A host one-series transform handed to the engine; built with the bridge's
    ``JavaToPythonUnaryTransformFunction``."""

    __slots__ = ("function",)

    def __init__(self, function):
        if not hasattr(function, "transform"):
            raise TypeError(
                f"PythonUnaryTransform: expected a JavaToPythonUnaryTransformFunction, got {type(function).__name__}"
            )
        self.function = function

    def __repr__(self):
        return f"PythonUnaryTransform({self.function!r})"


class PythonBinaryTransform:
    """A host two-series transform handed to the engine; built with the bridge's
    ``JavaToPythonBinaryTransformFunction``."""

    __slots__ = ("function",)

    def __init__(self, function):
        if not hasattr(function, "transform"):
            raise TypeError(
                f"PythonBinaryTransform: expected a JavaToPythonBinaryTransformFunction, got {type(function).__name__}"
            )
        self.function = function

    def __repr__(self):
        return f"PythonBinaryTransform({self.function!r})"


class _DefaultJoin:
    """The engine's default join function: the pair as the list [left, right]."""

    __slots__ = ()
    _default_join = True

    def __repr__(self):
        return "defaultJoinFunction()"


_DEFAULT_JOIN = _DefaultJoin()


class HostConnector:
    """Static entry points: ``defaultJoinFunction()`` and ``resampleSeries(series, period, interpolator)``."""

    @staticmethod
    def defaultJoinFunction():  # noqa: N802
        return _DEFAULT_JOIN

    @staticmethod
    def resampleSeries(bound_mts, period, interpolator):  # noqa: N802
        return _engine.resampleSeries(bound_mts, period, interpolator)

    def __repr__(self):
        return "<engine class HostConnector>"
