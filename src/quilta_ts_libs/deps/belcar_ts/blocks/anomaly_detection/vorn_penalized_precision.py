"""
Block implementation that wraps vorn.anomaly_detection.algorithms.PenalizedPrecision
"""
import numpy as np
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import PenalizedPrecision as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("68f60957-1ea9-41d0-bb47-e72a25b95c0d", "Block wrapper for vorn.anomaly_detection.algorithms.PenalizedPrecision", "0.0.1")
class PenalizedPrecision(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "PenalizedPrecision":
        return super().fit(X)

    @property
    def precision_(self) -> np.ndarray:
        return self._wrapped_model.precision_

    @property
    def covariance_(self) -> np.ndarray:
        return self._wrapped_model.covariance_
