"""
Block implementation that wraps vorn.anomaly_detection.algorithms.extended_spad.ExtendedSPAD
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_spad import ExtendedSPAD as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("aba408f0-bf9e-41fa-8ebd-e2742008db32", "Block wrapper for vorn.anomaly_detection.algorithms.extended_spad.ExtendedSPAD", "0.0.1")
class ExtendedSPAD(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "ExtendedSPAD":
        return super().fit(X, y)
