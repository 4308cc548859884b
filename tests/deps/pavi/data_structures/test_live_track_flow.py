"""Live series that must neither hang nor lose output: push readers that fill their inbox
synchronously, exit with a blocked pusher, branches that are kept but never polled, sinks
whose returned series is dropped, and sinks under partitions."""

import collections
import gc
import logging
import queue
import subprocess
import sys
import textwrap
import threading

import pytest

from quilta_ts_libs._native import engine as native
from quilta_ts_libs.deps.pavi import _get_context, live_track_bundle
from quilta_ts_libs.deps.pavi.data_structures import Observation
from quilta_ts_libs.deps.pavi.data_structures.io.DataSink import DataSink
from quilta_ts_libs.deps.pavi.data_structures.io.MultiDataSink import MultiDataSink
from quilta_ts_libs.deps.pavi.data_structures.io.PullLiveTrackBundleReader import PullLiveTrackBundleReader
from quilta_ts_libs.deps.pavi.data_structures.live_track.LiveTrack import LiveTrack
from quilta_ts_libs.deps.pavi.functions import expressions as ex

pytestmark = pytest.mark.timeout(120)

TSC = _get_context()
INBOX_CAPACITY = 1 << 16


class ListReader(PullLiveTrackBundleReader):
    """Delivers its (key, tick, value) rows in batches, then ends."""

    def __init__(self, rows, batch=50):
        super().__init__()
        self._rows = list(rows)
        self._batch = batch

    def poll(self):
        if not self._rows:
            raise StopIteration
        out, self._rows = self._rows[: self._batch], self._rows[self._batch :]
        return [(k, Observation(TSC, t, v)) for k, t, v in out]

    def parse(self, message):
        return message


def finite(n, keys=1, batch=50):
    return live_track_bundle.reader(ListReader([(t % keys, t, float(t)) for t in range(n)], batch))


def values_of(mts):
    return [v for key in mts.keys() for v in mts[key].to_numpy()[1].tolist()]


def drain_values(live):
    out = []
    for mts in live:
        out.extend(values_of(mts))
    return sorted(out)


def run_child(code, timeout=90):
    command = [sys.executable, "-c", textwrap.dedent(code)]
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def small_buffers():
    native._set_stream_capacity(100)
    yield 100
    native._set_stream_capacity(1 << 16)


# ----------------------------------------------------------------------------- push readers


@pytest.mark.parametrize("count", [INBOX_CAPACITY - 1, INBOX_CAPACITY, INBOX_CAPACITY + 4_464])
def test_a_push_reader_may_fill_its_inbox_past_the_bound_inside_start(count):
    # start(inbox) runs on the thread that drives the stream: a put that waited for room
    # there would wait for itself.
    class Synchronous:
        def start(self, inbox):
            for t in range(count):
                inbox.put(t % 4, Observation(TSC, t, float(t)))
            inbox.close()

    got = drain_values(live_track_bundle.reader(Synchronous()).map(ex.add(ex.id(), 0.5)))
    assert len(got) == count
    assert got[0] == 0.5 and got[-1] == count - 0.5


def test_a_put_blocked_on_a_full_inbox_yields_to_ctrl_c():
    # The child installs the KeyboardInterrupt handler itself (a process started with SIGINT
    # ignored would install none). The signal is sent only once the main thread is about to
    # block, and again until the child answers, so however long filling the inbox takes on a
    # busy machine, the signal neither lands before the blocking put nor is lost.
    done = run_child(
        f"""
        import os, signal, threading
        from quilta_ts_libs.deps.pavi import _get_context, live_track_bundle
        from quilta_ts_libs.deps.pavi.data_structures import Observation
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])  # nor blocked, as a masking thread leaves it
        signal.signal(signal.SIGINT, signal.default_int_handler)
        tsc = _get_context()
        class Keep:
            def start(self, inbox):
                self.inbox = inbox
        reader = Keep()
        live = live_track_bundle.reader(reader)
        live.peek()  # starts the reader; nobody drains the inbox afterwards
        for t in range({INBOX_CAPACITY}):
            reader.inbox.put("k", Observation(tsc, t, 1.0))
        blocking, answered = threading.Event(), threading.Event()

        def ring():
            blocking.wait()
            while not answered.wait(0.3):
                os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=ring, daemon=True).start()
        try:
            blocking.set()
            reader.inbox.put("k", Observation(tsc, {INBOX_CAPACITY}, 1.0))  # full: waits
        except KeyboardInterrupt:
            answered.set()
            print("interrupted")
        """
    )
    assert done.returncode == 0, done.stderr
    assert "interrupted" in done.stdout


def test_exit_is_not_held_by_a_pusher_blocked_after_its_consumer_stopped():
    # Python joins non-daemon threads before atexit hooks run; the inboxes must be closed
    # before that join, so the blocked put raises and the thread ends.
    done = run_child(
        """
        import threading
        from quilta_ts_libs.deps.pavi import _get_context, live_track_bundle
        from quilta_ts_libs.deps.pavi.data_structures import Observation
        tsc = _get_context()
        class Pusher:
            def start(self, inbox):
                def work():
                    try:
                        for t in range(10**9):
                            inbox.put(t % 3, Observation(tsc, t, float(t)))
                    except ValueError as exc:
                        print("pusher stopped:", exc, flush=True)
                threading.Thread(target=work).start()
        live = live_track_bundle.reader(Pusher())
        live.poll(10)
        print("polled", flush=True)
        """
    )
    assert done.returncode == 0, done.stderr
    assert "polled" in done.stdout
    assert "pusher stopped: put: the reader was closed" in done.stdout


