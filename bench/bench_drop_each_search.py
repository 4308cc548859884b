"""Drop-each alert search on a cache of random embeddings beside numpy and scikit-learn.

One task: a query window of 20 alerts (20 drop queries of 19 vectors) searched against a cache of
2 partitions x N rows x 32 (windows of about 20 rows). Ours: `CulpritFinder.search_drop_each`
(partition scan in C++, all drops scored per window block by the C++ MMD). Peer: the same scan
transcribed in Python with numpy's searchsorted for the window look-ups and scikit-learn's
pairwise.rbf_kernel for the MMD of every window against the stacked drop queries. Prints seconds
per task and the largest difference of the distances.

    PYTHONPATH=src python bench/bench_drop_each_search.py [--rows 20000]
"""

import argparse
import contextlib
import importlib.util
import io
import pickle
import sys
import tempfile
import time
import types
from pathlib import Path

import numpy as np
import sklearn
from sklearn.metrics import pairwise
from threadpoolctl import threadpool_limits

from _quick import parse_args

ROOT = Path(__file__).resolve().parents[1]
MODULE = ROOT / "src/quilta_ts_libs/deps/pavi/ml/causal_modeling/examples/alert_study_flow/culprit_finder.py"
WIDTH, DROPS, GAMMAS, STEP = 32, 20, [0.1, 0.5], 60.0


def load_culprit_finder():
    """The module without its TensorFlow embedders (the benchmark encodes with a lookup table)."""
    stub = types.SimpleNamespace(SlidingEmbedder=object, PointwiseEmbedder=object)
    sys.modules.setdefault("sliding_embedder", stub)
    sys.modules.setdefault("pointwise_embedder", stub)
    import quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow  # noqa: F401  (bare names)

    spec = importlib.util.spec_from_file_location("_bench_culprit_finder", MODULE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def nearest(t, x):
    p = int(np.searchsorted(t, x))
    if p == 0:
        return 0
    if p < len(t) and abs(t[p] - x) < abs(t[p - 1] - x):
        return p
    return int(np.searchsorted(t, t[p - 1]))


def find(t, end, length, tol):
    e, s = nearest(t, end), nearest(t, end - length)
    if s >= e:
        return None
    rel = (t[e] - t[s]) / length
    return None if rel > 1 + tol or rel < 1 - tol else (s, e)


def numpy_drop_each(db, times, queries, length, ts, te, tol):
    """The scan loop in Python, every window's MMD against all drops with one rbf_kernel call."""
    stacked = np.vstack(queries)
    sizes = np.array([len(q) for q in queries])
    cuts = np.concatenate([[0], np.cumsum(sizes)])
    within = [sum(pairwise.rbf_kernel(q, gamma=g).mean() for g in GAMMAS) for q in queries]
    out = [[] for _ in queries]
    for key in db:
        t, rows = times[key], db[key]
        t1 = t2 = -1
        for ti in range(len(t)):
            tt = t[ti]
            if tt == 0.0 or tt - length < t[0] or ts <= tt - length <= te or ts <= tt <= te:
                continue
            found = find(t, tt, length, tol) if t1 < 0 else find(t[t1:ti + 1], tt, length, tol)
            if found is None:
                continue
            s, e = found if t1 < 0 else (found[0] + t1, found[1] + t1)
            if (s, e) == (t1, t2):
                continue
            t1, t2 = s, e
            if t2 - t1 < 2:
                continue
            y = rows[t1:t2 + 1]
            d = np.array(within)
            for g in GAMMAS:
                cross = pairwise.rbf_kernel(stacked, y, gamma=g).sum(axis=1)
                d += pairwise.rbf_kernel(y, gamma=g).mean()
                d -= 2 * np.add.reduceat(cross, cuts[:-1]) / (sizes * len(y))
            for q in range(len(queries)):
                out[q].append((max(d[q], 0.0), key, t[t1], t[t2]))
    return [sorted(o, key=lambda e: e[0]) for o in out]


def timed(fn):
    t0 = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - t0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=20000, help="database rows per partition")
    args = parse_args(parser, rows=80)
    rng = np.random.default_rng(0)
    cf = load_culprit_finder()

    n = args.rows
    times = {str({"datacenter": dc}): np.cumsum(rng.integers(40, 80, n)).astype(np.int64) + 10**9
             for dc in ("fra02", "ams03")}
    db = {k: rng.normal(size=(n, WIDTH)) * 0.3 for k in times}
    cache = {"emb_db": db, "pca": None, "db_alertid_array": {k: np.arange(n) for k in db}, "db_time_array": times,
             "alerts_for_db": {k: [] for k in db}, "info_db": None, "timeids_db": None, "pca_dim": None}
    t_end = 10**9 + int(STEP * n * 1.1)  # the query lies after the database
    query_times = t_end - STEP * np.arange(DROPS)[::-1]
    vectors = {"q%d" % i: rng.normal(size=WIDTH) * 0.3 for i in range(DROPS)}

    obj = cf.CulpritFinder.__new__(cf.CulpritFinder)
    obj.verbose, obj.mmd_alphas, obj.win_len_tol, obj.has_shown_warn = False, GAMMAS, 0.3, False
    obj.mmd_distance_routine = obj._mmd_v2
    obj.emb_db = obj.db_time_array = obj.db_alertid_array = obj.pca = obj.pca_dim = None
    obj.alerts_for_query = [{"id": "q%d" % i, "updateTime": {"epoch_time": float(t)}}
                            for i, t in enumerate(query_times)]
    obj.sorted_query_alert_times = query_times
    obj._encoding_func = lambda alerts: (np.array([vectors[a["id"]] for a in alerts]), None, None)
    with tempfile.TemporaryDirectory() as tmp:
        fn = Path(tmp) / "cache.pkl"
        fn.write_bytes(pickle.dumps(cache, protocol=4))
        with contextlib.redirect_stdout(io.StringIO()):
            obj._load_emb_db_fom_cache_file(str(fn))

    length = float(STEP * (DROPS - 1))
    ours, t_ours = timed(lambda: obj.search_drop_each(t_end, length))
    queries = [ours["dropped_alert_%d" % i]["query_embedding"] for i in range(DROPS)]
    # The peer's input checks are left out of its time, and its BLAS runs on one thread: threads
    # only slow down products this small.
    with sklearn.config_context(assume_finite=True), threadpool_limits(1):
        ref, t_ref = timed(lambda: numpy_drop_each(db, {k: v.astype(float) for k, v in times.items()}, queries, length,
                                                   query_times[0], query_times[-1], 0.3))
    got = [ours["dropped_alert_%d" % i]["scores"] for i in range(DROPS)]
    assert [len(g) for g in got] == [len(r) for r in ref]
    diff = max(abs(a[0] - b[0]) for g, r in zip(got, ref) for a, b in zip(g, r))
    print(f"search_drop_each, {DROPS} drops, 2 partitions x {n} rows x {WIDTH}, {len(got[0])} windows: "
          f"ours {t_ours:.3f} s/task, numpy + sklearn rbf_kernel {t_ref:.3f} s/task (x{t_ref / t_ours:.1f}), "
          f"largest distance difference {diff:.2e}")


if __name__ == "__main__":
    main()
