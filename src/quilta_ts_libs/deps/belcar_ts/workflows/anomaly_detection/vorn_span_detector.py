"""
Workflow implementation that wraps vorn.time_series.pipeline._span_detector.SpanDetector
"""
from quilta_ts_libs.deps.vorn.time_series.pipeline._span_detector import SpanDetector as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import workflow
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType
from .base import VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin


@workflow("2621e121-16d9-4384-82c8-3228a165bb9e", "Workflow wrapper for vorn.time_series.pipeline._span_detector.SpanDetector", "0.0.1")
class SpanDetector(VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _TS_COL_PARAM = "time_column"
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _HANDS_HORIZON_TO_STEPS = True
