"""
Block implementation that wraps vorn.anomaly_detection.algorithms.outlier_committee.OutlierCommittee
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.outlier_committee import OutlierCommittee as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("711e4fa0-bbf5-4069-91df-9a7a9a25d228", "Block wrapper for vorn.anomaly_detection.algorithms.outlier_committee.OutlierCommittee", "0.0.1")
class OutlierCommittee(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "OutlierCommittee":
        return super().fit(X, y)
