"""Forecaster blocks: the statistical engine forecasters and the trend-to-residual forecasters
as registered blocks."""

from .curve_deviation_blocks import CurveDeviationPredictor, MCurveDeviationPredictor

__all__ = ["CurveDeviationPredictor", "MCurveDeviationPredictor"]
