"""
Block implementation that wraps vorn.anomaly_detection.algorithms.bayesian_gmm_outlier.BayesianGMMOutlier
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.bayesian_gmm_outlier import BayesianGMMOutlier as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("be48c8f9-02ab-4c3d-bfe6-438bcbe8670f", "Block wrapper for vorn.anomaly_detection.algorithms.bayesian_gmm_outlier.BayesianGMMOutlier", "0.0.1")
class BayesianGMMOutlier(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "BayesianGMMOutlier":
        return super().fit(X, y)
