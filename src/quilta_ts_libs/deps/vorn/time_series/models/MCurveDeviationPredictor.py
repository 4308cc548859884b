"""The trend-to-residual forecasters, multi-target and single-target."""

from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import CurveDeviationPredictor
from quilta_ts_libs.vorn.estimators.time_series.models.MCurveDeviationPredictor import MCurveDeviationPredictor

__all__ = ["CurveDeviationPredictor", "MCurveDeviationPredictor"]
