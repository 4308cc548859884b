"""Single observations of a live series, one at a time."""

from quilta_ts_libs.deps.pavi.data_structures._live_common import _polled
from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation


class ObservationStream:
    def __init__(self, tsc, j_observation_stream):
        self._tsc = tsc
        self._j_observation_stream = j_observation_stream

    def _host(self, j_obs):
        return Observation(self._tsc, j_obs.getTimeTick(), j_obs.getValue())

    def poll(self, polling_interval=-1):
        return self._host(self._j_observation_stream.poll(polling_interval))

    def __next__(self):
        return self._host(self._j_observation_stream.poll())

    def __iter__(self):
        return _polled(self)
