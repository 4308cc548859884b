import numpy

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.dtypes import values_array
from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform
from quilta_ts_libs.deps.pavi.data_structures.transforms._paths import numpy_types


class Map(UnaryTransform):
    """f(value) on every observation of the range; ticks kept.

    Parameters
    ----------
    f : callable
        Called once per observation with its value. When its first result is a number,
        bool, string or array the results are collected in arrays, else as host objects.
        Errors raised by `f` propagate.
    """

    def __init__(self, f):
        self._f = f

    def _result_is_numpy(self, resulting_value):
        return type(resulting_value) in numpy_types()

    def evaluate(self, time_series, start, end, inclusive_bounds):
        """The mapped observations of ``[start, end]``.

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
        bound = time_series.materialize(start, end, inclusive_bounds)
        if len(bound) == 0:
            return pavi.observations()
        it = bound._raw_iter()
        first_tick, first_value = next(it)
        first = self._f(first_value)
        f = self._f
        if self._result_is_numpy(first):
            values = [first]
            for _, value in it:  # a plain loop: a StopIteration raised by f propagates unchanged
                values.append(f(value))
            ticks = numpy.asarray(bound._j_observations.getTimeTickBuffer())
            return pavi.observations(ticks, values_array(values))
        # The first value is mapped once: f is called once per observation.
        builder = pavi.builder()
        builder.add(first_tick, first)
        for tick, value in it:
            builder.add(tick, f(value))
        return builder.result()
