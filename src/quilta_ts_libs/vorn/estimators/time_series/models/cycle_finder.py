"""Seasonal period detection, as the forecasters import it.

The same function objects as :mod:`quilta_ts_libs.deps.vorn.time_series.utils.cycle_finder`.
"""

from quilta_ts_libs.deps.vorn.time_series.utils.cycle_finder import (
    aglet,
    fit_median_trend,
    generalized_cross_validation_error,
    guess_period,
    median_filter,
    periodogram,
    periodogram_peaks,
    spline_filter,
)

__all__ = [
    "periodogram",
    "periodogram_peaks",
    "guess_period",
    "generalized_cross_validation_error",
    "fit_median_trend",
    "median_filter",
    "spline_filter",
    "aglet",
]
