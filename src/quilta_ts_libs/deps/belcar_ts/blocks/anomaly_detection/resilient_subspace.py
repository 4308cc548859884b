"""
Block implementation that wraps vorn.anomaly_detection.algorithms.anomaly_robust_pca.AnomalyRobustPCA
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_robust_pca import AnomalyRobustPCA as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("5fb6e57e-9790-409a-a2fb-11998abd59a6", "Block wrapper for vorn.anomaly_detection.algorithms.anomaly_robust_pca.AnomalyRobustPCA", "0.0.1")
class AnomalyRobustPCA(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "AnomalyRobustPCA":
        return super().fit(X, y)
