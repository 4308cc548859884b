"""
Workflow implementation that wraps vorn.time_series.utils.extended_span_detector.ExtendedSpanDetector
"""
from quilta_ts_libs.deps.vorn.time_series.utils.extended_span_detector import ExtendedSpanDetector as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import workflow
from .base import VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin


@workflow("2621e121-16d9-4384-82c8-3228a165ba7e", "Workflow wrapper for vorn.time_series.utils.extended_span_detector.ExtendedSpanDetector", "0.0.1")
class ExtendedSpanDetector(VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _TS_COL_PARAM = "time_column"
    # The pipeline has the window pipeline's constructor: its target columns are value columns
    # too, and a data-model caller names them by label.
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _HANDS_HORIZON_TO_STEPS = True
