"""Live series end to end on the C++ streaming engine: queues, readers, joins, segmentation,
partitions, errors, feeds, memory and threads."""

import collections
import datetime as dt
import gc
import queue
import resource
import subprocess
import sys
import textwrap
import threading
import weakref

import numpy as np
import pytest

from quilta_ts_libs._native import engine as native
from quilta_ts_libs.deps.pavi import _get_context, live_track, live_track_bundle
from quilta_ts_libs.deps.pavi.data_structures import Observation
from quilta_ts_libs.deps.pavi.data_structures.io.PullLiveTrackBundleReader import PullLiveTrackBundleReader
from quilta_ts_libs.deps.pavi.data_structures.io.MultiDataSink import MultiDataSink
from quilta_ts_libs.deps.pavi.data_structures.live_track.LiveTrack import LiveTrack
from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.LiveTrackBundle import LiveTrackBundle
from quilta_ts_libs.deps.pavi.functions import expressions as ex
from quilta_ts_libs.deps.pavi.functions import reducers

pytestmark = pytest.mark.timeout(60)

TSC = _get_context()


class ListReader(PullLiveTrackBundleReader):
    """Delivers its (key, tick, value) rows in batches, then ends."""

    def __init__(self, rows, batch=2):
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


def finite(rows, batch=2):
    return live_track_bundle.reader(ListReader(rows, batch))


def drain(live):
    """Every observation of a finite live series: {key: [(tick, value), ...]}."""
    out = collections.defaultdict(list)
    for mts in live:
        for key in mts.keys():
            ticks, values = mts[key].to_numpy()
            out[key].extend(zip(ticks.tolist(), list(values)))
    return dict(out)


def poll_until(live, count, limit=200):
    """Observations polled until `count` arrived: {key: [(tick, value), ...]}."""
    out = collections.defaultdict(list)
    seen = 0
    for _ in range(limit):
        if seen >= count:
            break
        mts = live.poll(20)
        for key in mts.keys():
            ticks, values = mts[key].to_numpy()
            out[key].extend(zip(ticks.tolist(), list(values)))
            seen += len(ticks)
    return dict(out)


def put(q, key, ticks, values):
    for t, v in zip(ticks, values):
        q.put((key, Observation(TSC, int(t), v)))


# ----------------------------------------------------------------------------- pipelines


def test_queue_map_filter_segment_average_yields_only_complete_windows():
    q = queue.Queue()
    live = (
        live_track_bundle.queue(q)
        .map(lambda v: v * 2.0)
        .filter(lambda v: v != 6.0)
        .segment(3)
        .transform(reducers.average())
    )
    rng = np.random.default_rng(3)
    values = rng.normal(size=20).round(3)
    values[5] = 3.0  # mapped to 6.0 and filtered out
    put(q, "a", range(20), values.tolist())
    got = poll_until(live, 17)["a"]
    kept_ticks = [t for t in range(20) if t != 5]
    kept = np.array([v * 2.0 for t, v in zip(range(20), values) if t != 5])
    windows = np.lib.stride_tricks.sliding_window_view(kept, 3)
    assert [t for t, _ in got] == kept_ticks[: len(windows)]
    np.testing.assert_allclose([v for _, v in got], windows.mean(axis=1))
    # the tail windows stay open: nothing more until more data comes
    assert live.peek() is None


def test_expression_map_and_filter_run_in_the_engine():
    q = queue.Queue()
    live = live_track_bundle.queue(q).map(ex.mul(ex.id(), 10)).filter(ex.gt(ex.id(), 25))
    put(q, "k", range(5), [0.0, 1.0, 2.0, 3.0, 4.0])
    assert poll_until(live, 2) == {"k": [(3, 30.0), (4, 40.0)]}


def test_single_live_track_over_a_queue_carries_its_time_reference():
    q = queue.Queue()
    live = live_track.queue(q, granularity=dt.timedelta(seconds=1))
    for t in range(3):
        q.put(Observation(TSC, t, float(t)))
    ts = live.map(lambda v: v + 1).poll()
    assert ts.to_numpy()[1].tolist() == [1.0, 2.0, 3.0]
    assert ts.trs is live._trs


def test_polls_while_producer_threads_fill_the_queue_finish():
    q = queue.Queue()
    live = live_track_bundle.queue(q).map(lambda v: v + 1)
    n_threads, per = 4, 5000

    def produce(k):
        for t in range(per):
            q.put((k, Observation(TSC, t, float(t))))

    threads = [threading.Thread(target=produce, args=(k,)) for k in range(n_threads)]
    for th in threads:
        th.start()
    total = polls = 0
    while total < n_threads * per:  # each poll blocks (without the GIL) until data came
        mts = live.poll(0)
        total += sum(len(mts[k]) for k in mts.keys())
        polls += 1
    for th in threads:
        th.join()
    assert total == n_threads * per
    assert live.peek() is None


