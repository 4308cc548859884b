"""The statistical engine forecaster."""

from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

__all__ = ["TessMarForecaster"]
