"""
Block implementation that wraps vorn.anomaly_detection.algorithms.spad.SPAD
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.spad import SPAD as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("21a5ee6b-b96c-4d8d-a800-70013f3cc76d", "Block wrapper for vorn.anomaly_detection.algorithms.spad.SPAD", "0.0.1")
class SPAD(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "SPAD":
        return super().fit(X, y)