def test_callback_error_on_a_partition_thread_reraises_unchanged():
    class Boom(Exception):
        pass

    error = Boom("value 3")

    def fail(v):
        if v == 3.0:
            raise error
        return v

    q = queue.Queue()
    live = live_track_bundle.queue(q).partition(2, 5).map(fail)
    put(q, "a", range(6), [float(t) for t in range(6)])
    with pytest.raises(Boom) as info:
        for _ in range(200):
            live.poll(10)
    assert info.value is error
    with pytest.raises(Boom):  # the pipeline stays stopped
        live.poll(10)
    error.__traceback__ = None  # its frames hold the stream: a cycle through the engine


@pytest.mark.parametrize("parts", [1, 4])
def test_partitions_give_the_same_multiset_as_no_partition(parts):
    def run(partitioned):
        q = queue.Queue()
        live = live_track_bundle.queue(q)
        if partitioned:
            live = live.partition(parts, 5)
        live = live.map(lambda v: v * 3).segment(2).transform(reducers.sum())
        for k in range(6):
            put(q, f"k{k}", range(50), [float(t + k) for t in range(50)])
        got = poll_until(live, 6 * 49)
        return collections.Counter((k, t, v) for k, obs in got.items() for t, v in obs)

    assert run(True) == run(False)


def test_a_join_below_a_partition_needs_both_sides_partitioned_alike():
    left = live_track_bundle.queue(queue.Queue()).partition(2, 5)
    right = live_track_bundle.queue(queue.Queue())
    with pytest.raises(ValueError, match="driven alike"):
        left.inner_join(right)


# ----------------------------------------------------------------------------- joins

LEFT = [("x", 10, 1.0), ("x", 20, 2.0), ("x", 30, 3.0)]
RIGHT = [("x", 20, -2.0), ("x", 40, -4.0)]


@pytest.mark.parametrize(
    "method, expected",
    [
        ("inner_join", [(20, [2.0, -2.0])]),
        ("left_join", [(10, [1.0, None]), (20, [2.0, -2.0]), (30, [3.0, None])]),
        ("right_join", [(20, [2.0, -2.0]), (40, [None, -4.0])]),
        ("left_outer_join", [(10, [1.0, None]), (30, [3.0, None])]),
        ("right_outer_join", [(40, [None, -4.0])]),
        ("full_join", [(10, [1.0, None]), (20, [2.0, -2.0]), (30, [3.0, None]), (40, [None, -4.0])]),
    ],
)
def test_join_table_with_default_functions(method, expected):
    joined = getattr(finite(LEFT), method)(finite(RIGHT))
    got = drain(joined)["x"]
    assert [(t, list(v)) for t, v in got] == expected


def test_join_with_host_functions_and_an_engine_interpolator():
    linear = TSC.packages.time_series.core.core_transforms.general.GenericInterpolators.linear()
    joined = finite(LEFT).left_join(finite(RIGHT + [("x", 60, -6.0)]), lambda l, r: l + r, linear)
    got = drain(joined)["x"]
    # the right side at 10 and 30: linear between its neighbours (flat before the first)
    assert got == [(10, 1.0 - 2.0), (20, 0.0), (30, 3.0 - 3.0)]


def test_a_key_silent_on_one_side_does_not_stall_the_join():
    ql, qr = queue.Queue(), queue.Queue()
    joined = live_track_bundle.queue(ql).left_join(live_track_bundle.queue(qr))
    put(ql, "a", range(5), [1.0] * 5)
    put(ql, "b", range(5), [2.0] * 5)
    put(qr, "a", range(10), [0.0] * 10)  # key b never appears on the right
    got = poll_until(joined, 8)  # ticks below the left side's own watermark, 4
    assert [t for t, _ in got["b"]] == list(range(4))
    assert all(list(v) == [2.0, None] for _, v in got["b"])


def test_interval_join_collects_the_right_items_around_each_point():
    left = finite([("k", 10, 1.0), ("k", 20, 5.0), ("k", 30, 7.0)])
    right = finite([("k", t, float(t)) for t in range(0, 45, 3)])
    got = drain(left.interval_join(right, lambda v: v > 2.0, 4, 2))["k"]
    assert [t for t, _ in got] == [20, 30]
    for t, (value, segment) in got:
        ticks, _ = segment.to_numpy()
        assert ticks.tolist() == [s for s in range(0, 45, 3) if t - 4 <= s <= t + 2]
        assert (segment.start, segment.end) == (t - 4, t + 2)


