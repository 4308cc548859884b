"""Ready-made interpolators for gap filling (``fillna``) and resampling.

Each returns an engine interpolator; the engine asks it for the value at a tick from at most two
known observations on each side.
"""

import math

from quilta_ts_libs.deps.pavi._engine.context import _get_context


def _generic():
    return _get_context().packages.time_series.core.core_transforms.general.GenericInterpolators


def linear():
    """Linear in the time ticks between the neighbours; the nearest known value beyond the ends."""
    return _generic().linear()


def cubic(fill_value=math.nan):
    """The cubic (Lagrange) polynomial through two known values on each side (fewer where fewer
    exist); ``fill_value`` where one side has none.

    Parameters
    ----------
    fill_value : float, default NaN
        Value of a tick before the first or after the last known observation.
    """
    return _generic().cubic(float(fill_value))


def nearest():
    """The value of the observation nearest in time; a tie takes the earlier one."""
    return _generic().nearest()


def prev(default_value=None):
    """The previous known value; ``default_value`` where there is none.

    Parameters
    ----------
    default_value : object, default None
        Value of a tick before the first known observation.
    """
    return _generic().prev(default_value)


def next(default_value=None):  # noqa: A001
    """The next known value; ``default_value`` where there is none.

    Parameters
    ----------
    default_value : object, default None
        Value of a tick after the last known observation.
    """
    return _generic().next(default_value)


def fill(value):
    """The constant `value` at every tick asked for.

    Parameters
    ----------
    value : object
        The fill value.
    """
    return _generic().fill(value)


def nullify():
    """None: the gap stays empty."""
    return _generic().nullify()
