"""A keyed pull reader that drains a host queue of (key, ``Observation``) items."""

from quilta_ts_libs.deps.pavi.data_structures.io._queue_drain import QueueDrain
from quilta_ts_libs.deps.pavi.data_structures.io.PullLiveTrackBundleReader import PullLiveTrackBundleReader


class InboxKeyedSource(PullLiveTrackBundleReader):
    def __init__(self, py_queue):
        super().__init__()
        self._py_queue = py_queue
        self._drain = QueueDrain()

    def parse(self, message):
        return message

    def poll(self):
        pair = self._tsc.packages.time_series.core.utils.Pair

        def convert(item):
            key, observation = item
            return pair(key, observation._j_observation)

        return self._drain.drain(self._py_queue, convert)
