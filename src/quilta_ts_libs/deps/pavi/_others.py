"""Single observations and builders from the process-wide context."""

from typing import TypeVar

from quilta_ts_libs.deps.pavi._engine.context import _get_context
from quilta_ts_libs.deps.pavi.data_structures import BoundTimeSeries, Observation, Prediction, Segment

OT = TypeVar("OT", list, tuple, dict, int, float, bool, str, BoundTimeSeries, Observation, Segment, Prediction)


def observation(time_tick: int, value: OT):
    """A new ``Observation`` (with its engine twin).

    Parameters
    ----------
    time_tick : int
        Tick of the observation (an integer time index; a series with a time reference maps
        it to a date-time).
    value : object
        The value: a number, string, bool, list, tuple, dict, series, segment or prediction.
    """
    return Observation(_get_context(), time_tick, value)


def builder():
    """A new, empty observation builder.

    Returns
    -------
    TSBuilder
        ``add(tick, value)``, ``add_all(observations)``, ``result()`` (a bounded series in
        tick order), ``clear()``, ``is_empty()``. Numbers, booleans, strings and arrays are
        collected in arrays, other values as host objects; the first value added chooses.
    """
    return _get_context().java_bridge.builder()
