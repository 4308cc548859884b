"""
Block implementation that wraps vorn.anomaly_detection.detector_adapter.DetectorAdapter
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from ..estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import VORNAnomalyDetectorMixin


@block("e77f2f64-6254-4720-9458-ec3bf7bea1c4", "Block wrapper for vorn.anomaly_detection.detector_adapter.DetectorAdapter", "0.0.1")
class DetectorAdapter(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
