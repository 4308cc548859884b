import numpy

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.dtypes import values_array
from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform
from quilta_ts_libs.deps.pavi.data_structures.transforms._paths import numpy_types


class PositionalApply(UnaryTransform):
    """f(value, position) on every observation of the range (position 0-based within the range).

    Parameters
    ----------
    f : callable
        Called once per observation with its value and its position; ticks kept.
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
        index = 0
        it = bound._raw_iter()
        first_tick, first_value = next(it)
        first = self._f(first_value, index)
        f = self._f
        if self._result_is_numpy(first):
            values = [first]
            for i, (_, value) in enumerate(it, start=1):  # a StopIteration raised by f propagates unchanged
                values.append(f(value, i))
            ticks = numpy.asarray(bound._j_observations.getTimeTickBuffer())
            return pavi.observations(ticks, values_array(values))
        builder = pavi.builder()
        builder.add(first_tick, first)
        for i, (tick, value) in enumerate(it, start=1):
            builder.add(tick, f(value, i))
        return builder.result()
