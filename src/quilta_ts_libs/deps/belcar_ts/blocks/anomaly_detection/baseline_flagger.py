"""
Block implementation that wraps vorn.time_series.models.zero_r_anomaly_detector.ZeroRAnomalyDetector
"""
from quilta_ts_libs.deps.vorn.time_series.models.zero_r_anomaly_detector import ZeroRAnomalyDetector as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("d31d5b2a-89b2-4a81-ae34-323a49b3bb6a", "Block wrapper for vorn.time_series.models.zero_r_anomaly_detector.ZeroRAnomalyDetector", "0.0.1")
class ZeroRAnomalyDetector(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "ZeroRAnomalyDetector":
        return super().fit(X)
