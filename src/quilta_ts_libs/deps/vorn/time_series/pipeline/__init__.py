"""Time-series pipelines: the forecasting pipeline `Forecaster`."""

from quilta_ts_libs.deps.vorn.time_series.pipeline._forecaster import Forecaster

__all__ = ["Forecaster"]
