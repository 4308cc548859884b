"""
Block implementation that wraps vorn.anomaly_detection.algorithms.pca_t2.AnomalyPCA_T2
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.pca_t2 import AnomalyPCA_T2 as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("81c7f05d-390d-43ea-95ba-4273e815f8f2", "Block wrapper for vorn.anomaly_detection.algorithms.pca_t2.AnomalyPCA_T2", "0.0.1")
class AnomalyPCA_T2(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "AnomalyPCA_T2":
        return super().fit(X, y)