# ----------------------------------------------------------------------------- branches


def test_a_branch_kept_but_never_polled_does_not_stall_its_sibling(small_buffers):
    source = finite(1000)
    kept = source.map(ex.mul(ex.id(), 2.0))  # kept, never polled
    polled = source.map(ex.add(ex.id(), 1.0))
    assert drain_values(polled) == [t + 1.0 for t in range(1000)]
    # the unconsumed leaf kept its newest items and counted the rest
    assert kept._j_stream_mts.droppedCount() == 1000 - small_buffers
    assert drain_values(kept) == [2.0 * t for t in range(1000 - small_buffers, 1000)]


def test_a_consumed_branch_still_holds_back_its_siblings_and_the_hold_up_is_logged(small_buffers):
    source = finite(1000, batch=20)
    slow = source.map(ex.id())
    fast = source.map(ex.id())
    first = values_of(slow.poll(10))  # consumed from now on: its full buffer holds the sources

    held = threading.Event()

    class Watch(logging.Handler):
        def emit(self, record):
            if "held up" in record.getMessage():
                held.set()

    watch = Watch()
    logger = logging.getLogger("quilta_ts_libs.stream")
    logger.addHandler(watch)
    fast_values = []

    def run_fast():
        for mts in fast:
            fast_values.extend(values_of(mts))

    worker = threading.Thread(target=run_fast, daemon=True)
    try:
        worker.start()
        assert held.wait(60), "the held-up poll was not logged"
        assert slow._j_stream_mts.droppedCount() == 0
        rest = drain_values(slow)  # frees the sources; the other poll goes on
        worker.join(60)
    finally:
        logger.removeHandler(watch)
    assert not worker.is_alive()
    assert sorted(first + rest) == [float(t) for t in range(1000)]
    assert sorted(fast_values) == [float(t) for t in range(1000)]


# ----------------------------------------------------------------------------- sinks


class Collect(MultiDataSink):
    def __init__(self):
        self.items = []

    def dump(self, observations):
        self.items.extend((k, o.time_tick, o.value) for k, o in observations)


class CollectSingle(DataSink):
    def __init__(self):
        self.items = []

    def dump(self, observations):
        self.items.extend((o.time_tick, o.value) for o in observations)


def test_a_sink_whose_returned_series_is_dropped_still_sees_everything():
    live = finite(10)
    first, second = Collect(), Collect()
    live.add_sink(first)  # the returned series is not kept
    live.add_sink(second).add_sink(first)  # nor a chain of them
    gc.collect()
    assert drain_values(live) == [float(t) for t in range(10)]
    expected = [(0, t, float(t)) for t in range(10)]
    assert second.items == expected
    assert sorted(first.items) == sorted(expected + expected)


def test_a_single_series_sink_is_held_by_its_parent():
    source = native.StreamFactories.counting(10, 1, 3, False)
    live = LiveTrack(TSC, source.map(ex.mul(ex.id(), 3)))
    sink = CollectSingle()
    live.add_sink(sink)
    gc.collect()
    got = []
    for ts in live:
        got.extend(o.value for o in ts)
    assert got == [3.0 * t for t in range(10)]
    assert sink.items == [(t, 3.0 * t) for t in range(10)]


def test_sinks_under_a_partition_are_called_one_at_a_time():
    class Overlap(MultiDataSink):
        def __init__(self):
            self.inside = self.most = self.count = 0
            self.lock = threading.Lock()

        def dump(self, observations):
            with self.lock:
                self.inside += 1
                self.most = max(self.most, self.inside)
            threading.Event().wait(0.001)  # releases the GIL: overlapping calls would show
            with self.lock:
                self.inside -= 1
                self.count += len(observations)

    sink = Overlap()
    n = 4000
    live = finite(n, keys=16, batch=40).partition(4, 2).map(lambda v: v + 1.0)
    kept = live.add_sink(sink)
    assert len(drain_values(kept)) == n
    assert sink.count == n
    assert sink.most == 1


def test_each_branch_sees_every_observation_with_sinks_on_both():
    source = finite(300, keys=3)
    left_sink, right_sink = Collect(), Collect()
    left = source.map(ex.add(ex.id(), 1.0)).add_sink(left_sink)
    right = source.filter(ex.gt(ex.id(), 149.0)).add_sink(right_sink)
    got = collections.Counter()
    for branch in (left, right):
        got[branch is left] = len(drain_values(branch))
    assert got == {True: 300, False: 150}
    assert len(left_sink.items) == 300 and len(right_sink.items) == 150


# ----------------------------------------------------------------------------- poll results


def test_poll_results_iterate():
    from quilta_ts_libs.deps.pavi import live_track

    q = queue.Queue()
    single = live_track.queue(q)
    for t in range(3):
        q.put(Observation(TSC, t, float(t) * 2))
    polled = single.poll(10)
    assert [(o.time_tick, o.value) for o in polled] == [(0, 0.0), (1, 2.0), (2, 4.0)]
    assert len(list(polled)) == len(polled)  # again: a series, not a one-shot iterator

    keyed = finite(6, keys=3).poll(10)  # one pull delivers all six
    assert list(keyed) == [0, 1, 2]  # the keys, as a mapping iterates
    assert {k: [o.value for o in keyed[k]] for k in keyed} == {0: [0.0, 3.0], 1: [1.0, 4.0], 2: [2.0, 5.0]}
