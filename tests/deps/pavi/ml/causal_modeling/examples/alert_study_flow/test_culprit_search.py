"""The two searches of the alert search-and-rank object and its cache reader, on small hand-made
databases (no TensorFlow here: the module is loaded with stand-in embedders, as in
test_culprit_finder.py). The partition scan of the C++ core is checked against a plain
transcription of the scan loop on random time arrays."""

import importlib.util
import io
import json
import os
import pickle
import sys
import types
from pathlib import Path

import numpy as np
import pytest
from sklearn.decomposition import PCA

from quilta_ts_libs._kernels import search as search_kernels
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples import alert_study_flow

MODULE = Path(alert_study_flow.__file__).with_name("culprit_finder.py")
WIDTH = 3


def _vector(alert_id):
    return np.random.default_rng(abs(hash(alert_id)) % 2**32).normal(size=WIDTH)


class FakeSliding:
    """One row per alert, a fixed vector per alert id."""

    def __init__(self, modelfn, seq_length, verbose=True):
        self.verbose = verbose

    def get_embeddings(self, alerts):
        return (np.array([_vector(a["id"]) for a in alerts]).reshape(len(alerts), WIDTH),
                np.array([a["id"] for a in alerts]), [a["updateTime"]["epoch_time"] for a in alerts])


@pytest.fixture(scope="module")
def cf():
    saved = {name: sys.modules.get(name) for name in ("sliding_embedder", "pointwise_embedder")}
    sys.modules["sliding_embedder"] = types.SimpleNamespace(SlidingEmbedder=FakeSliding)
    sys.modules["pointwise_embedder"] = types.SimpleNamespace(PointwiseEmbedder=FakeSliding)
    try:
        spec = importlib.util.spec_from_file_location("_culprit_search_under_test", MODULE)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        for name, mod in saved.items():
            if mod is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = mod
    return module


def alert(i, t):
    return {"id": "q%d" % i, "updateTime": {"epoch_time": t}}


def finder(cf, db, query_times, rows=None, verbose=False, tol=0.3, encode=None):
    """A search object over the partitions `db` (key -> times), the query pool `query_times`;
    database rows random (or `rows`, key -> array)."""
    obj = cf.CulpritFinder.__new__(cf.CulpritFinder)
    rng = np.random.default_rng(5)
    obj.verbose, obj.mmd_alphas, obj.win_len_tol, obj.has_shown_warn = verbose, [0.1, 0.5], tol, False
    obj.mmd_distance_routine = obj._mmd_v2
    obj.timefield, obj.pca, obj.pca_dim = "updateTime", None, None
    obj.emb_db = {k: (rows[k] if rows else rng.normal(size=(len(t), WIDTH))) for k, t in db.items()}
    obj.db_time_array = {k: np.asarray(t) for k, t in db.items()}
    obj.alerts_for_query = [alert(i, t) for i, t in enumerate(query_times)]
    obj.sorted_query_alert_times = np.asarray(query_times)
    obj._encoding_func = encode or (lambda alerts: FakeSliding(None, None).get_embeddings(alerts))
    return obj


def reference_windows(obj, times, window_len, ts, te, subsample):
    """The scan loop of the drop-each search, transcribed statement by statement."""
    n = len(times)
    stride = subsample if n / subsample >= 10 else 1
    t1i, t2i, out = -1, -1, []
    for ti in range(0, n, stride):
        t = times[ti]
        if t == 0.0 or t - window_len < times[0]:
            continue
        if ts <= t - window_len <= te or ts <= t <= te:
            continue
        if t1i < 0:
            a, b = obj._find_window_from_scratch(times, t, window_len, win_len_tol=obj.win_len_tol)
            if a is None or b is None:
                continue
        else:
            a, b = obj._find_window_from_scratch(times[t1i:ti + 1], t, window_len, win_len_tol=obj.win_len_tol)
            if a is None or b is None:
                continue
            a, b = a + t1i, b + t1i
            if (a, b) == (t1i, t2i):
                continue
        t1i, t2i = a, b
        if t2i - t1i < 2:
            continue
        out.append((t1i, t2i))
    return out


