"""
Block implementation that wraps vorn.anomaly_detection.algorithms.anomaly_pca.AnomalyPCA
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from .base import VORNAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import _series_call


@block("4dd2346e-cfbf-4f32-bf19-72dd64e5797f", "Block wrapper for vorn.anomaly_detection.algorithms.anomaly_pca.AnomalyPCA", "0.0.1")
class AnomalyPCA(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "AnomalyPCA":
        return super().fit(X, y)

    @_series_call
    def decision_function(self, X, *args, **kwargs):
        """The wrapped detector's decision values of `X`, one per row, larger for more
        anomalous rows."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, call_kwargs):
            return self._wrapped_model.decision_function(series, *args, **call_kwargs)
