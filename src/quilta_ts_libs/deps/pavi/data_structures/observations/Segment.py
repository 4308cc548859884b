"""A segment: a contiguous piece of a series, with the bounds of the window that cut it."""

from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries


class Segment(BoundTimeSeries):
    def __init__(self, tsc, j_observations=None, start=None, end=None, annotations=None):
        super().__init__(tsc, j_observations)
        self._start = start
        self._end = end
        self._annotations = dict(annotations) if annotations else {}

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

    @property
    def annotations(self):
        """The segment's annotations (name to value, in the order they were added); a copy."""
        return dict(self._annotations)

    def _engine_segment(self):
        """(engine collection, start, end, annotations) for the engine."""
        start = self.start if self.start is not None else 0
        end = self.end if self.end is not None else start
        return self._j_observations, start, end, self._annotations
