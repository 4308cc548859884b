"""Forecaster blocks: the statistical engine forecasters and the trend-to-residual forecasters
as registered blocks.

The engine forecaster blocks (`ARIMA`, `BATS`, `HWAdditive`, `HWMultiplicative`,
`StatisticalForecaster`) load, and register, with their modules when first asked for.
"""

import importlib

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


def __getattr__(name):
    home = _LAZY_HOMES.get(name)
    if home is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    return getattr(importlib.import_module("." + home, __name__), name)


def __dir__():
    return sorted(set(globals()) | set(__all__))
