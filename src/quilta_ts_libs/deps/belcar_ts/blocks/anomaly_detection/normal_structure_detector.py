"""
Block implementation that wraps vorn.anomaly_detection.dependency_network_detector.GaussianGraphicalModel
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import GaussianGraphicalModel as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from ..estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import VORNAnomalyDetectorMixin


@block("a2bfbd2e-25be-4836-b3cf-473ba48722ae", "Block wrapper for vorn.anomaly_detection.dependency_network_detector.GaussianGraphicalModel", "0.0.1")
class GaussianGraphicalModel(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
