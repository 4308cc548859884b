"""
Block implementation that wraps vorn.time_series.pipeline._echo_detector.EchoDetector
"""
from quilta_ts_libs.deps.vorn.time_series.pipeline._echo_detector import EchoDetector as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import workflow
from .base import VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin


@workflow("cc2f109a-420e-4262-8b80-5dd99f8b370b", "Block wrapper for vorn.time_series.pipeline._echo_detector.EchoDetector", "0.0.1")
class EchoDetector(VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
