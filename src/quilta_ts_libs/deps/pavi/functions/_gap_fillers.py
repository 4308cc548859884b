"""Factories of the engine's online gap fillers (interpolators used while a model is updated)."""

from quilta_ts_libs.deps.pavi._engine.context import _get_context


def linear(pre_cursors=1, post_cursors=1):
    """Fill a gap from the least-squares line through the points around it.

    Parameters
    ----------
    pre_cursors : int, default 1
        Valid points before the gap used, at most.
    post_cursors : int, default 1
        Valid points after the gap used, at most.

    Returns
    -------
    engine gap filler
        To pass as ``interpolator`` to a ``forecasters`` factory. A gap is a NaN or infinite
        value or a jump of at least 1.5 times the usual interval between ticks; it is filled
        once ``post_cursors`` valid points follow it (fewer neighbours: those present).
    """
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.transformation.interpolate.OnlineLinearInterpolator
    return engine_class(pre_cursors, post_cursors)


def spline(pre_cursors=3, post_cursors=3):
    """Fill a gap from the natural cubic spline through the points around it.

    Parameters
    ----------
    pre_cursors : int, default 3
        Valid points before the gap used, at most.
    post_cursors : int, default 3
        Valid points after the gap used, at most.

    Returns
    -------
    engine gap filler
        To pass as ``interpolator`` to a ``forecasters`` factory. A gap is a NaN or infinite
        value or a jump of at least 1.5 times the usual interval between ticks; it is filled
        once ``post_cursors`` valid points follow it (fewer neighbours: those present).
    """
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.transformation.interpolate.OnlineSplineInterpolator
    return engine_class(pre_cursors, post_cursors)


def average(pre_cursors, post_cursors):
    """Fill a gap with the mean of the points around it.

    Parameters
    ----------
    pre_cursors : int
        Valid points before the gap used, at most.
    post_cursors : int
        Valid points after the gap used, at most.

    Returns
    -------
    engine gap filler
        To pass as ``interpolator`` to a ``forecasters`` factory. A gap is a NaN or infinite
        value or a jump of at least 1.5 times the usual interval between ticks; it is filled
        once ``post_cursors`` valid points follow it (fewer neighbours: those present).
    """
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.transformation.interpolate.OnlineAveragingInterpolator
    return engine_class(pre_cursors, post_cursors)


def forecast(model):
    """Fill gaps with the forecast of ``model``, trained on the valid points.

    Parameters
    ----------
    model : OnlinePredictor
        The forecasting model; the filler trains a copy of it, taken in its current state,
        on the valid points, and ``model`` itself is left unchanged.

    Returns
    -------
    engine gap filler
        To pass as ``interpolator`` to a ``forecasters`` factory.
    """
    tsc = _get_context()
    engine_class = tsc.packages.time_series.forecasting.transformation.interpolate.OnlineForecastingInterpolator
    j_fm = model._j_fm
    return engine_class(j_fm)