# ----------------------------------------------------------------------------- segmentation


def test_segment_by_time_defaults_to_adjacent_windows():
    ticks = [0, 1, 3, 4, 7, 8, 9, 15, 16]
    got = drain(finite([("k", t, float(t)) for t in ticks]).segment_by_time(5))["k"]
    # reference: windows [s, s + 5) from the first tick, empty ones skipped
    expected = {}
    for t in ticks:
        expected.setdefault(t // 5 * 5, []).append(t)
    assert [s for s, _ in got] == sorted(expected)
    for s, seg in got:
        assert seg.to_numpy()[0].tolist() == expected[s]
        assert (seg.start, seg.end) == (s, s + 4)


def test_segment_by_anchor_and_auto_clock_time():
    rows = [("k", t, 10.0 if t in (5, 12) else 0.0) for t in range(20)]
    anchors = drain(finite(rows).segment_by_anchor(lambda v: v > 5, 2, 1))["k"]
    assert [(seg.start, seg.end, seg.to_numpy()[0].tolist()) for _, seg in anchors] == [
        (3, 6, [3, 4, 5, 6]),
        (10, 13, [10, 11, 12, 13]),
    ]
    rows = [("k", 2 * t, 1.0) for t in range(40)]  # median gap 2
    clock = drain(finite(rows).segment_by_auto_clock_time([4, 16, 64], 2, min_sample_size=3))["k"]
    # 4 / 2 = 2 < 2 * 3; 16 / 2 = 8 >= 6: tumbling windows of 16 ticks from the epoch
    assert [s for s, _ in clock] == [0, 16, 32, 48, 64]
    assert all(len(seg) == 8 for _, seg in clock)


def test_fillna_and_resample_follow_the_batch_operators():
    nan = float("nan")
    values = [1.0, nan, nan, 4.0, 5.0, nan, 7.0]
    linear = TSC.packages.time_series.core.core_transforms.general.GenericInterpolators.linear()
    filled = drain(finite([("k", t, v) for t, v in enumerate(values)]).fillna(linear, nan))["k"]
    np.testing.assert_allclose([v for _, v in filled], np.interp(range(7), [0, 3, 4, 6], [1.0, 4.0, 5.0, 7.0]))
    ticks = [0, 3, 4, 9, 10]
    resampled = drain(finite([("k", t, float(t * t)) for t in ticks]).resample(2, linear))["k"]
    assert [t for t, _ in resampled] == [0, 2, 4, 6, 8, 10]
    np.testing.assert_allclose([v for _, v in resampled], np.interp([0, 2, 4, 6, 8, 10], ticks, [t * t for t in ticks]))


# ----------------------------------------------------------------------------- time reference

UTC = dt.timezone.utc


@pytest.mark.parametrize(
    "granularity, start, gran_ns, start_ns",
    [
        (None, None, 1_000_000, 0),
        (dt.timedelta(milliseconds=1.5), None, 1_500_000, 0),
        (dt.timedelta(microseconds=250), None, 250_000, 0),
        (dt.timedelta(days=1), dt.datetime(2021, 3, 4, 5, 6, 7, 8), 86_400_000_000_000, 1614834367000008000),
        (None, dt.datetime(2021, 1, 1, 5, 30, tzinfo=dt.timezone(dt.timedelta(hours=5, minutes=30))), 1_000_000, 1609459200_000_000_000),
        (None, dt.datetime(2021, 1, 1, 0, 0, 30, tzinfo=dt.timezone(dt.timedelta(seconds=30))), 1_000_000, 1609459200_000_000_000),
    ],
)
def test_with_trs_builds_the_engine_time_reference(granularity, start, gran_ns, start_ns):
    live = live_track_bundle.queue(queue.Queue())
    kwargs = {}
    if granularity is not None:
        kwargs["granularity"] = granularity
    if start is not None:
        kwargs["start_time"] = start
    result = live.with_trs(**kwargs)
    j_trs = result._trs._j_trs
    assert (j_trs.granularity_ns, j_trs.start_ns) == (gran_ns, start_ns)
    assert result._j_stream_mts.getTRS() == j_trs
    if granularity is not None:
        assert result._trs.granularity is granularity


def test_with_trs_refuses_a_zero_granularity():
    with pytest.raises(ValueError, match="positive"):
        live_track_bundle.queue(queue.Queue()).with_trs(dt.timedelta(0))


# ----------------------------------------------------------------------------- sources, feeds, sinks


def test_a_finite_text_file_iterates_to_its_end_and_stops(tmp_path):
    path = tmp_path / "lines.txt"
    path.write_text("".join(f"k{i % 3},{i},{i * 0.5}\n" for i in range(100)) + "skip\n")

    def parse(line):
        if line == "skip":
            return None
        key, tick, value = line.split(",")
        return key, Observation(TSC, int(tick), float(value))

    got = drain(live_track_bundle.text_file(str(path), parse))
    assert sorted(got) == ["k0", "k1", "k2"]
    assert sum(len(v) for v in got.values()) == 100
    assert got["k1"][:2] == [(1, 0.5), (4, 2.0)]


def test_a_missing_text_file_raises_at_the_first_poll(tmp_path):
    live = live_track_bundle.text_file(str(tmp_path / "absent.txt"), lambda line: None)
    with pytest.raises(ValueError, match="cannot open"):
        live.poll(0)


def test_keyed_point_feed_gives_one_observation_per_tick():
    feed = finite([("a", 1, 1.0), ("b", 1, 2.0), ("a", 2, 3.0), ("b", 3, "x")]).to_keyed_point_feed()
    got = [(o.time_tick, o.value) for o in feed]
    assert got == [(1, {"a": 1.0, "b": 2.0}), (2, {"a": 3.0}), (3, {"b": "x"})]


def test_two_branches_each_see_every_observation_and_sinks_get_batches():
    class Collect(MultiDataSink):
        def __init__(self):
            self.items = []

        def dump(self, observations):
            self.items.extend((k, o.time_tick, o.value) for k, o in observations)

    q = queue.Queue()
    live = live_track_bundle.queue(q)
    sink = Collect()
    doubled = live.map(lambda v: v * 2).add_sink(sink)
    negated = live.map(lambda v: -v)
    put(q, "k", range(5), [float(t) for t in range(5)])
    assert [v for _, v in poll_until(doubled, 5)["k"]] == [0.0, 2.0, 4.0, 6.0, 8.0]
    assert [v for _, v in poll_until(negated, 5)["k"]] == [0.0, -1.0, -2.0, -3.0, -4.0]
    assert sink.items == [("k", t, 2.0 * t) for t in range(5)]


def test_a_malformed_queue_item_loses_no_earlier_item():
    q = queue.Queue()
    live = live_track_bundle.queue(q)
    put(q, "k", [1, 2], [1.0, 2.0])
    q.put(("k", "not an observation"))
    first = live.poll(10)
    assert first["k"].to_numpy()[0].tolist() == [1, 2]
    with pytest.raises(AttributeError, match="_j_observation") as info:
        live.poll(10)
    info.value.__traceback__ = None  # its frames hold the stream: a cycle through the engine


def test_late_observations_are_dropped_counted_and_logged_once(caplog):
    live = finite([("k", 5, 1.0), ("k", 3, 2.0), ("k", 5, 3.0), ("k", 6, 4.0), ("k", 1, 0.0)])
    with caplog.at_level("WARNING", logger="quilta_ts_libs.stream"):
        assert drain(live)["k"] == [(5, 1.0), (5, 3.0), (6, 4.0)]
    assert live._j_stream_mts.lateCount() == 2
    assert len([r for r in caplog.records if "late observations" in r.getMessage()]) == 1


def test_a_callback_may_not_poll_its_own_stream():
    q = queue.Queue()
    holder = {}

    def reenter(v):
        holder["live"].poll(0)

    live = live_track_bundle.queue(q).map(reenter)
    holder["live"] = live
    put(q, "k", [1], [1.0])
    with pytest.raises(RuntimeError, match="inside one of its own callbacks") as info:
        live.poll(10)
    holder.clear()  # the callback and the error's frames hold the stream: cycles through the engine
    info.value.__traceback__ = None


# ----------------------------------------------------------------------------- memory, threads, exit


def _rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


@pytest.mark.timeout(240)
def test_memory_stays_flat_over_ten_million_observations():
    source = native.StreamFactories.counting(10_000_000, 1, 8192, False)
    # an engine-side source and an expression map: the host only reduces whole segments
    live = LiveTrack(TSC, source.map(ex.add(ex.id(), 1))).segment(1000, 1000).transform(reducers.average())
    count, peak, baseline = 0, 0.0, None
    while True:
        try:
            ts = live.poll(0)
        except StopIteration:
            break
        count += len(ts.to_numpy()[0])
        rss = _rss_mb()
        if baseline is None and count >= 100:
            baseline = rss
        peak = max(peak, rss)
    assert count == 10_000
    assert peak - baseline < 64, f"RSS grew by {peak - baseline:.1f} MB"


def test_a_dropped_pipeline_is_collected_and_its_threads_stop():
    def build():
        ql, qr = queue.Queue(), queue.Queue()
        left = live_track_bundle.queue(ql)
        joined = left.partition(2, 5).map(lambda v: v)
        right = live_track_bundle.queue(qr)
        inner = left.inner_join(right)
        put(ql, "k", range(3), [1.0, 2.0, 3.0])
        put(qr, "k", range(6), [0.0] * 6)
        joined.poll(10)
        inner.poll(10)
        return weakref.ref(left), weakref.ref(joined), weakref.ref(inner)

    refs = build()
    gc.collect()
    assert all(r() is None for r in refs)
    for _ in range(200):
        if native._live_stream_threads() == 0:
            break
        threading.Event().wait(0.01)
    assert native._live_stream_threads() == 0


def test_the_interpreter_exits_cleanly_with_a_running_partitioned_pipeline():
    code = textwrap.dedent(
        """
        import queue
        from quilta_ts_libs.deps.pavi import _get_context, live_track_bundle
        from quilta_ts_libs.deps.pavi.data_structures import Observation
        q = queue.Queue()
        live = live_track_bundle.queue(q).partition(3, 5).map(lambda v: v + 1)
        for t in range(100):
            q.put((t % 7, Observation(_get_context(), t, float(t))))
        live.poll(50)
        print("polled")
        """
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "polled" in done.stdout


@pytest.mark.parametrize("call", ["live.poll()", "live.run()"])
def test_a_blocked_poll_or_run_over_a_silent_queue_yields_to_ctrl_c(call):
    # The child installs the KeyboardInterrupt handler itself: a process started with SIGINT
    # ignored (a background job of a non-interactive shell) inherits the ignored disposition,
    # and Python then installs no handler, so Ctrl-C could never reach the wait. The signal
    # is sent only once the main thread is about to block, and again until the child
    # answers, so a slow start on a busy machine neither loses it nor lands it too early.
    code = textwrap.dedent(
        f"""
        import os, queue, signal, threading
        from quilta_ts_libs.deps.pavi import live_track_bundle
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])  # nor blocked, as a masking thread leaves it
        signal.signal(signal.SIGINT, signal.default_int_handler)
        live = live_track_bundle.queue(queue.Queue()).map(lambda v: v)
        blocking, answered = threading.Event(), threading.Event()

        def ring():
            blocking.wait()
            while not answered.wait(0.3):
                os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=ring, daemon=True).start()
        try:
            blocking.set()
            {call}
        except KeyboardInterrupt:
            answered.set()
            print("interrupted")
        """
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=50)
    assert done.returncode == 0, done.stderr
    assert "interrupted" in done.stdout


def test_run_ends_when_the_sources_end_and_iteration_stops():
    class Count(MultiDataSink):
        n = 0

        def dump(self, observations):
            Count.n += len(observations)

    live = finite([("k", t, float(t)) for t in range(10)], batch=3)
    assert live.add_sink(Count()).run() is None
    assert Count.n == 10
    assert list(finite([])) == []
    assert isinstance(live.map(ex.id()), LiveTrackBundle)


def test_observation_stream_and_keyed_point_feed_peek_without_blocking():
    q = queue.Queue()
    live = live_track.queue(q)
    stream = live.to_observation_stream()
    for t in range(3):
        q.put(Observation(TSC, t, float(t) * 2))
    assert [(o.time_tick, o.value) for o in (stream.poll(10), next(stream), stream.poll())] == [
        (0, 0.0),
        (1, 2.0),
        (2, 4.0),
    ]
    qk = queue.Queue()
    feed = live_track_bundle.queue(qk).to_keyed_point_feed()
    assert feed.peek() is None
    put(qk, "a", [1, 2], [1.0, 2.0])
    first = feed.peek()
    assert (first.time_tick, first.value) == (1, {"a": 1.0})  # tick 2 may still grow
    assert feed.poll(10).value == {"a": 1.0}


def test_a_push_reader_feeds_the_stream_from_its_own_thread():
    class Pusher:
        def start(self, inbox):
            def work():
                for t in range(500):
                    inbox.put(t % 3, Observation(TSC, t, float(t)))
                inbox.close()

            threading.Thread(target=work).start()

    got = drain(live_track_bundle.reader(Pusher()).map(ex.add(ex.id(), 1)))
    assert sorted(got) == [0, 1, 2]
    assert sorted(v for obs in got.values() for _, v in obs) == [float(t + 1) for t in range(500)]
