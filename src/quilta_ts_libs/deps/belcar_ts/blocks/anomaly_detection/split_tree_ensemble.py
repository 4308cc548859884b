"""
Block implementation that wraps vorn.anomaly_detection.algorithms.random_partition_forest.RandomPartitionForest
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("b95ba0a1-b4ea-40d1-9a8c-5b7b38bdf09d", "Block wrapper for vorn.anomaly_detection.algorithms.random_partition_forest.RandomPartitionForest", "0.0.1")
class RandomPartitionForest(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "RandomPartitionForest":
        return super().fit(X, y)
