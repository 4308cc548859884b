"""
Workflow implementation that wraps vorn.time_series.pipeline._ensemble_detector.EnsembleDetector
"""
from quilta_ts_libs.deps.vorn.time_series.pipeline._ensemble_detector import EnsembleDetector as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import workflow
from .base import VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin


@workflow("0f8b893f-f614-4652-bdc2-0d6bfc3a27aa", "Workflow wrapper for vorn.time_series.pipeline._ensemble_detector.EnsembleDetector", "0.0.1")
class EnsembleDetector(VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    @classmethod
    def _unwrap_steps(cls, steps):
        unwrapped = []
        for step in steps:
            unwrapped.append(cls._unwrap_object(step))
        return unwrapped
