"""Anomaly workflows: window, residual, ensemble, coupling and reconstruction anomaly pipelines
as registered workflows.

Each workflow loads, and registers, with its module when first asked for.
"""

import importlib

# Workflow name -> the module of this package that defines it.
_LAZY_HOMES = {
    "SpanDetector": "vorn_span_detector",
    "ExtendedSpanDetector": "vorn_extended_span_detector",
    "ResidualDetector": "vorn_residual_detector",
    "EnsembleDetector": "vorn_ensemble_detector",
    "CouplingDetector": "vorn_coupling_detector",
    "EchoDetector": "vorn_echo_detector",
}

__all__ = list(_LAZY_HOMES)


def __getattr__(name):
    home = _LAZY_HOMES.get(name)
    if home is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    return getattr(importlib.import_module("." + home, __name__), name)


def __dir__():
    return sorted(set(globals()) | set(__all__))
