"""Queue sources drained in bulk and engine reducers over streaming segments: the items in
their order, producers of a full queue woken, and the reductions of segments equal to numpy's
and scipy's whichever road computes them."""

import queue
import threading

import numpy as np
import pytest
from scipy import stats

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.pavi import live_track
from quilta_ts_libs.deps.pavi.functions import reducers


def _poll_values(live, count):
    ticks, values = [], []
    while len(values) < count:
        t, v = live.poll(1).to_numpy()
        ticks += t.tolist()
        values += list(v)
    return ticks, values


@pytest.mark.parametrize("make_queue", [lambda: queue.Queue(maxsize=3), lambda: queue.LifoQueue(maxsize=3)])
def test_a_producer_waiting_on_a_full_queue_is_woken_by_the_drain(make_queue):
    q = make_queue()
    live = live_track.queue(q)
    fifo = type(q) is queue.Queue

    def produce():
        for t in range(30):
            q.put(pavi.observation(t, float(t)), timeout=60)

    producer = threading.Thread(target=produce)
    producer.start()
    try:
        got = []
        while len(got) < 30 if fifo else not (got and got[-1] == 29):
            t, _ = live.poll(1).to_numpy()
            got += t.tolist()
    finally:
        producer.join(timeout=60)
    assert not producer.is_alive()
    if fifo:
        assert got == list(range(30))


class _DoublingQueue(queue.Queue):
    def get(self, block=True, timeout=None):
        item = super().get(block, timeout)
        return pavi.observation(item.time_tick, item.value * 2.0)


def test_a_queue_whose_get_is_overridden_is_asked_item_by_item():
    q = _DoublingQueue()
    live = live_track.queue(q)
    for t in range(5):
        q.put(pavi.observation(t, float(t)))
    assert _poll_values(live, 5)[1] == [0.0, 2.0, 4.0, 6.0, 8.0]


_CASES = {
    "sum": (reducers.sum, np.sum),
    "average": (reducers.average, np.mean),
    "standard_deviation": (reducers.standard_deviation, np.std),
    "median": (reducers.median, np.median),
    "skewness": (reducers.skewness, stats.skew),
    "kurtosis": (reducers.kurtosis, stats.kurtosis),
}


@pytest.mark.filterwarnings("ignore:Precision loss:RuntimeWarning")
@pytest.mark.parametrize("name", sorted(_CASES))
@pytest.mark.parametrize("kind", ["float", "int", "bool", "with None"])
def test_segment_reductions_equal_the_references(name, kind):
    make, reference = _CASES[name]
    rng = np.random.default_rng(7)
    raw = {
        "float": rng.normal(size=40).tolist(),
        "int": rng.integers(-50, 50, size=40).tolist(),
        "bool": (rng.random(40) > 0.5).tolist(),
        "with None": [None if i % 5 == 2 else float(v) for i, v in enumerate(rng.normal(size=40))],
    }[kind]
    q = queue.Queue()
    live = live_track.queue(q).segment(4).transform(make())
    for t, v in enumerate(raw):
        q.put(pavi.observation(t, v))
    ticks, values = _poll_values(live, len(raw) - 3)
    assert ticks == list(range(len(raw) - 3))
    for start, got in zip(ticks, values):
        window = np.array([float(v) for v in raw[start:start + 4] if v is not None])
        assert got == pytest.approx(float(reference(window)), rel=1e-12, abs=1e-12, nan_ok=True)
