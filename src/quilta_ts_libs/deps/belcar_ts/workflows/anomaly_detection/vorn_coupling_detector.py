"""
Workflow implementation that wraps vorn.time_series.pipeline._coupling_detector.CouplingDetector
"""
from quilta_ts_libs.deps.vorn.time_series.pipeline._coupling_detector import CouplingDetector as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import workflow
from .base import VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin


@workflow("39ff44fb-5d2b-4769-87dd-e5837d3f51ba", "Block wrapper for vorn.time_series.pipeline._coupling_detector.CouplingDetector", "0.0.1")
class CouplingDetector(VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
