"""Streaming series beside plain Python.

Pipeline: queue -> map -> filter -> segment(W, W) -> average -> poll, over K keys.

1. Observations per second through the engine, with host callables and with expressions,
   unpartitioned and with 2 and 4 partitions, beside the same pipeline in plain Python over
   `queue.Queue` with pandas rolling windows (and streamz where it is installed).
2. Put-to-poll latency: one observation that completes a window, from `put` to the window's
   average coming out of `poll`.
3. An engine-side source through one map: an expression map under 4 partitions beside a host
   lambda without partitions (partition workers take the host's lock only around host calls,
   so the expression map runs on every worker at once).

    PYTHONPATH=src python bench/bench_engine_stream.py [--n 200000] [--keys 8] [--window 50]
"""

import argparse
import collections
import queue
import statistics
import time

import numpy as np
import pandas as pd

from quilta_ts_libs._native import engine as native
from quilta_ts_libs.deps.pavi import _get_context, live_track_bundle
from quilta_ts_libs.deps.pavi.data_structures.live_track_bundle.LiveTrackBundle import LiveTrackBundle
from quilta_ts_libs.deps.pavi.data_structures import Observation
from quilta_ts_libs.deps.pavi.functions import expressions as X
from quilta_ts_libs.deps.pavi.functions import reducers
from _quick import parse_args

try:
    import streamz
except ImportError:  # the bench extra brings it
    streamz = None

TSC = _get_context()


def items(n, keys):
    rng = np.random.default_rng(0)
    values = rng.normal(size=n).tolist()
    return [(i % keys, Observation(TSC, i // keys, values[i])) for i in range(n)]


def engine_pipeline(q, window, host, parts):
    live = live_track_bundle.queue(q)
    if parts:
        live = live.partition(parts, 2)
    if host:
        live = live.map(lambda v: v * 2.0).filter(lambda v: v > -1.0)
    else:
        live = live.map(X.mul(X.id(), 2.0)).filter(X.gt(X.id(), -1.0))
    return live.segment(window, window).transform(reducers.average())


def expected_windows(obs, keys, window):
    per_key = collections.defaultdict(int)
    for k, o in obs:
        if o.value * 2.0 > -1.0:
            per_key[k] += 1
    return sum(c // window for c in per_key.values())


def run_engine(obs, keys, window, host, parts):
    q = queue.Queue()
    live = engine_pipeline(q, window, host, parts)
    want = expected_windows(obs, keys, window)
    start = time.perf_counter()
    for item in obs:
        q.put(item)
    got = 0
    while got < want:
        mts = live.poll(1)
        got += sum(len(mts[k]) for k in mts.keys())
    return time.perf_counter() - start


def run_python(obs, keys, window):
    q = queue.Queue()
    start = time.perf_counter()
    for item in obs:
        q.put(item)
    buffers = collections.defaultdict(list)
    out = []
    while not q.empty():
        k, o = q.get_nowait()
        v = o.value * 2.0
        if v > -1.0:
            buf = buffers[k]
            buf.append(v)
            if len(buf) == window:
                out.append((k, pd.Series(buf).rolling(window).mean().iloc[-1]))
                buf.clear()
    return time.perf_counter() - start


def run_streamz(obs, keys, window):
    source = streamz.Stream()
    out = []
    buffers = collections.defaultdict(list)

    def segment(kv):
        k, v = kv
        buf = buffers[k]
        buf.append(v)
        if len(buf) == window:
            full = list(buf)
            buf.clear()
            return k, full
        return None

    (
        source.map(lambda kv: (kv[0], kv[1].value * 2.0))
        .filter(lambda kv: kv[1] > -1.0)
        .map(segment)
        .filter(lambda x: x is not None)
        .map(lambda kw: (kw[0], float(np.mean(kw[1]))))
        .sink(out.append)
    )
    start = time.perf_counter()
    for item in obs:
        source.emit(item)
    return time.perf_counter() - start


def latency(window, repeats=50):
    q = queue.Queue()
    live = engine_pipeline(q, window, True, 0)
    samples = []
    tick = 0
    for _ in range(repeats):
        for _ in range(window - 1):
            q.put((0, Observation(TSC, tick, 1.0)))
            tick += 1
        while live.peek() is not None:
            live.poll(0)
        start = time.perf_counter()
        q.put((0, Observation(TSC, tick, 1.0)))
        tick += 1
        live.poll(0)
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def run_map_only(n, keys, host, parts):
    live = LiveTrackBundle(TSC, native.StreamFactories.counting(n, keys, 4096, True))
    if parts:
        live = live.partition(parts, 2)
    live = live.map(lambda v: v * 2.0) if host else live.map(X.mul(X.id(), 2.0))
    start = time.perf_counter()
    got = 0
    for mts in live:
        got += sum(len(mts[k]) for k in mts.keys())
    assert got == n, (got, n)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=200_000)
    parser.add_argument("--keys", type=int, default=8)
    parser.add_argument("--window", type=int, default=50)
    args = parse_args(parser, n=5000, keys=4)
    obs = items(args.n, args.keys)
    python = run_python(obs, args.keys, args.window)
    print(f"plain Python (queue.Queue + pandas rolling)   {args.n / python:12,.0f} obs/s")
    if streamz is not None:
        sz = run_streamz(obs, args.keys, args.window)
        print(f"streamz                                        {args.n / sz:12,.0f} obs/s")
    for host in (True, False):
        for parts in (0, 2, 4):
            t = run_engine(obs, args.keys, args.window, host, parts)
            name = f"engine, {'host callables' if host else 'expressions'}, {parts or 1} partition{'s' if parts else ''}"
            print(f"{name:<46} {args.n / t:12,.0f} obs/s   ratio to plain Python {python / t:6.2f}")
    print(f"put-to-poll latency (median of 50)             {latency(args.window) * 1e6:12,.0f} us")
    n_map = 5 * args.n
    host = run_map_only(n_map, args.keys, True, 0)
    expr = run_map_only(n_map, args.keys, False, 4)
    print(f"counting source, host lambda, 1 partition      {n_map / host:12,.0f} obs/s")
    name = "counting source, expression, 4 partitions"
    print(f"{name:<46} {n_map / expr:12,.0f} obs/s   ratio to host lambda {host / expr:6.2f}")


if __name__ == "__main__":
    main()
