"""Augmentor blocks: ramp faults, jitter and noise injected into chosen columns.

The blocks load, and register, with their modules when first asked for.
"""

from quilta_ts_libs.utils.lazy_exports import lazy_exports

# Block name -> the module of this package that defines it.
_LAZY_HOMES = {
    "RampFault": "vorn_ramp_fault",
    "Jitter": "wobble_augmentor",
    "Noise": "perturbation_augmentor",
}

__all__ = list(_LAZY_HOMES)


__getattr__, __dir__ = lazy_exports(__name__, _LAZY_HOMES, globals())
