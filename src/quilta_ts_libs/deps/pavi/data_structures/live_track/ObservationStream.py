"""Single observations of a live series, one at a time."""

from quilta_ts_libs.deps.pavi.data_structures._live_common import _polled
from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation


class ObservationStream:
    """The observations of a single live series, one at a time, in time order."""

    def __init__(self, tsc, j_observation_stream):
        self._tsc = tsc
        self._j_observation_stream = j_observation_stream

    def _host(self, j_obs):
        return Observation(self._tsc, j_obs.getTimeTick(), j_obs.getValue())

    def poll(self, polling_interval=-1):
        """The next observation, waiting while there is none.

        Parameters
        ----------
        polling_interval : int, default -1
            Milliseconds between passes over the sources (-1: 10 ms).

        Returns
        -------
        Observation

        Raises
        ------
        StopIteration
            Once the series ended and every observation was taken.
        """
        return self._host(self._j_observation_stream.poll(polling_interval))

    def __next__(self):
        """The next observation, as ``poll()``.

        Returns
        -------
        Observation
        """
        return self._host(self._j_observation_stream.poll())

    def __iter__(self):
        """Iterate over the observations until the series ends.

        Returns
        -------
        iterator of Observation
        """
        return _polled(self)
