"""Module paths managed as the library's extra (optional) dependency sets.

Call `get_extras_modules` only after the library has been loaded: it reads the module registry
at call time.
"""

import sys

from quilta_ts_libs.deps.belcar_core.load_coordinator import MODULE_REGISTRY

_THIS_PACKAGE = sys.modules[__name__].__name__.split(".")[0]

_FIXED_MODULES = (
    "belcar_ts.blocks.transformers.engine_step_core",
    "belcar_ts.workflows.forecasting.bts_dwen_extension",
)


def get_extras_modules():
    """The defining modules of the registered classes that lie in this library, plus the two
    fixed module paths (a new set)."""
    found = {
        module_class.__module__
        for module_class in MODULE_REGISTRY.values()
        if module_class.__module__.split(".")[0] == _THIS_PACKAGE
    }
    return found | set(_FIXED_MODULES)
