"""One observation: a time tick and a value, normally with its engine twin."""


class Observation:
    def __init__(self, tsc, time_tick=-1, value=None, contains_java=True):
        self._tsc = tsc
        self._time_tick = time_tick
        self._value = value
        self._contains_java = contains_java
        if contains_java or not tsc.java_bridge_is_default:
            self._insert_java()

    def __call__(self, timestamp, value):
        return Observation(self._tsc, timestamp, value)

    @property
    def time_tick(self):
        return self._time_tick

    @property
    def value(self):
        return self._value

    def _insert_java(self):
        bridge = self._tsc.java_bridge
        value = self._value
        if type(value) is list:
            j_value = bridge.convert_to_java_list(value)
        elif type(value) is tuple:
            j_value = self._tsc.packages.time_series.core.utils.Pair(value[0], value[1])
        elif type(value) is dict:
            j_value = bridge.convert_to_java_map(value)
        else:
            j_value = bridge.cast_to_j_if_necessary(value)
        try:
            self._j_observation = self._tsc.packages.time_series.core.observation.Observation(
                self._time_tick, j_value
            )
            self._contains_java = True
        except Exception:
            raise TypeError("Not supportted type for `value`") from None

    def _to_human_readable_str(self, j_trs):
        return self._j_observation.toString(j_trs)

    def __str__(self):
        if self._contains_java:
            return str(self._j_observation.toString())
        return "Observation(" + str(self.time_tick) + ", " + str(self.value) + ")"

    def __repr__(self):
        return self.__str__()

    def __eq__(self, other):
        return other.time_tick is self.time_tick and other.value is self.value

    __hash__ = None

    def __reduce__(self):
        return (_restore, (self._time_tick, self._value, self._contains_java))


def _restore(time_tick, value, contains_java):
    from quilta_ts_libs.deps.pavi._engine.context import _get_context

    return Observation(_get_context(), time_tick, value, contains_java)
