"""
Block implementation that wraps vorn.anomaly_detection.algorithms.covariance_anomaly.CovarianceAnomaly
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.covariance_anomaly import CovarianceAnomaly as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from ..estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import VORNAnomalyDetectorMixin


@block("926d83e9-1971-4a1b-a723-04b8d47eec12", "Block wrapper for vorn.anomaly_detection.algorithms.covariance_anomaly.CovarianceAnomaly", "0.0.1")
class CovarianceAnomaly(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
