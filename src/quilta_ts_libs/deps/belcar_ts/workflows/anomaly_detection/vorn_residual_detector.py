"""
Workflow implementation that wraps vorn.time_series.pipeline._residual_detector.ResidualDetector
"""
from quilta_ts_libs.deps.vorn.time_series.pipeline._residual_detector import ResidualDetector as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import workflow
from .base import VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin


@workflow("88ade8d9-4657-4c09-8e45-722df2eccd2d", "Workflow wrapper for vorn.time_series.pipeline._residual_detector.ResidualDetector", "0.0.1")
class ResidualDetector(VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    @property
    def training_error_(self):
        return self._wrapped_model.training_error_

    @property
    def prediction_error(self):
        return self._wrapped_model.prediction_error
