"""Dotted engine paths resolved from one table.

``ctx.packages.time_series.core.timeseries.TimeSeries`` walks ``PackageNode`` objects until the
full path names an entry of ``_TABLE``. A path that is neither an entry nor a prefix of one
raises ``AttributeError`` naming it. New engine classes and functions are added to ``_TABLE``
(usually as objects of ``quilta_ts_libs._kernels.engine``); ``utils.host`` is an alias of
``utils.python``.
"""

from quilta_ts_libs._kernels import engine as _core
from quilta_ts_libs._kernels.engine import forecast as _forecast_kernels
from quilta_ts_libs.deps.pavi._engine import adapters as _adapters
from quilta_ts_libs.deps.pavi._engine import forecasting as _forecasting
from quilta_ts_libs.deps.pavi._engine import forecasting_exog as _forecasting_exog
from quilta_ts_libs.deps.pavi._engine import host_collections as _host
from quilta_ts_libs.deps.pavi._engine import reducers as _reducers
from quilta_ts_libs.deps.pavi._engine import streaming as _streaming
from quilta_ts_libs.deps.pavi._engine.package_interface import Packages


def _unwrap_collection(observations):
    """The engine collection of a host collection, host bound series or engine collection."""
    if isinstance(observations, _core.BoundTimeSeries):
        return observations
    inner = getattr(observations, "_j_collection", None)
    if inner is None:
        inner = getattr(observations, "_j_observations", None)
    if not isinstance(inner, _core.BoundTimeSeries):
        raise TypeError(
            f"expected an observation collection, got {type(observations).__name__}"
        )
    return inner


def _unwrap_trs(trs):
    if trs is None or isinstance(trs, _core.TRS):
        return trs
    inner = getattr(trs, "_j_trs", None)
    if isinstance(inner, _core.TRS):
        return inner
    raise TypeError(f"expected a time reference, got {type(trs).__name__}")


class _TimeSeriesClass:
    """The engine's series class: ``fromObservations(observations, copy, trs)``."""

    @staticmethod
    def fromObservations(observations, copy=False, trs=None):  # noqa: N802
        return _core.TimeSeries.fromObservations(
            _unwrap_collection(observations), bool(copy), _unwrap_trs(trs)
        )

    def __repr__(self):
        return "<engine class TimeSeries>"


class _BoundTimeSeriesClass:
    """The engine's bounded series: constructed over a host observation collection."""

    def __call__(self, collection):
        return _unwrap_collection(collection)

    @staticmethod
    def readState(text):  # noqa: N802
        return _core.BoundTimeSeries.readState(text)

    def __instancecheck__(self, obj):
        return isinstance(obj, _core.BoundTimeSeries)

    def __repr__(self):
        return "<engine class BoundTimeSeries>"


class _ObservationsClass:
    """The engine's observation utilities: ``newBuilder()``."""

    @staticmethod
    def newBuilder():  # noqa: N802
        return _core.ObservationsBuilder()

    def __repr__(self):
        return "<engine class Observations>"


class PythonObservationCollectionSupplier:
    """Engine interface: ``get(tt_buffer, value_buffer, util, min_iat, max_iat, trs)``."""

    interface_methods = ("get",)


