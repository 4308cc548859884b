"""
Block implementation that wraps vorn.anomaly_detection.detector_adapter.DetectorAdapter
"""
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import _series_call
from ..estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import VORNAnomalyDetectorMixin


@block("e77f2f64-6254-4720-9458-ec3bf7bea1c4", "Block wrapper for vorn.anomaly_detection.detector_adapter.DetectorAdapter", "0.0.1")
class DetectorAdapter(VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    @_series_call
    def anomaly_score(self, X, *args, **kwargs):
        """The wrapped adapter's scores of `X`: one per row, larger for more anomalous rows,
        NaN for rows holding a missing value."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, call_kwargs):
            return self._wrapped_model.anomaly_score(series, *args, **call_kwargs)

    @_series_call
    def decision_function(self, X, *args, **kwargs):
        """The same scores as `anomaly_score`."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, call_kwargs):
            return self._wrapped_model.decision_function(series, *args, **call_kwargs)
