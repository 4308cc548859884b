"""
Block implementation that wraps vorn.anomaly_detection.algorithms.mSSA.Mssa
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.mSSA import Mssa as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("e98ee944-01e8-4049-83e7-a5959a375062", "Block wrapper for vorn.anomaly_detection.algorithms.mSSA.Mssa", "0.0.1")
class Mssa(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "Mssa":
        return super().fit(X)
