"""Time-series pipelines: the forecasting pipeline `Forecaster`, the window anomaly pipeline
`SpanDetector`, the forecast-residual anomaly pipelines `ResidualDetector` and
`EnsembleDetector`, the relationship anomaly pipeline `CouplingDetector` and the classification
pipeline `Classifier`."""

from quilta_ts_libs.deps.vorn.time_series.pipeline._forecaster import Forecaster
from quilta_ts_libs.deps.vorn.time_series.pipeline._span_detector import SpanDetector
from quilta_ts_libs.deps.vorn.time_series.pipeline._residual_detector import ResidualDetector
from quilta_ts_libs.deps.vorn.time_series.pipeline._ensemble_detector import EnsembleDetector
from quilta_ts_libs.deps.vorn.time_series.pipeline._coupling_detector import CouplingDetector
from quilta_ts_libs.deps.vorn.time_series.pipeline._classifier import Classifier

__all__ = ["Classifier", "CouplingDetector", "EnsembleDetector", "Forecaster", "ResidualDetector", "SpanDetector"]
