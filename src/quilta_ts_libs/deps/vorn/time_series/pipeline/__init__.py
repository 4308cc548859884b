"""Time-series pipelines: the forecasting pipeline `Forecaster`, the window anomaly pipeline
`SpanDetector` and the reconstruction anomaly pipeline `EchoDetector`."""

from quilta_ts_libs.deps.vorn.time_series.pipeline._echo_detector import EchoDetector
from quilta_ts_libs.deps.vorn.time_series.pipeline._forecaster import Forecaster
from quilta_ts_libs.deps.vorn.time_series.pipeline._span_detector import SpanDetector

__all__ = ["EchoDetector", "Forecaster", "SpanDetector"]
