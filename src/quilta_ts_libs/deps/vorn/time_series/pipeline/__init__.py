"""Time-series pipelines: the forecasting pipeline `Forecaster` and the window anomaly
pipeline `SpanDetector`."""

from quilta_ts_libs.deps.vorn.time_series.pipeline._forecaster import Forecaster
from quilta_ts_libs.deps.vorn.time_series.pipeline._span_detector import SpanDetector

__all__ = ["Forecaster", "SpanDetector"]
