import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform


class PointApply(UnaryTransform):
    """f(observation) -> observation on every observation of the range.

    Parameters
    ----------
    f : callable
        Called with each ``Observation``; returns an ``Observation`` or a (tick, value) pair,
        whose tick may differ from the input's.
    """

    def __init__(self, f):
        self._f = f

    def evaluate(self, time_series, start, end, inclusive_bounds):
        """The returned observations of ``[start, end]``, in tick order.

        Parameters
        ----------
        time_series : TimeSeries
            The input series, materialised over the range.
        start, end : int
            Bounds of the range, in ticks.
        inclusive_bounds : bool
            Whether observations at `start` and `end` belong to the range.

        Returns
        -------
        BoundTimeSeries
        """
        observations = time_series.materialize(start, end, inclusive_bounds)
        builder = pavi.builder()
        for o in observations:
            builder.add(self._f(o))
        return builder.result()
