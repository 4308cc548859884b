"""
Block implementation that wraps vorn.anomaly_detection.algorithms.extended_isolation_forest.ExtendedIsolationForest
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_isolation_forest import ExtendedIsolationForest as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("0373b6d5-45fb-45c8-b6a1-a470747ea7b5", "Block wrapper for vorn.anomaly_detection.algorithms.extended_isolation_forest.ExtendedIsolationForest", "0.0.1")
class ExtendedIsolationForest(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "ExtendedIsolationForest":
        return super().fit(X, y)
