import abc

import numpy

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.dtypes import values_array
from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform
from quilta_ts_libs.deps.pavi.data_structures.transforms._paths import numpy_types as _numpy_types


class ResizingApply(UnaryTransform, metaclass=abc.ABCMeta):
    """Base of transforms that emit zero or more observations per input observation.

    Parameters
    ----------
    f : callable
        The function of one value that subclasses apply through `apply_lambda`.
    """

    def __init__(self, f):
        self._f = f

    @abc.abstractmethod
    def result_is_numpy(self, input_before_apply, input_after_apply, types_set):
        """Whether the results are collected in arrays, decided on the first observation."""
        pass

    @abc.abstractmethod
    def handle_input_numpy(self, tts_reference, values_reference, tt, input_before_apply, input_after_apply):
        """Append the outputs of one observation (tick `tt`) to the tick and value lists."""
        pass

    @abc.abstractmethod
    def handle_input_object(self, builder_reference, tt, input_before_apply, input_after_apply):
        """Add the outputs of one observation (tick `tt`) to the builder."""
        pass

    @abc.abstractmethod
    def apply_lambda(self, value):
        """The function's result for one value."""
        pass

    def evaluate(self, time_series, start, end, inclusive_bounds):
        """The emitted observations of ``[start, end]``, in input order.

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
        if len(observations) == 0:
            return pavi.observations()
        iter_observations = observations._raw_iter()
        tt, val = next(iter_observations)
        current_result = self.apply_lambda(val)
        if self.result_is_numpy(val, current_result, _numpy_types()):
            result_tt, result_values = [], []
            self.handle_input_numpy(result_tt, result_values, tt, val, current_result)
            # Only the exhaustion of the range ends the loop; a StopIteration raised by the
            # function or a handler propagates like any other error.
            for tt, val in iter_observations:
                current_result = self.apply_lambda(val)
                self.handle_input_numpy(result_tt, result_values, tt, val, current_result)
            return pavi.observations(numpy.asarray(result_tt, dtype=numpy.int64), values_array(result_values))
        builder = pavi.builder()
        # The first value is not mapped a second time.
        self.handle_input_object(builder, tt, val, current_result)
        for tt, val in iter_observations:
            current_result = self.apply_lambda(val)
            self.handle_input_object(builder, tt, val, current_result)
        return builder.result()
