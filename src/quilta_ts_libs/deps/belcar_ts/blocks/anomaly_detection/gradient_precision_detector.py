"""
Block implementation that wraps vorn.anomaly_detection.algorithms.GraphPgscps
"""
import numpy as np
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import GraphPgscps as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("bfdea3ee-b837-4a06-a165-ffeacdac6c8b", "Block wrapper for vorn.anomaly_detection.algorithms.GraphPgscps", "0.0.1")
class GraphPgscps(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "GraphPgscps":
        return super().fit(X)

    @property
    def precision_(self) -> np.ndarray:
        return self._wrapped_model.precision_

    @property
    def covariance_(self) -> np.ndarray:
        return self._wrapped_model.covariance_
