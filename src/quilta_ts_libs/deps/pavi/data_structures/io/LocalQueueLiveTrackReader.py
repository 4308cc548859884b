"""A pull reader that drains a host queue of ``Observation`` items."""

from quilta_ts_libs.deps.pavi.data_structures.io._queue_drain import QueueDrain
from quilta_ts_libs.deps.pavi.data_structures.io.PullLiveTrackReader import PullLiveTrackReader


def _engine_observation(item):
    return item._j_observation


class LocalQueueLiveTrackReader(PullLiveTrackReader):
    def __init__(self, py_queue):
        super().__init__()
        self._py_queue = py_queue
        self._drain = QueueDrain()

    def poll(self):
        return self._drain.drain(self._py_queue, _engine_observation)

    def parse(self, message):
        return message

    # The messages of `poll` are engine observations: the engine takes them without `parse`.
    parse.passes_messages = True
