"""Reference cycles through engine objects are collected: live streams and their callbacks,
lazy series and their transforms, collections of host values, segmenters, stored callback
errors; leaked partitioned pipelines stop their threads; nothing leaks at interpreter exit."""

import gc
import queue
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
from quilta_ts_libs.deps.pavi.data_structures.io.MultiDataSink import MultiDataSink
from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform
from quilta_ts_libs.deps.pavi.observations import observations

pytestmark = pytest.mark.timeout(120)

TSC = _get_context()


class Holder:
    """A host object that can point back at the engine object holding it."""


def put(q, n, keyed=True):
    for t in range(n):
        obs = Observation(TSC, t, float(t))
        q.put((t % 2, obs) if keyed else obs)


def keyed_map_over_itself():
    q = queue.Queue()
    box = []
    live = live_track_bundle.queue(q).map(lambda v: v + 0 * len(box))
    box.append(live)  # the callback reaches the series that holds it
    put(q, 4)
    live.poll(10)
    return [weakref.ref(live), weakref.ref(q)]


def single_map_over_itself():
    q = queue.Queue()
    box = []
    live = live_track.queue(q).map(lambda v: v + 0 * len(box))
    box.append(live)
    put(q, 4, keyed=False)
    live.poll(10)
    return [weakref.ref(live), weakref.ref(q)]


def fillna_with_an_interpolator_over_its_series():
    q = queue.Queue()
    box = []

    def interp(history, future, tick):
        return 0.0 * len(box)

    live = live_track_bundle.queue(q).fillna(interp, None)
    box.append(live)
    for t, v in enumerate([1.0, None, 3.0, 4.0, 5.0]):
        q.put(("k", Observation(TSC, t, v)))
    live.poll(10)
    return [weakref.ref(live), weakref.ref(interp)]


def partitioned_map_over_itself():
    q = queue.Queue()
    box = []
    live = live_track_bundle.queue(q).partition(2, 5).map(lambda v: v + 0 * len(box))
    box.append(live)
    put(q, 6)
    live.poll(10)
    return [weakref.ref(live)]


def sink_over_its_series():
    class Sink(MultiDataSink):
        def dump(self, observations):
            self.seen = len(observations)

    q = queue.Queue()
    sink = Sink()
    live = live_track_bundle.queue(q).map(lambda v: v)
    sink.series = live
    live.add_sink(sink)
    put(q, 4)
    live.poll(10)
    return [weakref.ref(live), weakref.ref(sink)]


def join_and_feed_over_themselves():
    ql, qr = queue.Queue(), queue.Queue()
    left = live_track_bundle.queue(ql)
    right = live_track_bundle.queue(qr)
    box = []
    joined = left.inner_join(right, lambda a, b: a + b + 0 * len(box))
    feed = joined.to_keyed_point_feed()
    box.extend([joined, feed])
    put(ql, 4)
    put(qr, 6)
    feed.poll(10)
    return [weakref.ref(joined), weakref.ref(feed), weakref.ref(left)]


def stopped_by_a_callback_error():
    class Boom(Exception):
        pass

    def fail(v):
        raise Boom("no")

    q = queue.Queue()
    live = live_track_bundle.queue(q).map(fail)
    put(q, 2)
    with pytest.raises(Boom):
        live.poll(10)
    with pytest.raises(Boom):  # raised again: the stored error gets this frame's traceback
        live.poll(10)
    return [weakref.ref(live), weakref.ref(fail)]


def lazy_transform_keeping_its_output():
    class Keep(UnaryTransform):
        def evaluate(self, time_series, start, end, inclusive_bounds):
            return time_series.materialize(start, end, inclusive_bounds)

    keep = Keep()
    ts = observations(np.arange(5), np.arange(5.0)).to_time_series()
    keep.output = ts.transform(keep)
    assert len(keep.output) == 5
    return [weakref.ref(keep), weakref.ref(keep.output)]


def host_value_referring_to_its_series():
    holder = Holder()
    bound = observations(Observation(TSC, 0, holder), Observation(TSC, 1, [holder, {"h": holder}]))
    holder.series = bound
    return [weakref.ref(holder), weakref.ref(bound)]


def host_value_referring_to_its_lazy_series():
    holder = Holder()
    series = observations(Observation(TSC, 0, holder), Observation(TSC, 1, 2.0)).to_time_series()
    holder.series = series
    assert len(series) == 2
    return [weakref.ref(holder), weakref.ref(series)]


def keyed_collection_holding_a_value_that_refers_to_it():
    from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenTrackBundle import FrozenTrackBundle

    holder = Holder()
    bound = observations(Observation(TSC, 0, holder), Observation(TSC, 1, 1.0))
    keyed = FrozenTrackBundle(TSC, native.fromSeries({"k": bound._j_observations}))
    del bound  # the keyed series is now the collection's one holder
    holder.bundle = keyed
    return [weakref.ref(holder), weakref.ref(keyed)]


def keyed_poll_result_holding_a_value_that_refers_to_it():
    q = queue.Queue()
    holder = Holder()
    q.put(("k", Observation(TSC, 0, holder)))
    result = live_track_bundle.queue(q).poll(10)
    holder.result = result
    return [weakref.ref(holder), weakref.ref(result)]


