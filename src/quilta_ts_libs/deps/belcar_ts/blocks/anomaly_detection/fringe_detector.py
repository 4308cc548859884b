"""
Block implementation that wraps vorn.anomaly_detection.algorithms.oob.OOB
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.oob import OOB as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("899d75f8-f096-4fc5-9da5-f0e53dd838c7", "Block wrapper for vorn.anomaly_detection.algorithms.oob.OOB", "0.0.1")
class OOB(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "OOB":
        return super().fit(X, y)
