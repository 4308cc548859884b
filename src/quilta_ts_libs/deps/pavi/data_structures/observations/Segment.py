"""A segment: a contiguous piece of a series, with the bounds of the window that cut it."""

from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries


class Segment(BoundTimeSeries):
    def __init__(self, tsc, j_observations=None, start=None, end=None):
        super().__init__(tsc, j_observations)
        self._start = start
        self._end = end

    @property
    def start(self):
        """First tick of the window (its first observation's tick when not given)."""
        if self._start is not None or len(self) == 0:
            return self._start
        return self._j_observations.getTimeTick(0)

    @property
    def end(self):
        """Last tick of the window (its last observation's tick when not given)."""
        if self._end is not None or len(self) == 0:
            return self._end
        return self._j_observations.getTimeTick(len(self) - 1)
