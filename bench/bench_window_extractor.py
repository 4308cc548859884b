"""The window extractor end to end beside a plain numpy road to the same windows.

Ours: `window_extractor` (in-process `main`) on `--alerts` v4 alert records in one JSON file:
read, order, learn the dictionaries and encode, align on the time grid, cut windows of
`--win` steps, partition and write the HDF5 feature file. Peer: the same JSON read and order,
codes of the same seven segments by `np.unique`, grid steps by rounding, windows by numpy's
`sliding_window_view` over the tail-padded grid, and an h5py write of X, Y and the pickled
window ids. The alerts lie near grid points with short gaps, so both roads give the same
windows; the bench checks that the window ids agree and prints seconds and file sizes.

    PYTHONPATH=src python bench/bench_window_extractor.py [--alerts 100000] [--win 20]
"""

import argparse
import contextlib
import io
import json
import os
import pickle
import tempfile
import time

import h5py
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from _quick import parse_args
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import window_extractor as we

RES = 60.0


def segment_values(alert):
    """The seven v4 segment values: event, severity and five resource parts."""
    parts = alert["resource"].split(".")
    return (alert["event"], alert["severity"], parts[0][:3], parts[1], parts[1][:3], parts[2], parts[2][:3])


def alerts_of(n, rng):
    steps = np.cumsum(rng.choice([1, 1, 1, 2, 3, 5], size=n))
    times = 1_600_000_000 + RES * steps + rng.uniform(0, 10, size=n)
    events = rng.choice(["ev%d" % i for i in range(40)], size=n)
    sev = rng.choice(["critical", "major", "minor"], size=n)
    res = rng.integers(0, 30, size=(n, 3))
    alerts = [{
        "id": int(i), "region": "eu", "datacenter": "dc1", "service": "svc", "event": str(e), "severity": str(s),
        "resource": "r%d.p%d.q%d" % tuple(r), "text": "Link down", "lastReceiveTime": {"epoch_time": float(t)},
    } for i, (t, e, s, r) in enumerate(zip(times, events, sev, res))]
    rng.shuffle(alerts)
    return alerts


def ours(path, out, win):
    argv = ["-i", path + ".fof", "-o", out, "-t", str(RES), "-win", str(win), "-v", "v4", "-s"]
    with contextlib.redirect_stdout(io.StringIO()):
        we.main(argv)
    with h5py.File(out) as f:
        return np.concatenate([pickle.loads(f[p + "set_info"][()].tobytes()) for p in ("train", "dev", "test")])


def peer(path, out, win):
    with open(path, "rb") as f:
        alerts = json.load(f)
    t = np.array([a["lastReceiveTime"]["epoch_time"] for a in alerts])
    order = np.argsort(t, kind="stable")
    t = t[order]
    table = np.array([segment_values(a) for a in alerts])[order]
    columns = [np.unique(table[:, k], return_inverse=True) for k in range(table.shape[1])]
    codes = np.stack([inverse for _, inverse in columns], axis=1).astype(np.int64)
    pad = np.array([len(values) for values, _ in columns], dtype=np.int64)
    ids = np.array([a["id"] for a in alerts])[order]
    step = np.rint((t - t[0]) / RES).astype(np.int64)
    grid = np.tile(pad, (step[-1] + 1, 1))
    grid[step] = codes
    grid_ids = np.full(step[-1] + 1, -1, dtype=ids.dtype)
    grid_ids[step] = ids
    padded = np.vstack([grid, np.tile(pad, (win - 1, 1))])
    X = sliding_window_view(padded, (win, padded.shape[1]))[:, 0]
    window_ids = sliding_window_view(np.concatenate([grid_ids, np.full(win - 1, -1)]), win)
    with h5py.File(out, "w") as f:
        f["X"] = X
        f["Y"] = X
        f["info"] = np.frombuffer(pickle.dumps(np.ascontiguousarray(window_ids)), dtype=np.uint8)
    return window_ids


def timed(fn, *args):
    start = time.perf_counter()
    result = fn(*args)
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--alerts", type=int, default=100_000)
    parser.add_argument("--win", type=int, default=20)
    args = parse_args(parser, alerts=3000, win=10)
    rng = np.random.default_rng(0)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "alerts.json")
        with open(path, "w") as f:
            json.dump(alerts_of(args.alerts, rng), f)
        with open(path + ".fof", "w") as f:
            f.write(path + "\n")
        t_ours, ids_ours = timed(ours, path, os.path.join(tmp, "ours.h5"), args.win)
        t_peer, ids_peer = timed(peer, path, os.path.join(tmp, "peer.h5"), args.win)
        assert np.array_equal(ids_ours, ids_peer), "the two roads cut different windows"
        size_ours = os.path.getsize(os.path.join(tmp, "ours.h5"))
        size_peer = os.path.getsize(os.path.join(tmp, "peer.h5"))
    print(f"alerts={args.alerts} win={args.win} windows={len(ids_ours)}")
    print(f"window_extractor  {t_ours:8.3f} s  {size_ours / 1e6:8.2f} MB  (train/dev/test sets)")
    print(f"numpy+h5py        {t_peer:8.3f} s  {size_peer / 1e6:8.2f} MB  (one set)")
    print(f"ratio ours/peer   {t_ours / t_peer:8.2f}")


if __name__ == "__main__":
    main()
