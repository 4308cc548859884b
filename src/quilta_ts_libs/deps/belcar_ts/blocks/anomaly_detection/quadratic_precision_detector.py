"""
Block implementation that wraps vorn.anomaly_detection.algorithms.GraphQUIC
"""
import numpy as np
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import GraphQUIC as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("610226b3-b633-4a9c-956b-715d075dda92", "Block wrapper for vorn.anomaly_detection.algorithms.GraphQUIC", "0.0.1")
class GraphQUIC(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "GraphQUIC":
        return super().fit(X)

    @property
    def precision_(self) -> np.ndarray:
        return self._wrapped_model.precision_

    @property
    def covariance_(self) -> np.ndarray:
        return self._wrapped_model.covariance_
