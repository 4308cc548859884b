import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform


class PointApply(UnaryTransform):
    """f(observation) -> observation on every observation of the range."""

    def __init__(self, f):
        self._f = f

    def evaluate(self, time_series, start, end, inclusive_bounds):
        observations = time_series.materialize(start, end, inclusive_bounds)
        builder = pavi.builder()
        for o in observations:
            builder.add(self._f(o))
        return builder.result()
