from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform


class Rewrite(UnaryTransform):
    """f(bounded series) -> bounded series, once per evaluated range."""

    def __init__(self, f):
        self._f = f

    def evaluate(self, time_series, start, end, inclusive_bounds):
        return self._f(time_series.materialize(start, end, inclusive_bounds))
