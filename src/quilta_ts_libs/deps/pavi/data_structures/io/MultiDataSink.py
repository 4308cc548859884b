"""Base of the sinks of a keyed live series: ``dump`` receives each batch as a list of
(key, ``Observation``) pairs on the thread that drives the stream."""

import abc


class MultiDataSink(abc.ABC):
    @abc.abstractmethod
    def dump(self, observations):
        """Receive one batch of keyed observations."""
