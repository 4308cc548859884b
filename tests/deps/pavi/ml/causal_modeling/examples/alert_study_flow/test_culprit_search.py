"""The two searches of the alert search-and-rank object and its cache reader, on small hand-made
databases (no TensorFlow here: the module is loaded with stand-in embedders, as in
test_culprit_finder.py). The partition scan of the C++ core is checked against a plain
transcription of the scan loop on random time arrays."""

import importlib.util
import io
import json
import os
import pickle
import re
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


def test_drop_each_distances_and_ties(cf):
    """Each entry's distance is the MMD of its drop query against its window; equal distances
    keep the scan order (partition order, then position)."""
    obj = finder(cf, {"p": STEP10, "r": STEP10[:12]}, FAR)
    got = obj.search_drop_each(1030, 30)
    window = obj.alerts_for_query
    for i in range(4):
        query = obj._encoding_func(window[:i] + window[i + 1:])[0]
        for d, key, t1, t2 in got["dropped_alert_%d" % i]["scores"]:
            rows = obj.emb_db[key][STEP10.index(t1):STEP10.index(t2) + 1]
            assert d == pytest.approx(obj._mmd_v2([query], [rows], [0.1, 0.5])[0, 0], rel=1e-12)
        d = [e[0] for e in got["dropped_alert_%d" % i]["scores"]]
        assert d == sorted(d) and len(d) == 17 + 9
    flat = finder(cf, {"p": STEP10, "r": STEP10[:12]}, FAR,
                  rows={"p": np.ones((20, WIDTH)), "r": np.ones((12, WIDTH))})
    scores = flat.search_drop_each(1030, 30)["dropped_alert_1"]["scores"]
    assert [(e[1], e[2]) for e in scores] == [("p", t - 30) for t in range(40, 210, 10)] + [
        ("r", t - 30) for t in range(40, 130, 10)]


def _bad_encoder(alerts):
    if alerts[0]["id"] == "q1":  # the drop of the oldest alert
        raise ValueError("cannot encode")
    return FakeSliding(None, None).get_embeddings(alerts)


@pytest.mark.parametrize("query, kwargs, attrs, lines, outcome", [
    ([1000, 1010, 1020], {"window_len": 20}, {},
     ["WARN: Insufficient number of alerts found within the requested window (2)"], {}),
    (FAR, {"window_len": 100}, {}, [], {}),  # adapted query off the tolerance
    (FAR, {"window_len": 100, "adapt_window_len": False}, {}, [], "scored"),
    (FAR, {"alert_hit_list": []}, {},
     ["WARNING: none of the window alerts are hits...BAILING OUT as per option."], "ids only"),
    (FAR, {"alert_hit_list": {"q2"}}, {}, [], "scored"),
    (FAR, {}, {"_encoding_func": _bad_encoder},
     ["cannot encode", "ERROR: Query window size insufficient (< 2 vectors). Ignoring this drop."], "first ignored"),
    (FAR, {}, {"_encoding_func": lambda alerts: (np.zeros((1, WIDTH)), None, None)},
     ["ERROR: Query window size insufficient (< 2 vectors). Ignoring this drop."] * 4
     + ["WARN: No queries found for this task - nothing to do!"], {}),
    (FAR, {}, {"_encoding_func": lambda alerts: (np.zeros((3, WIDTH + 1)), None, None)}, [],
     RuntimeError("ERROR: Query vs. DB encoding dimensions (4 vs. 3) differ! (wrong cache?)")),
    (FAR, {}, {"mmd_distance_routine": None}, [], RuntimeError("ERROR: Unknown mmd_distance_routine")),
    (FAR, {}, {"emb_db": {}}, [], RuntimeError("ERROR: the embedding database holds no partition")),
    (FAR, {"subsample_search": 0}, {}, [], ValueError("subsample_search must be a positive integer")),
    (FAR, {"subsample_search": 1.5}, {}, [], ValueError("subsample_search must be a positive integer")),
    (FAR, {"subsample_search": True}, {}, [], ValueError("subsample_search must be a positive integer")),
    ([1010, 1000, 1020, 1030], {}, {}, [], RuntimeError("ERROR: Alert ordering seems off. time1=1000.000000")),
])
def test_drop_each_outcomes(cf, capsys, query, kwargs, attrs, lines, outcome):
    obj = finder(cf, {"p": STEP10}, query)
    for name, value in attrs.items():
        setattr(obj, name, value)
    kwargs = {"window_len": 30, **kwargs}
    if isinstance(outcome, Exception):
        with pytest.raises(type(outcome), match=re.escape(str(outcome))):
            obj.search_drop_each(query[-1], **kwargs)
        return
    got = obj.search_drop_each(query[-1], **kwargs)
    assert capsys.readouterr().out.splitlines() == lines  # verbose off: only the lines printed always
    ids = ["q%d" % i for i in range(len(query))]
    if outcome == {}:
        assert got == {}
    elif outcome == "ids only":
        assert got == {"all_window_alerts": ids}
    else:
        assert list(got) == ["all_window_alerts"] + ["dropped_alert_%d" % i for i in range(4)]
        for i in range(4):
            record = got["dropped_alert_%d" % i]
            assert list(record) == ["id", "query_embedding", "query_info", "query_timeids", "scores"]
            assert record["id"] == ids[i]
            ignored = outcome == "first ignored" and i == 0
            assert (record["query_embedding"] is None) == ignored and (record["scores"] == []) == ignored


