from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform


class Rewrite(UnaryTransform):
    """f(bounded series) -> bounded series, once per evaluated range.

    Parameters
    ----------
    f : callable
        Called with the ``BoundTimeSeries`` of the range; returns the ``BoundTimeSeries`` of
        the result.
    """

    def __init__(self, f):
        self._f = f

    def evaluate(self, time_series, start, end, inclusive_bounds):
        """`f` of the materialised range ``[start, end]``.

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
        return self._f(time_series.materialize(start, end, inclusive_bounds))
