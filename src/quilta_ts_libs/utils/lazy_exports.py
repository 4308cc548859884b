"""Package attributes that load the module defining them on first access.

A package whose classes register themselves when their module loads (blocks, workflows,
operators) names them in its namespace without loading every module up front::

    __getattr__, __dir__ = lazy_exports(__name__, {"ARIMA": "arima"}, globals())

`from package import ARIMA` then loads `package.arima` and returns its `ARIMA`.
"""

import importlib


def lazy_exports(package, homes, namespace):
    """The module-level `__getattr__` and `__dir__` of `package` for the names in `homes`
    (name -> submodule of `package` defining it); `namespace` is the package's `globals()`."""

    def __getattr__(name):
        home = homes.get(name)
        if home is None:
            raise AttributeError("module {!r} has no attribute {!r}".format(package, name))
        return getattr(importlib.import_module("." + home, package), name)

    def __dir__():
        return sorted(set(namespace) | set(homes))

    return __getattr__, __dir__
