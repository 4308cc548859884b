"""
Block implementation that wraps vorn.anomaly_detection.algorithms.LOFClosestPointAnomalyModel
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import LOFClosestPointAnomalyModel as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("6649b473-0e5a-40cd-be0c-ff7370a2ef35", "Block wrapper for vorn.anomaly_detection.algorithms.LOFClosestPointAnomalyModel", "0.0.1")
class LOFClosestPointAnomalyModel(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "LOFClosestPointAnomalyModel":
        return super().fit(X, y)
