"""
Block implementation that wraps vorn.anomaly_detection.algorithms.extended_mincovdet.MinCovDet
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_mincovdet import MinCovDet as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("86b57fe7-082b-4bc0-8255-26320c9b3528", "Block wrapper for vorn.anomaly_detection.algorithms.extended_mincovdet.MinCovDet", "0.0.1")
class MinCovDet(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "MinCovDet":
        return super().fit(X, y)
