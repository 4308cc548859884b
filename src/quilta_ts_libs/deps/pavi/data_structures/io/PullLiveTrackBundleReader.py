"""The pull reader of a keyed live series: the engine calls ``poll`` for messages and
``parse`` for the (key, observation) of each; subclasses supply both."""

import abc


class PullLiveTrackBundleReader(abc.ABC):
    def __init__(self):
        from quilta_ts_libs.deps.pavi.data_structures import context

        self._tsc = context.get_or_create()

    @abc.abstractmethod
    def parse(self, message):
        """The (key, observation) pair of one message, or None."""

    @abc.abstractmethod
    def poll(self):
        """The latest messages (an empty list when there are none); raising StopIteration ends
        the source."""
