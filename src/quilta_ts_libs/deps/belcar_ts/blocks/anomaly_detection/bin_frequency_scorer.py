"""
Block implementation that wraps vorn.anomaly_detection.algorithms.hbos.HBOS
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.hbos import HBOS as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("830254ea-3c99-498b-a2ca-ffe2924dbde1", "Block wrapper for vorn.anomaly_detection.algorithms.hbos.HBOS", "0.0.1")
class HBOS(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "HBOS":
        return super().fit(X, y)
