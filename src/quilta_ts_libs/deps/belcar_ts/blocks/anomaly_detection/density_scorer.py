"""
Block implementation that wraps vorn.anomaly_detection.algorithms.kde.KDE
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.kde import KDE as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("24b2407e-0d21-474b-9582-87a57daf5f9a", "Block wrapper for vorn.anomaly_detection.algorithms.kde.KDE", "0.0.1")
class KDE(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "KDE":
        return super().fit(X)
