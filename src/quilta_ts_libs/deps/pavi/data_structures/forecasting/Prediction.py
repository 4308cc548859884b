class Prediction:
    """One forecast read from the engine: a value (a number or a list), bounds and an error."""

    def __init__(self, tsc, j_prediction):
        self._tsc = tsc
        self._j_prediction = j_prediction

    @property
    def value(self):
        cast = self._tsc.java_bridge.cast_to_py_if_necessary
        v = cast(self._j_prediction.getValue())[0]
        if self._tsc.java_bridge.is_instance_of_java_class(v, "java.util.List"):
            out = []
            for i in range(v.size()):
                out.append(v.get(i))
            return out
        return v

    @property
    def lower_bound(self):
        return self._j_prediction.getLowerBound()

    @property
    def upper_bound(self):
        return self._j_prediction.getUpperBound()

    @property
    def error(self):
        return self._j_prediction.getError()

    def toString(self):  # noqa: N802 (engine naming)
        return str(self._j_prediction.toString())

    def __str__(self):
        return str(self._j_prediction.toString())
