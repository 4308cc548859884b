import numpy  # noqa: F401

from quilta_ts_libs.deps.pavi.data_structures.cross_language.ArrayPointAssembler import ArrayPointAssembler
from quilta_ts_libs.deps.pavi.data_structures.cross_language.BridgePointAssembler import BridgePointAssembler
from quilta_ts_libs.deps.pavi.data_structures.observations.TSBuilder import TSBuilder
from quilta_ts_libs.deps.pavi.dtypes import ASSEMBLER_ARRAY_TYPES


class PointAssemblerChooser(TSBuilder):
    def __init__(self, tsc):
        super().__init__(tsc)
        self._builder = None

    def add(self, *args):
        if len(args) == 2:
            time_tick, value = args
        elif isinstance(args[0], tuple):
            time_tick, value = args[0][0], args[0][1]
        else:
            time_tick, value = args[0].time_tick, args[0].value
        if self._builder is None:
            if type(value) in ASSEMBLER_ARRAY_TYPES:
                self._builder = ArrayPointAssembler(self._tsc)
            else:
                self._builder = BridgePointAssembler(self._tsc)
        return self._builder.add(time_tick, value)

    def result(self, granularity=None, start_time=None):
        if self._builder is None:
            self._builder = BridgePointAssembler(self._tsc)
        return self._builder.result(granularity, start_time)

    def clear(self):
        if self._builder is None:
            return None
        return self._builder.clear()

    def is_empty(self):
        if self._builder is None:
            return True
        return self._builder.is_empty()

    def add_all(self, observations):
        if len(observations) == 0:
            return self
        if self._builder is None:
            self.add(observations[0])
            if len(observations) > 1:
                self._builder.add_all(observations[1:])
        else:
            self._builder.add_all(observations)
        return self
