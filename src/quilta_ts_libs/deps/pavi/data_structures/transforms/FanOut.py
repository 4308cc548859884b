from quilta_ts_libs.deps.pavi.data_structures.transforms.ResizingApply import ResizingApply


class FanOut(ResizingApply):
    """One observation per element of ``f(value)``, each at the input's tick.

    Parameters
    ----------
    f : callable
        Called once per observation with its value; returns a sequence (possibly empty)
        of output values.
    """

    def result_is_numpy(self, input_before_apply, input_after_apply, types_set):
        """Whether the outputs are collected in arrays: the first output's type is one of
        `types_set` (False for an empty first output)."""
        if len(input_after_apply) == 0:
            return False
        return type(input_after_apply[0]) in types_set

    def handle_input_numpy(self, tts_reference, values_reference, tt, input_before_apply, input_after_apply):
        """Append tick `tt` and each output value to the lists."""
        for v in input_after_apply:
            tts_reference.append(tt)
            values_reference.append(v)

    def handle_input_object(self, builder_reference, tt, input_before_apply, input_after_apply):
        """Add (`tt`, output value) to the builder for each output value."""
        for v in input_after_apply:
            builder_reference.add(tt, v)

    def apply_lambda(self, value):
        """The output values of `value`."""
        return self._f(value)
