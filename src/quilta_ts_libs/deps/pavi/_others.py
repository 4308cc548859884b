"""Single observations and builders from the process-wide context."""

from typing import TypeVar

from quilta_ts_libs.deps.pavi import _get_context
from quilta_ts_libs.deps.pavi.data_structures import BoundTimeSeries, Observation, Prediction, Segment

OT = TypeVar("OT", list, tuple, dict, int, float, bool, str, BoundTimeSeries, Observation, Segment, Prediction)


def observation(time_tick: int, value: OT):
    """A new ``Observation`` (with its engine twin)."""
    return Observation(_get_context(), time_tick, value)


def builder():
    """A new, empty observation builder."""
    return _get_context().java_bridge.builder()
