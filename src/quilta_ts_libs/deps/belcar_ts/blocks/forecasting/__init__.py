"""Forecaster blocks: the statistical engine forecasters and the trend-to-residual forecasters
as registered blocks.

The engine forecaster blocks (`ARIMA`, `BATS`, `HWAdditive`, `HWMultiplicative`,
`StatisticalForecaster`) load, and register, with their modules when first asked for.
"""

from quilta_ts_libs.utils.lazy_exports import lazy_exports

from .curve_deviation_blocks import CurveDeviationPredictor, MCurveDeviationPredictor

# Block name -> the module of this package that defines it, loaded on first access.
_LAZY_HOMES = {
    "ARIMA": "arima",
    "BATS": "bats",
    "HWAdditive": "smoothing_sum",
    "HWMultiplicative": "smoothing_product",
    "StatisticalForecaster": "classical_predictors",
}

__all__ = ["CurveDeviationPredictor", "MCurveDeviationPredictor", *_LAZY_HOMES]


__getattr__, __dir__ = lazy_exports(__name__, _LAZY_HOMES, globals())