def test_drop_each_verbose_lines(cf, capsys):
    obj = finder(cf, {"p": [10, 20, 30, 60, 70, 80, 90] + list(range(100, 260, 10))}, FAR, verbose=True)
    obj.search_drop_each(1030, 30, subsample_search=2)
    out = capsys.readouterr().out
    assert out.startswith("INFO: Adjusting window_len to 30.0 (0.01 hrs), to match query length found, per user "
                          "option.\nWARN: running search with subsampling factor 2\n"
                          "INFO: Generating embedded queries for all drops...\n"
                          "INFO: removing alert 1 (index 0) of total 4 from query\n"
                          "INFO: Query created with size (3, 3)\n")
    # 23 rows, stride 2: 12 visits, progress every visit; the notice at its place in the scan (t = 70).
    progress = "".join("\r%d%%" % int(100 * c / 12) for c in range(12))
    assert ("INFO: Searching\nDEBUG: Searching partition p ...\n" + progress[:progress.index("\r25%")]
            + "INFO: failed to find window within tolerance of 30.0% ending at 70.. continuing (will not show "
              "repeated warnings).\n" + progress[progress.index("\r25%"):] + "\nINFO: Done.\n") in out
    assert out.count("failed to find window") == 1


@pytest.mark.parametrize("query, end, length, drop, kwargs, outcome", [
    ([1000, 1010], 1010, 10, None, {}, "WARN: Insufficient number of alerts found within the requested window (1)"),
    ([1000, 1010, 1020], 1020, 20, 0, {}, "WARN: Insufficient number of alerts found within the requested window (2)"),
    ([1000, 1010, 1020], 1020, 20, None, {}, "ranked"),
    (FAR, 1030, 30, 3, {}, "ranked"),
    (FAR, 1030, 30, 4, {}, ValueError),
    (FAR, 1030, 30, -1, {}, ValueError),
    (FAR, 1030, 100, None, {"adapt_window_len": False}, "empty"),  # 30 s found for 100 s asked
    (FAR, 1030, 100, None, {}, "ranked"),  # adapted: any length
    (FAR, 5000, 100, None, {}, "empty"),  # both ends at the newest alert
    (FAR, 1030, 30, 1, {"alert_hit_list": []},
     "WARNING: none of the window alerts are hits...BAILING OUT as per option."),
    (FAR, 1030, 30, 1, {"topk": 5}, "top5"),
    (FAR, 1030, 30, 1, {"topk": 500}, "ranked"),
])
def test_search_outcomes(cf, capsys, query, end, length, drop, kwargs, outcome):
    obj = finder(cf, {"p": STEP10}, query)
    if outcome is ValueError:
        with pytest.raises(ValueError):
            obj.search(end, length, drop, **kwargs)
        return
    ranking, info = obj.search(end, length, drop, **kwargs)
    out = capsys.readouterr().out
    if isinstance(outcome, str) and outcome.startswith("WARN"):
        assert out == outcome + "\n" and ranking == []
        assert info == ({} if "Insufficient" in outcome else {"all_window_alerts": ["q%d" % i for i in range(4)]})
        return
    assert out == ""
    if outcome == "empty":
        assert (ranking, info) == ([], {})
        return
    assert info["all_window_alerts"] == ["q%d" % i for i in range(len(query))]
    assert info["dropped_alert"] == (None if drop is None else "q%d" % drop)
    d = [e[0] for e in ranking]
    assert d == sorted(d) and len(d) == (5 if outcome == "top5" else 20 - (query[-1] - query[0]) // 10)
    if drop is not None and outcome == "ranked":
        # the single-query search with a drop ranks as the drop-each search does for that alert
        assert ranking == obj.search_drop_each(end, length)["dropped_alert_%d" % drop]["scores"]


def test_search_refusals(cf, capsys):
    obj = finder(cf, {"p": STEP10}, FAR, encode=lambda alerts: (np.zeros((1, WIDTH)), None, None))
    assert obj.search(1030, 30, 0) == ([], {"all_window_alerts": ["q0", "q1", "q2", "q3"], "dropped_alert": "q0"})
    assert capsys.readouterr().out == "ERROR: Query window size insufficient (< 2 vectors). No search performed.\n"
    obj = finder(cf, {"p": STEP10}, FAR)
    obj.mmd_distance_routine = None
    with pytest.raises(RuntimeError, match="ERROR: unknown mmd routine"):
        obj.search(1030, 30, None)
    obj = finder(cf, {"p": [10, 20]}, FAR)  # no window qualifies: the routine is never asked
    obj.mmd_distance_routine = None
    assert obj.search(1030, 30, None)[0] == []


# ---------------------------------------------------------------------- one-hot database
OH_STEPS = 3


def _one_hot_route(alerts):
    """The one-hot route's triple: one row per window of OH_STEPS consecutive alerts (the vector
    of its first alert), with the ids and the times of every window position (rows x OH_STEPS)."""
    idx = np.arange(max(len(alerts) - OH_STEPS + 1, 0))[:, None] + np.arange(OH_STEPS)
    rows = np.array([_vector(alerts[i]["id"]) for i in idx[:, 0]]).reshape(len(idx), WIDTH)
    ids = np.array([a["id"] for a in alerts])[idx]
    times = np.array([a["updateTime"]["epoch_time"] for a in alerts], dtype=float)[idx]
    return rows, ids, times


def one_hot_finder(cf, query_times, db_times):
    obj = finder(cf, {}, query_times, encode=_one_hot_route)
    db_alerts = [{"id": "d%d" % i, "updateTime": {"epoch_time": t}} for i, t in enumerate(db_times)]
    obj.alerts_for_db = obj._filter_stack_embed_alerts(None, db_alerts)
    obj.info_db = obj.timeids_db = None
    return obj


ONE_HOT_DB = [1000 + 10 * i + (i % 3) for i in range(40)]
ONE_HOT_QUERY = [2000, 2010, 2020, 2030, 2040]


@pytest.mark.parametrize("source", ["built", "cache file"])
def test_one_hot_database_places_each_window_at_its_last_time(cf, tmp_path, source):
    """Windows carrying the time of every position are searched at their last time: the same
    ranking as a database holding that time alone, scanned by the plain loop."""
    obj = one_hot_finder(cf, ONE_HOT_QUERY, ONE_HOT_DB)
    (key,) = obj.emb_db
    assert obj.db_time_array[key].shape == (len(ONE_HOT_DB) - OH_STEPS + 1, OH_STEPS)  # stored as encoded
    if source == "cache file":
        obj._dump_emb_db(str(tmp_path / "db.pkl"))
        obj = one_hot_finder(cf, ONE_HOT_QUERY, ONE_HOT_DB[:OH_STEPS])
        obj._load_emb_db_fom_cache_file(str(tmp_path / "db.pkl"))
        assert obj.db_time_array[key].ndim == 2
    last = np.asarray(obj.db_time_array[key])[:, -1]
    twin = finder(cf, {key: last}, ONE_HOT_QUERY, rows={key: obj.emb_db[key]}, encode=_one_hot_route)

    got, ref = obj.search_drop_each(2040, 40), twin.search_drop_each(2040, 40)
    expected = reference_windows(twin, last.astype(float), 40, 2000, 2040, 1)
    assert len(expected) > 10
    assert list(got) == list(ref) == ["all_window_alerts"] + ["dropped_alert_%d" % i for i in range(5)]
    for i in range(5):
        record = got["dropped_alert_%d" % i]
        assert record["scores"] == ref["dropped_alert_%d" % i]["scores"]
        assert sorted((e[2], e[3]) for e in record["scores"]) == sorted((last[a], last[b]) for a, b in expected)
        assert record["query_timeids"].shape == (2, OH_STEPS)  # the query keeps the route's time ids
    ranking, info = obj.search(2040, 40, 1)
    assert ranking == got["dropped_alert_1"]["scores"] and info["dropped_alert"] == "q1"


# ---------------------------------------------------------------------- cache file and argument filter
class _RunsCode:
    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return (os.system, ("touch " + self.marker,))


PCA_FIT = PCA(n_components=2).fit(np.random.default_rng(0).normal(size=(10, 3)))


@pytest.mark.parametrize("content, expected, error", [
    ({"emb_db": {"k": np.ones((2, 2))}, "pca": None, "db_alertid_array": {"k": np.array(["a", "b"])},
      "db_time_array": {"k": np.array([1, 2])}, "alerts_for_db": {"k": []}, "info_db": None, "timeids_db": None,
      "pca_dim": None}, {"pca": None, "pca_dim": None, "alerts_for_db": {"k": []}}, None),
    ({"emb_db": {}, "db_alertid_array": {}, "db_time_array": {}, "pca": PCA_FIT, "pca_dim": 2, "extra": 1},
     {"pca_dim": 2, "alerts_for_db": "constructor copy", "info_db": None}, None),
    ({"emb_db": {}, "db_alertid_array": {}, "db_time_array": {}, "info_db": 5}, {"pca": None, "pca_dim": 7,
                                                                                 "info_db": 5}, None),
    ({"emb_db": {}, "db_time_array": {}}, None, AssertionError),
    ({"db_alertid_array": {}, "db_time_array": {}}, None, AssertionError),
    ({"emb_db": {}, "db_alertid_array": {}, "db_time_array": {}, "pca": PCA_FIT}, "set up to pca", KeyError),
    ({"emb_db": {}, "db_alertid_array": {}, "db_time_array": {}, "foreign": "RUNS"}, None, pickle.UnpicklingError),
])
def test_cache_loading(cf, tmp_path, capsys, content, expected, error):
    marker = tmp_path / "ran"
    if content.get("foreign") == "RUNS":
        content = dict(content, foreign=_RunsCode(str(marker)))
    fn = tmp_path / "db.pkl"
    fn.write_bytes(pickle.dumps(content))
    obj = finder(cf, {}, FAR, verbose=True)
    obj.emb_db, obj.db_time_array, obj.db_alertid_array = None, [], []
    obj.pca_dim, obj.alerts_for_db, obj.info_db, obj.timeids_db = 7, "constructor copy", None, None
    if error is not None:
        with pytest.raises(error):
            obj._load_emb_db_fom_cache_file(str(fn))
        assert not marker.exists() and capsys.readouterr().out == ""
        if expected == "set up to pca":
            assert obj.emb_db == {} and isinstance(obj.pca, PCA) and obj.pca_dim == 7
        else:
            assert obj.emb_db is None and obj.db_time_array == [] and obj.pca is None
        return
    obj._load_emb_db_fom_cache_file(str(fn))
    assert capsys.readouterr().out == "INFO: Loaded database cache from %s\n" % fn
    for name in ("emb_db", "db_alertid_array", "db_time_array"):
        assert getattr(obj, name) is not None
    for name, value in expected.items():
        if name == "pca_dim" and "pca" in content and content["pca"] is not None:
            np.testing.assert_allclose(obj.pca.components_, PCA_FIT.components_)
        assert getattr(obj, name) == value


def _positional(a, b, /, c, *args, d=1, **kw):
    return a


class _Built:
    def __init__(self, y, x=0, *, z=1):
        pass


@pytest.mark.parametrize("given, target, expected", [
    ({"c": 1, "a": 2, "d": 3, "kw": 4, "args": 5}, _positional, {"c": 1}),  # keyword-only, catch-alls dropped
    ({"x": 1, "y": 2, "z": 3, "origin_info": 4}, _Built, {"y": 2, "x": 1}),  # parameter order, self left out
    ({}, _Built, {}),
    ({"x": 1}, lambda: None, {}),
])
def test_filter_argdict(cf, given, target, expected):
    got = cf.CulpritFinder._filter_argdict(given, target)
    assert got == expected and list(got) == list(expected) and got is not given
    value = [1]
    assert cf.CulpritFinder._filter_argdict({"y": value}, _Built)["y"] is value


@pytest.mark.parametrize("pca_dim", [None, 2])
def test_loaded_cache_ranks_as_its_database(cf, tmp_path, pca_dim):
    alerts = [{"id": "q%d" % i, "datacenter": "dc1" if i % 3 else "dc2",
               "updateTime": {"epoch_time": 1000 + 60 * i + (i % 4) * 7}} for i in range(60)]
    path = tmp_path / "alerts.json"
    path.write_text(json.dumps(alerts))
    config = {"modelfn": "m", "seq_length": 3, "origin_info": "x"}
    kw = dict(verbose=False, query_constraints="datacenter:dc1", pca_dim=pca_dim)
    built = cf.CulpritFinder(config, str(path), staggered_filters="datacenter:dc1,datacenter:dc2",
                             emb_database_output_cache_file=str(tmp_path / "db.pkl"), **kw)
    loaded = cf.CulpritFinder(config, str(path), emb_database_input_cache_file=str(tmp_path / "db.pkl"), **kw)
    assert loaded.pca_dim == pca_dim and (loaded.pca is None) == (pca_dim is None)
    ours, theirs = built.search_drop_each(1000 + 60 * 40, 600), loaded.search_drop_each(1000 + 60 * 40, 600)
    assert list(ours) == list(theirs) and len(ours) > 4
    for key in ours:
        if key.startswith("dropped_alert"):
            assert ours[key]["scores"] and ours[key]["scores"] == theirs[key]["scores"]
