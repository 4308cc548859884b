"""
Block implementation that wraps vorn.anomaly_detection.algorithms.HotellingT2
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import HotellingT2 as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("5bf022bf-4369-45d6-a846-037181d6dcd8", "Block wrapper for vorn.anomaly_detection.algorithms.HotellingT2", "0.0.1")
class HotellingT2(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "HotellingT2":
        return super().fit(X, y)
