from quilta_ts_libs.deps.pavi.data_structures.forecasting.Prediction import Prediction  # noqa: F401
from quilta_ts_libs.deps.pavi.data_structures.observations.Segment import Segment  # noqa: F401
from quilta_ts_libs.deps.pavi.data_structures.observations.TSBuilder import TSBuilder


class BridgePointAssembler(TSBuilder):
    """
    a mutable builder for creating an :class:`.ObservationCollection`
    """

    def __init__(self, tsc):
        super().__init__(tsc)
        self._j_builder = tsc.packages.time_series.core.utils.Observations.newBuilder()

    def add(self, *args):
        if len(args) == 2:
            self._j_builder.add(args[0], self._tsc.java_bridge.cast_to_j_if_necessary(args[1]))
        elif isinstance(args[0], tuple):
            self._j_builder.add(args[0][0], self._tsc.java_bridge.cast_to_j_if_necessary(args[0][1]))
        else:
            self._j_builder.add(args[0]._j_observation)
        return self

    def __len__(self):
        return self._j_builder.size()

    def result(self, granularity=None, start_time=None):
        from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        if granularity is None and start_time is None:
            j_series = self._j_builder.result()
        else:
            import datetime

            from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

            if granularity is None:
                granularity = datetime.timedelta(milliseconds=1)
            if start_time is None:
                start_time = datetime.datetime(1970, 1, 1, 0, 0, 0, 0)
            trs = TRS(self._tsc, granularity, start_time)
            j_series = self._j_builder.result(trs._j_trs)
        return BoundTimeSeries(self._tsc, j_series)

    def clear(self):
        self._j_builder.clear()
        return self

    def is_empty(self):
        return self._j_builder.isEmpty()

    def add_all(self, observations):
        if len(observations) == 0:
            return self
        from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation

        if isinstance(observations[0], Observation):
            for o in observations:
                self.add(o)
        else:
            for o in observations:
                self.add((o[0], o[1]))
        return self
