"""Factories of the engine's online gap fillers (interpolators used while a model is updated)."""

from quilta_ts_libs.deps.pavi import _get_context


def linear(pre_cursors=1, post_cursors=1):
    """Least-squares line through up to `pre_cursors` points before and `post_cursors` after a gap."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.transformation.interpolate.OnlineLinearInterpolator
    return engine_class(pre_cursors, post_cursors)


def spline(pre_cursors=3, post_cursors=3):
    """Natural cubic spline through the neighbouring points of a gap."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.transformation.interpolate.OnlineSplineInterpolator
    return engine_class(pre_cursors, post_cursors)


def average(pre_cursors, post_cursors):
    """Mean of the neighbouring points of a gap."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.transformation.interpolate.OnlineAveragingInterpolator
    return engine_class(pre_cursors, post_cursors)


def forecast(model):
    """Fills gaps with the forecast of `model` (an OnlinePredictor), trained on the valid points."""
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.transformation.interpolate.OnlineForecastingInterpolator
    j_fm = model._j_fm
    return engine_class(j_fm)
