"""Base of the sinks of a single live series: ``dump`` receives each batch of observations
(a list of ``Observation``) on the thread that drives the stream."""

import abc


class DataSink(abc.ABC):
    @abc.abstractmethod
    def dump(self, observations):
        """Receive one batch of observations."""
