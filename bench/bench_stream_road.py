"""The README's streaming road beside plain Python over `queue.Queue`.

Road: queue -> map -> filter -> segment(3) -> average -> poll on one live series
(`live_track.queue`), the map and the filter host lambdas. Plain Python drains the same
`queue.Queue` of the same observations, calls the same two lambdas and keeps the mean of every
run of three kept values. Both clocks run from the first `put` to the last resolved mean; the
means are checked equal.

    PYTHONPATH=src python bench/bench_stream_road.py [--sizes 100000 1000000] [--repeats 3]
"""

import argparse
import queue
import time

import numpy as np

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.pavi import live_track
from quilta_ts_libs.deps.pavi.functions import reducers
from _quick import parse_args


def double(v):
    return v * 2.0


def positive(v):
    return v > -1.0


def observations(n):
    values = np.random.default_rng(0).normal(size=n).tolist()
    return [pavi.observation(i, v) for i, v in enumerate(values)]


def run_engine(obs, want):
    q = queue.Queue()
    means = live_track.queue(q).map(double).filter(positive).segment(3).transform(reducers.average())
    start = time.perf_counter()
    for o in obs:
        q.put(o)
    out = []
    while len(out) < want:
        _, values = means.poll(1).to_numpy()
        out.extend(values.tolist())
    return time.perf_counter() - start, out


def run_python(obs):
    q = queue.Queue()
    start = time.perf_counter()
    for o in obs:
        q.put(o)
    window, out = [], []
    while True:
        try:
            o = q.get_nowait()
        except queue.Empty:
            break
        v = double(o.value)
        if positive(v):
            window.append(v)
            if len(window) > 3:
                del window[0]
            if len(window) == 3:
                out.append((window[0] + window[1] + window[2]) / 3.0)
    return time.perf_counter() - start, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--repeats", type=int, default=3)
    args = parse_args(parser, sizes=[2000], repeats=1)
    print(f"{'values':>10} {'plain Python':>16} {'engine':>16} {'engine / Python':>16}")
    for n in args.sizes:
        obs = observations(n)
        python_t, expected = min((run_python(obs) for _ in range(args.repeats)), key=lambda r: r[0])
        engine_t, got = min((run_engine(obs, len(expected)) for _ in range(args.repeats)), key=lambda r: r[0])
        np.testing.assert_allclose(got, expected, rtol=1e-12)
        print(f"{n:>10,} {n / python_t:>12,.0f} v/s {n / engine_t:>12,.0f} v/s {python_t / engine_t:>15.2f}x")


if __name__ == "__main__":
    main()