_TABLE = {
    "time_series.core.timeseries.TimeSeries": _TimeSeriesClass(),
    "time_series.core.timeseries.BoundTimeSeries": _BoundTimeSeriesClass(),
    "time_series.core.timeseries.MultiTimeSeries": _core.MultiTimeSeries,
    "time_series.core.timeseries.BoundMultiTimeSeries": _core.BoundMultiTimeSeries,
    "time_series.core.timeseries.TRS": _core.TRS,
    "time_series.core.utils.Observations": _ObservationsClass(),
    "time_series.core.utils.Pair": _core.Pair,
    "time_series.core.utils.python.PythonObservationCollectionSupplier": PythonObservationCollectionSupplier,
    "time_series.core.observation.Observation": _core.Observation,
    "time_series.core.forecasting.Prediction": _core.Prediction,
    "time_series.core.stats.NumStats": _core.NumStats,
    "time_series.core.utils.HostConnector": _adapters.HostConnector(),
    "time_series.core.core_transforms.general.GenericInterpolators": _core.GenericInterpolators,
    "time_series.core.core_transforms.segmentation.Segmenters": _core.Segmenters,
    "time_series.core.transform.python.PythonUnaryTransform": _adapters.PythonUnaryTransform,
    "time_series.core.transform.python.PythonBinaryTransform": _adapters.PythonBinaryTransform,
    "time_series.transforms.utils.python.Expressions": _core.Expressions,
    "time_series.transforms.utils.python.NumberExpressions": _core.NumberExpressions,
    "time_series.transforms.utils.python.BooleanExpressions": _core.BooleanExpressions,
    "time_series.transforms.utils.python.StringExpressions": _core.StringExpressions,
    "time_series.transforms.utils.python.RecordExpressions": _core.RecordExpressions,
    "java.util.HashMap": _host.HashMap,
    "java.util.ArrayList": _host.ArrayList,
    "java.time.format.DateTimeFormatter": _core.DateTimeFormatter,
    "java.time.Duration": _host.Duration,
    "java.time.ZonedDateTime": _host.ZonedDateTime,
    "java.lang.Runtime": _host.Runtime,
    "time_series.core.utils.TRS": _streaming.TRSClass(),
    "time_series.streaming.io.HostPullLiveTrackReader": _core.HostPullLiveTrackReader,
    "time_series.streaming.timeseries.LiveTrackBundle": _streaming.LiveTrackBundleClass(),
    "time_series.streaming.timeseries.LiveTrack": _streaming.LiveTrackClass(),
    "time_series.streaming.utils.HostConnector": _streaming.StreamingHostConnector(),
}
_TABLE.update(_reducers.TABLE)
_TABLE.update(_forecasting.ROWS)
_TABLE.update(_forecasting_exog.ROWS)
_TABLE["time_series.transforms.forecastors.Forecasters"] = _forecast_kernels.Forecasters
_TABLE["time_series.forecasting.algorithms.BATS.BATSAlgorithm"] = _forecast_kernels.BATSAlgorithm
_ALIASES = {
    "time_series.core.utils.host": "time_series.core.utils.python",
    "time_series.transforms.utils.host": "time_series.transforms.utils.python",
}


def _canonical(path):
    for alias, target in _ALIASES.items():
        if path == alias or path.startswith(alias + "."):
            return target + path[len(alias):]
    return path


_prefixes = (-1, frozenset())


def _is_prefix(path):
    """True when `path` is a package level above some entry. The set of levels is rebuilt only
    when the table has grown, so a walk down a path costs one set look-up per level."""
    global _prefixes
    size, levels = _prefixes
    if size != len(_TABLE):
        parts = (key.split(".") for key in _TABLE)
        levels = frozenset(".".join(p[:i]) for p in parts for i in range(1, len(p)))
        _prefixes = (len(_TABLE), levels)
    return path in levels


def resolve(path):
    """The engine object at a dotted path (``time_series.core.utils.Pair``)."""
    path = _canonical(path)
    if path in _TABLE:
        return _TABLE[path]
    if _is_prefix(path):
        return PackageNode(path)
    raise AttributeError(f"the engine has no package or class '{path}'")


def resolve_class_name(name):
    """The engine object of a full class name (``com.oxa.research.time_series....``, ``java.util.HashMap``)."""
    for root in ("com.oxa.research.", ""):
        if name.startswith(root):
            candidate = name[len(root):]
            if candidate.startswith(("time_series.", "java.")):
                return resolve(candidate)
    raise AttributeError(f"the engine has no class '{name}'")


class PackageNode:
    """One package level; attributes are the sub-packages and classes below it."""

    __slots__ = ("_path",)

    def __init__(self, path):
        object.__setattr__(self, "_path", path)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return resolve(f"{self._path}.{name}")

    def __setattr__(self, name, value):
        raise AttributeError("engine packages are read-only")

    def __dir__(self):
        prefix = self._path + "."
        return sorted({key[len(prefix):].split(".")[0] for key in _TABLE if key.startswith(prefix)})

    def __repr__(self):
        return f"<engine package {self._path}>"


class EnginePackages(Packages):
    """The context's package roots: ``java`` and ``time_series``."""

    @property
    def java(self):
        return PackageNode("java")

    @property
    def time_series(self):
        return PackageNode("time_series")

    def __repr__(self):
        return "<engine packages>"
