"""Augmentor blocks: ramp faults, jitter and noise injected into chosen columns.

The blocks load, and register, with their modules when first asked for.
"""

import importlib

# Block name -> the module of this package that defines it.
_LAZY_HOMES = {
    "RampFault": "vorn_ramp_fault",
    "Jitter": "wobble_augmentor",
    "Noise": "perturbation_augmentor",
}

__all__ = list(_LAZY_HOMES)


def __getattr__(name):
    home = _LAZY_HOMES.get(name)
    if home is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    return getattr(importlib.import_module("." + home, __name__), name)


def __dir__():
    return sorted(set(globals()) | set(__all__))
