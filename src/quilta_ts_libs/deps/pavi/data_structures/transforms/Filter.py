from quilta_ts_libs.deps.pavi.data_structures.transforms.ResizingApply import ResizingApply


class Filter(ResizingApply):
    """Keeps the observations whose value makes ``f`` true.

    Parameters
    ----------
    f : callable
        Predicate called once per observation with its value; ticks and values of the kept
        observations are unchanged.
    """

    def __init__(self, f):
        super().__init__(f)

    def result_is_numpy(self, input_before_apply, input_after_apply, types_set):
        """Whether the kept values are collected in arrays: the input value's type is one
        of `types_set`."""
        return type(input_before_apply) in types_set

    def handle_input_numpy(self, tts_reference, values_reference, tt, input_before_apply, input_after_apply):
        """Append tick `tt` and the input value to the lists when the predicate held."""
        if input_after_apply:
            tts_reference.append(tt)
            values_reference.append(input_before_apply)

    def handle_input_object(self, builder_reference, tt, input_before_apply, input_after_apply):
        """Add (`tt`, input value) to the builder when the predicate held."""
        if input_after_apply:
            builder_reference.add(tt, input_before_apply)

    def apply_lambda(self, value):
        """The predicate's result for `value`."""
        return self._f(value)