@pytest.mark.parametrize("seed", range(12))
def test_partition_scan_matches_the_loop(cf, capsys, seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 300))
    times = np.sort(rng.integers(1, 5 * n, n)).astype(float)  # repeats
    if seed % 3 == 0:
        times[: rng.integers(1, 4)] = 0.0  # leading zero times
    if seed % 4 == 1:
        times = np.concatenate([times, times[::-1]])  # not ascending after a point
    obj = finder(cf, {}, [1.0, 2.0], tol=[None, 0.3, 0.05][seed % 3], verbose=True)
    window_len = float(rng.uniform(1, 60))
    ts = float(rng.uniform(0, 5 * n))
    te = ts + float(rng.uniform(0, 30))
    sub = int(rng.integers(1, 5))
    capsys.readouterr()
    ref = reference_windows(obj, times, window_len, ts, te, sub)
    notice = capsys.readouterr().out  # the window finder's notice: at the first refusal only
    stride = sub if len(times) / sub >= 10 else 1
    got = search_kernels.scan_partition(times, window_len, ts, te, stride, obj.win_len_tol)
    assert got["stop"] == 0
    assert list(zip(got["starts"].tolist(), got["ends"].tolist())) == ref
    if got["first_refusal"] < 0:
        assert notice == ""
    else:
        assert notice.endswith("ending at %d.. continuing (will not show repeated warnings).\n"
                               % int(got["first_refusal_time"]))


def _pairs(result, key="dropped_alert_0"):
    return sorted((e[2], e[3]) for e in result[key]["scores"])


STEP10 = list(range(10, 210, 10))  # 20 times, ten apart
FAR = [1000, 1010, 1020, 1030]  # a query span far from the database


@pytest.mark.parametrize("db_times, query, end, length, sub, adapt, expected", [
    # every position from 40 on ends its own window; stride 2 once the partition holds 20 rows
    (STEP10, FAR, 1030, 30, 1, True, [(t - 30, t) for t in range(40, 210, 10)]),
    (STEP10, FAR, 1030, 30, 2, True, [(t - 30, t) for t in range(50, 210, 20)]),
    (STEP10[:19], FAR, 1030, 30, 2, True, [(t - 30, t) for t in range(40, 200, 10)]),
    # repeated times lead to the same window: scored once
    ([10, 20, 30, 40, 40, 40, 50], FAR, 1030, 30, 1, True, [(10, 40), (20, 50)]),
    # windows starting or ending inside the query span [100, 130] are passed over
    (STEP10, [100, 110, 120, 130], 130, 30, 1, True,
     [(t - 30, t) for t in range(40, 100, 10)] + [(t - 30, t) for t in range(170, 210, 10)]),
    # requested length kept (100 s): windows enclosing the query span are scored
    (STEP10, [100, 110, 120, 130], 130, 100, 1, False, [(t - 100, t) for t in range(110, 210, 10)
                                                         if not (100 <= t - 100 <= 130 or 100 <= t <= 130)]),
    # a database time 0.0 never ends a window
    ([-40, -30, -20, -10, 0, 10, 20, 30], FAR, 1030, 30, 1, True, [(-40, -10), (-20, 10), (-10, 20), (0, 30)]),
    # windows of two rows are not scored but stay current for the next stretch look-up
    ([10, 40, 70, 100, 101, 102, 103], FAR, 1030, 30, 1, True, [(70, 101), (70, 102), (70, 103)]),
    # look-ups off the length tolerance keep the current window
    ([10, 20, 30, 60, 70, 80, 90], FAR, 1030, 30, 1, True, [(60, 90)]),
])
def test_drop_each_scan_rules(cf, db_times, query, end, length, sub, adapt, expected):
    obj = finder(cf, {"p": db_times}, query)
    got = obj.search_drop_each(end, length, subsample_search=sub, adapt_window_len=adapt)
    assert got["all_window_alerts"] == ["q%d" % i for i in range(len(query))]
    times = np.asarray(db_times, dtype=float)
    span = (query[0], query[-1])
    ref = reference_windows(obj, times, query[-1] - query[0] if adapt else length, *span, sub)
    assert sorted((times[a], times[b]) for a, b in ref) == sorted(expected)
    for i in range(len(query)):
        assert _pairs(got, "dropped_alert_%d" % i) == sorted(expected)
