"""Anomaly workflows: window, residual, ensemble, coupling and reconstruction anomaly pipelines
as registered workflows.

Each workflow loads, and registers, with its module when first asked for.
"""

from quilta_ts_libs.utils.lazy_exports import lazy_exports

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


__getattr__, __dir__ = lazy_exports(__name__, _LAZY_HOMES, globals())