def segmenter_with_a_bound_method_of_its_owner():
    segmenters = TSC.packages.time_series.core.core_transforms.segmentation.Segmenters

    class Owner:
        def __init__(self):
            self.by_value = segmenters.segmentBy(self.split)
            self.by_anchor = segmenters.segmentByAnchor(self.anchor, 1, 1)
            self.by_marker = segmenters.segmentByMarker(self.anchor, True, True, False)

        def split(self, v):
            return v > 1

        def anchor(self, v):
            return v == 2

    owner = Owner()
    return [weakref.ref(owner)]


@pytest.mark.parametrize(
    "build",
    [
        keyed_map_over_itself,
        single_map_over_itself,
        fillna_with_an_interpolator_over_its_series,
        partitioned_map_over_itself,
        sink_over_its_series,
        join_and_feed_over_themselves,
        stopped_by_a_callback_error,
        lazy_transform_keeping_its_output,
        host_value_referring_to_its_series,
        host_value_referring_to_its_lazy_series,
        keyed_collection_holding_a_value_that_refers_to_it,
        keyed_poll_result_holding_a_value_that_refers_to_it,
        segmenter_with_a_bound_method_of_its_owner,
    ],
)
def test_a_cycle_through_the_engine_is_collected(build):
    refs = build()
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)


def test_a_collected_series_is_collected_again_and_again():
    # the same cycle built many times: nothing of it stays
    gc.collect()
    before = len(gc.get_objects())
    for _ in range(200):
        keyed_map_over_itself()
        lazy_transform_keeping_its_output()
        host_value_referring_to_its_series()
    gc.collect()
    assert len(gc.get_objects()) - before < 500


def test_shared_engine_objects_stay_alive_while_any_holder_lives():
    # a collection shared by two series: neither wrapper may report its host values, and
    # collecting one must leave the other intact
    holder = Holder()
    bound = observations(Observation(TSC, 0, holder), Observation(TSC, 1, 5.0))
    lazy = bound.to_time_series()
    holder.series = bound
    probe = weakref.ref(holder)
    del holder, bound
    gc.collect()
    assert probe() is not None
    assert [o.value for o in lazy][1] == 5.0 and [o.value for o in lazy][0] is probe()
    # a parent in a cycle whose child stream lives on keeps its callbacks
    def child_of_a_cycle(q):
        box = []
        parent = live_track_bundle.queue(q).map(lambda v: v * 2 + 0 * len(box))
        box.append(parent)
        return parent.map(lambda v: v + 1)

    q = queue.Queue()
    child = child_of_a_cycle(q)
    gc.collect()
    put(q, 3)
    got = child.poll(10)
    assert sorted(v for k in got.keys() for v in got[k].to_numpy()[1].tolist()) == [1.0, 3.0, 5.0]


def test_leaked_partitioned_pipelines_stop_their_threads_once_collected():
    gc.collect()
    base = native._live_stream_threads()
    gc.disable()  # the cycles stay until the collection below
    try:
        for _ in range(20):
            partitioned_map_over_itself()
        assert native._live_stream_threads() >= base + 20  # each polled pipeline has a worker running
    finally:
        gc.enable()
    gc.collect()
    for _ in range(6000):  # a guard against a hang, not a timing
        if native._live_stream_threads() == base:
            break
        threading.Event().wait(0.01)
    assert native._live_stream_threads() == base


EXIT_SCRIPTS = {
    "queue-backed single series": """
        q = queue.Queue()
        live = live_track.queue(q)
        for t in range(5):
            q.put(Observation(tsc, t, float(t)))
        print(live.poll(10))
    """,
    "keyed series with partitions and a sink": """
        class Sink(MultiDataSink):
            def dump(self, observations):
                pass
        q = queue.Queue()
        live = live_track_bundle.queue(q).partition(2, 5).map(lambda v: v + 1)
        live.add_sink(Sink())
        for t in range(20):
            q.put((t % 3, Observation(tsc, t, float(t))))
        print(live.poll(10))
    """,
    "push reader and a cycle left behind": """
        class Pusher:
            def start(self, inbox):
                for t in range(10):
                    inbox.put("k", Observation(tsc, t, 1.0))
                inbox.close()
        box = []
        live = live_track_bundle.reader(Pusher()).map(lambda v: v + 0 * len(box))
        box.append(live)
        print(list(live))
    """,
    "stopped by a callback error": """
        def fail(v):
            raise KeyError(v)
        q = queue.Queue()
        live = live_track_bundle.queue(q).map(fail)
        q.put(("k", Observation(tsc, 1, 1.0)))
        try:
            live.poll(10)
        except KeyError as exc:
            error = exc
        print("stopped")
    """,
}


@pytest.mark.parametrize("name", sorted(EXIT_SCRIPTS))
def test_no_leak_report_at_interpreter_exit(name):
    code = textwrap.dedent(
        """
        import queue
        from quilta_ts_libs.deps.pavi import _get_context, live_track, live_track_bundle
        from quilta_ts_libs.deps.pavi.data_structures import Observation
        from quilta_ts_libs.deps.pavi.data_structures.io.MultiDataSink import MultiDataSink
        tsc = _get_context()
        """
    ) + textwrap.dedent(EXIT_SCRIPTS[name])
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=90)
    assert done.returncode == 0, done.stderr
    assert "leaked" not in done.stderr, done.stderr[:2000]
