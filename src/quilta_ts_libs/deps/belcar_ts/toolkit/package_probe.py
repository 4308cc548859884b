"""Which optional packages can be imported, and module objects that import them on first use.

Loading this module imports none of the probed packages: a probe only asks importlib for the module
spec (`find_spec`), and a `LazyModule` imports its target on the first attribute read that it cannot
answer itself.

The engine library and the forecasting toolkit are outside frameworks that the blocks name by the
top-level names "pavi" and "dwen". Neither is installed at top level (unrelated packages carry
those names): `OUTSIDE_PACKAGES` maps each name to the layer of this library that answers for it,
and both the probes and the lazy modules go through that table.
"""

import importlib
import importlib.util
from types import ModuleType

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog

log = chanlog.use_channel("OPTDEP")

# Top-level names of outside frameworks -> the module of this library that stands for them.
OUTSIDE_PACKAGES = {
    "pavi": "quilta_ts_libs.deps.pavi",
    "dwen": "quilta_ts_libs._platform.dwen",
    "dwen_jars": "quilta_ts_libs._platform.dwen_jars",
}

# Loaders defined in this package belong to the import tracker: what they answer for counts as absent.
_TRACKER_PACKAGE = "module_census"


def _check_name(name):
    if name is not None and not isinstance(name, str):
        raise TypeError(
            "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)" % ("name", "str", type(name).__name__)
        )


def _resolve(name, package=None):
    """The module name that is actually looked up or imported for `name`."""
    if package is None and name in OUTSIDE_PACKAGES:
        return OUTSIDE_PACKAGES[name]
    return name


class LazyModule(ModuleType):
    """A module object that imports `name` (relative to `package` when it begins with ".") on the
    first attribute read that it cannot answer itself, and forwards every such read to it."""

    def __init__(self, name, package=None):  # pylint: disable=super-init-not-called
        # The module type's own initialiser is not run: the lazy module has no name of its own,
        # so reading `__name__` is forwarded to the target.
        _check_name(name)
        self.__name = name
        self.__package = package
        self.__wrapped_module = None

    def __getattr__(self, name):
        _check_name(name)
        if self.__wrapped_module is None:
            log.debug1("Triggering lazy import for %s.%s", self.__package, self.__name)
            self.__wrapped_module = importlib.import_module(_resolve(self.__name, self.__package), self.__package)
        return getattr(self.__wrapped_module, name)


def have_module(name, package=None):
    """True when a module for `name` (resolved against `package` when relative) can be found and
    is not answered for by the import tracker; the module itself is not imported."""
    _check_name(name)
    spec = importlib.util.find_spec(_resolve(name, package), package)
    if spec is None:
        return False
    if spec.loader is None:
        return False
    loader_module = getattr(spec.loader, "__module__", None) or ""
    return loader_module.split(".")[0] != _TRACKER_PACKAGE


pd = LazyModule("pandas")
py4j = LazyModule("py4j")
pyspark = LazyModule("pyspark")
pavi = LazyModule("pavi")
dwen = LazyModule("dwen")

HAVE_NUMPY = have_module("numpy")
HAVE_PANDAS = have_module("pandas")
HAVE_PYSPARK = have_module("pyspark")
HAVE_PAVI = have_module("pavi")
HAVE_DWEN = have_module("dwen")
