"""The alert search-and-rank object with stand-in embedders (no TensorFlow in this process):
query constraints, the window finder, the database build and its cache file, the command line's
options. The real embedders and the command line end to end run in a child interpreter."""

import importlib.util
import json
import pickle
import sys
import types
import warnings
from pathlib import Path

import numpy as np
import pytest
from sklearn.decomposition import PCA

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples import alert_study_flow

import optional_stacks

MODULE = Path(alert_study_flow.__file__).with_name("culprit_finder.py")
WIDTH = 6


class FakeSliding:
    """One row per alert: a fixed vector drawn from the alert's id; ids and times as info."""

    def __init__(self, modelfn, num_layers, cell_size, seq_length, l2_weight, fea_dim, fea_descr, dicts_fn,
                 time_resolution, timefield="createTime", timeparsestr="%Y-%m-%dT%H:%M:%SZ", verbose=True,
                 encoder_version="v2"):
        self.kwargs = dict(modelfn=modelfn, seq_length=seq_length, verbose=verbose)

    @staticmethod
    def _rows(alerts):
        return np.array([np.random.default_rng(int(a["id"][1:])).normal(size=WIDTH) for a in alerts])

    def get_embeddings(self, alerts):
        return (self._rows(alerts), np.array([a["id"] for a in alerts]),
                [a["updateTime"]["epoch_time"] + 0.7 for a in alerts])

    def get_oh_encodings(self, alerts):
        return np.eye(4)[[int(a["id"][1:]) % 4 for a in alerts]], np.array([a["id"] for a in alerts]), \
            [a["updateTime"]["epoch_time"] for a in alerts]


class FakePointwise:
    def __init__(self, modelfn, layer_sizes, dropout_prob, l2_weight, dicts_fn, fea_descr, verbose=True,
                 timefield="updateTime", encoder_version="v4"):
        self.timefield = timefield

    def get_embeddings(self, alerts):
        return FakeSliding._rows(alerts)[:, :3], np.array([(a["id"], a[self.timefield]) for a in alerts],
                                                           dtype=object), list(range(len(alerts)))


@pytest.fixture(scope="module")
def cf():
    """The module loaded under a private name with the stand-in embedders as its siblings."""
    saved = {name: sys.modules.get(name) for name in ("sliding_embedder", "pointwise_embedder")}
    sys.modules["sliding_embedder"] = types.SimpleNamespace(SlidingEmbedder=FakeSliding)
    sys.modules["pointwise_embedder"] = types.SimpleNamespace(PointwiseEmbedder=FakePointwise)
    path_before, filters_before = list(sys.path), list(warnings.filters)
    try:
        spec = importlib.util.spec_from_file_location("_culprit_finder_under_test", MODULE)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        for name, mod in saved.items():
            if mod is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = mod
    # Loading leaves the search path and the process's warning filters alone.
    assert sys.path == path_before and warnings.filters == filters_before
    return module


CONFIG = {"modelfn": "m", "num_layers": 1, "cell_size": 2, "seq_length": 3, "l2_weight": 0.0, "fea_dim": 2,
          "fea_descr": [], "dicts_fn": "d", "time_resolution": 60, "origin_info": "dropped"}
STATIC = {"modelfn": "s", "layer_sizes": [4, 2, 4], "dropout_prob": None, "l2_weight": 0, "dicts_fn": "d",
          "fea_descr": [], "bogus": 1}


def alerts_file(tmp_path, n_dc1=5, n_dc2=4, name="alerts.json"):
    """Alerts of two data centres, out of time order, two sharing a time."""
    alerts = []
    for i in range(n_dc1 + n_dc2):
        dc = "dc1-fra" if i < n_dc1 else "dc2-ams"
        alerts.append({"id": "a%d" % i, "datacenter": dc, "severity": "major" if i % 2 else "minor",
                       "updateTime": {"epoch_time": 1000 + 60 * ((i * 7) % (n_dc1 + n_dc2))}})
    alerts[-1]["updateTime"]["epoch_time"] = alerts[0]["updateTime"]["epoch_time"]
    path = tmp_path / name
    path.write_text(json.dumps(alerts))
    return str(path), alerts


def build(cf, path, **kw):
    return cf.CulpritFinder(CONFIG, path, verbose=kw.pop("verbose", False), **kw)


@pytest.mark.parametrize("constraints, expected_ids, error", [
    (None, None, None),
    (" datacenter : dc2 ", ["a5", "a6", "a7", "a8"], None),
    ("datacenter:dc, severity:minor", ["a0", "a2", "a4", "a6", "a8"], None),
    ("datacenter:dc1,datacenter:dc2", ["a5", "a6", "a7", "a8"], None),  # the later token wins
    ("datacenter:", None, AssertionError),
    (" :dc1", None, AssertionError),
    ("datacenter:dc1,", None, ValueError),  # empty token
    ("datacenter:dc1:fra", None, ValueError),  # a value cannot hold a colon
    ("datacenter:zz", None, ValueError),  # no alert left
])
def test_query_constraints(cf, tmp_path, constraints, expected_ids, error):
    path, alerts = alerts_file(tmp_path)
    if error is not None:
        with pytest.raises(error):
            build(cf, path, query_constraints=constraints)
        return
    obj = build(cf, path, query_constraints=constraints)
    times = [a["updateTime"]["epoch_time"] for a in alerts]
    order = np.argsort(times, kind="stable")  # equal times keep file order
    ref = [alerts[i]["id"] for i in order]
    if expected_ids is not None:
        ref = [i for i in ref if i in expected_ids]
    assert [a["id"] for a in obj.alerts_for_query] == ref
    np.testing.assert_array_equal(obj.sorted_query_alert_times,
                                  [a["updateTime"]["epoch_time"] for a in obj.alerts_for_query])
    # Re-selection starts from the master copy; the copies share no records.
    obj._setup_query_constraints(None)
    assert len(obj.alerts_for_query) == len(alerts)
    obj.alerts_for_query[0]["id"] = "changed"
    assert all(a["id"] != "changed" for a in obj.alerts_mastercopy)


def test_query_lines_and_loader(cf, tmp_path, capsys):
    path, _ = alerts_file(tmp_path)
    build(cf, path, verbose=True, query_constraints="datacenter:dc2")
    out = capsys.readouterr().out
    assert "INFO: Loaded 9 alerts from %s\n" % path in out
    assert "INFO: User-supplied Query constraints: datacenter:dc2\n" in out
    assert cf.CulpritFinder._load_alerts(path) and capsys.readouterr().out == ""


@pytest.mark.parametrize("times, end, length, tol, expected, line", [
    ([100, 200, 300, 400], 400, 300, 0.3, (0, 3), False),
    ([100, 350, 400], 400, 100, 0.3, (None, None), True),
    ([100, 350, 400], 400, 100, None, (1, 2), False),
    ([100, 200, 250], 250, 100, 0.5, (0, 2), False),  # start tie: position 0; length 1.5 on the band's edge
    ([100, 200], 150, 50, 0.3, (None, None), False),  # both lookups tie and take position 0
    ([100, 200, 300], 1000, 100, 0.3, (None, None), False),
    ([0, -5, 10, 20], 20, 10, None, (2, 3), False),  # a non-positive time skips the order check
    ([5, 5, 5, 6, 9], 9, 4, 0.3, (0, 4), False),  # repeated times: the lowest position
])
def test_window_finder(cf, tmp_path, capsys, times, end, length, tol, expected, line):
    obj = build(cf, alerts_file(tmp_path)[0], verbose=True)
    capsys.readouterr()
    obj.has_shown_warn = False
    assert obj._find_window_from_scratch(np.array(times, dtype=float), end, length, tol) == expected
    assert obj._find_window_from_scratch(np.array(times, dtype=float), end, length, tol) == expected
    out = capsys.readouterr().out
    if line:  # once per search, however many refusals
        assert out == ("INFO: failed to find window within tolerance of 30.0% ending at 400.. continuing "
                       "(will not show repeated warnings).\n")
    else:
        assert out == ""


def test_window_finder_refusals(cf, tmp_path, capsys):
    obj = build(cf, alerts_file(tmp_path)[0])
    with pytest.raises(RuntimeError, match=r"time1=100\.000000 time0=200\.000000"):
        obj._find_window_from_scratch(np.array([200.0, 100.0, 300.0]), 300, 100)
    with pytest.raises(AssertionError):
        obj._find_window_from_scratch(np.array([1.0]), 1, 1)
    assert capsys.readouterr().out == "you got a problem\n"
    with pytest.raises(AssertionError):
        obj._find_window_from_scratch([1.0, 2.0], 2, 1)


def test_mmd_v2_sums_over_alphas_and_ranking_is_stable(cf):
    rng = np.random.default_rng(2)
    x = [rng.normal(size=(n, 3)) for n in (2, 4, 3)]
    y = [rng.normal(size=(5, 3))]
    d = cf.CulpritFinder._mmd_v2(x, y, [0.1, 0.5])
    assert d.shape == (3, 1)
    np.testing.assert_allclose(d, cf.mmd.rbf_mmd(x, y, [0.1])[0] + cf.mmd.rbf_mmd(x, y, [0.5])[0], atol=1e-14)
    for bad in [(tuple(x), y), ([], y), ([np.ones(3)], y)]:
        with pytest.raises(AssertionError):
            cf.CulpritFinder._mmd_v2(*bad, [0.1])
    entries = [(0.4, "a", 1, 2), (0.1, "b", 3, 4), (0.4, "c", 5, 6)]
    assert [e[1] for e in sorted(entries, key=lambda e: e[0])] == ["b", "a", "c"]


ALL = str({"__ALL__": None})
DC1, DC2 = str({"datacenter": "dc1"}), str({"datacenter": "dc2"})


@pytest.mark.parametrize("n_dc1, n_dc2, filters, pca_dim, keys, error", [
    (5, 4, None, None, [ALL], None),
    (5, 4, "datacenter:dc1, datacenter:dc2", None, [DC1], None),  # 4 alerts: skipped
    (5, 5, "datacenter:dc1,datacenter:dc2", WIDTH - 1, [DC1, DC2], None),  # one projection for both
    (5, 4, "datacenter:dc1,datacenter:dc1", None, [DC1], None),  # the same filter twice: encoded once
    (2, 0, None, None, [], None),
    (5, 4, None, 0, None, AssertionError),
    (5, 4, None, WIDTH, None, AssertionError),
    (3, 0, None, 2, None, ValueError),  # every partition skipped: nothing to take a width from
    (5, 4, "", None, None, ValueError),
])
def test_database_build_and_cache(cf, tmp_path, n_dc1, n_dc2, filters, pca_dim, keys, error):
    path, alerts = alerts_file(tmp_path, n_dc1, n_dc2)
    cache = tmp_path / "db.pkl"
    if error is not None:
        with pytest.raises(error):
            build(cf, path, staggered_filters=filters, pca_dim=pca_dim, emb_database_output_cache_file=str(cache))
        assert not cache.exists()
        return
    obj = build(cf, path, staggered_filters=filters, pca_dim=pca_dim, emb_database_output_cache_file=str(cache))
    assert list(obj.emb_db) == keys == list(obj.db_time_array) == list(obj.db_alertid_array) == list(obj.alerts_for_db)
    by_id = {a["id"]: a for a in alerts}
    raw = {k: FakeSliding._rows(obj.alerts_for_db[k]) for k in keys}
    if pca_dim:
        ref = PCA(n_components=WIDTH).fit(np.vstack(list(raw.values())))
        # Fitted on both partitions together, the same projection for each, up to the sign of a component.
        for k in keys:
            proj = ref.transform(raw[k])[:, :pca_dim]
            np.testing.assert_allclose(np.abs(obj.emb_db[k]), np.abs(proj), atol=1e-8)
        q, _, _ = obj._get_embeddings(obj.alerts_for_db[keys[0]])
        np.testing.assert_allclose(q, obj.emb_db[keys[0]], atol=1e-12)
    else:
        for k in keys:
            np.testing.assert_array_equal(obj.emb_db[k], raw[k])
    for k in keys:
        assert obj.db_time_array[k].dtype.kind == "i"
        assert obj.db_time_array[k].tolist() == [by_id[i]["updateTime"]["epoch_time"] for i in obj.db_alertid_array[k]]
    with open(cache, "rb") as handle:
        stored = pickle.load(handle)
    assert list(stored) == ["emb_db", "pca", "db_alertid_array", "db_time_array", "alerts_for_db", "info_db",
                            "timeids_db", "pca_dim"]
    assert stored["pca_dim"] == pca_dim and (stored["pca"] is None) == (pca_dim is None)
    assert stored["info_db"] is None and stored["timeids_db"] is None
    assert stored["alerts_for_db"] == obj.alerts_for_db
    for name in ("emb_db", "db_time_array", "db_alertid_array"):
        assert list(stored[name]) == keys
        for k in keys:
            np.testing.assert_array_equal(stored[name][k], getattr(obj, name)[k])


@pytest.mark.parametrize("mode, static, pca_dim, route, error", [
    (None, None, None, "_get_embeddings", None),
    (1, STATIC, None, "_get_oh_encodings", None),
    (2, STATIC, None, "_get_static_embeddings", None),
    (None, STATIC, None, None, "unknown experimental mode None"),
    (7, None, None, None, "unknown experimental mode 7"),
    (1, None, 2, None, "pca_dim applies only"),
    (2, STATIC, 2, None, "pca_dim applies only"),
])
def test_operating_modes_build_their_database(cf, tmp_path, mode, static, pca_dim, route, error):
    path, alerts = alerts_file(tmp_path)
    kw = dict(experimental_operating_mode=mode, experimental_static_emb_config=static, pca_dim=pca_dim)
    if error:
        with pytest.raises(ValueError, match=error):
            build(cf, path, **kw)
        return
    obj = build(cf, path, **kw)
    assert obj._encoding_func.__name__ == route and obj.mmd_distance_routine == obj._mmd_v2
    assert (obj.static_embsrv is None) == (static is None)
    assert obj.embsrv.kwargs == {"modelfn": "m", "seq_length": 3, "verbose": False}
    (vectors,) = obj.emb_db.values()
    assert vectors.shape == (len(alerts), {None: WIDTH, 1: 4, 2: 3}[mode])
    if mode == 2:
        assert obj.static_embsrv.timefield == "updateTime"
        assert list(obj.db_time_array.values())[0].tolist() == list(range(len(alerts)))


def test_construction_refusals(cf, tmp_path):
    path, _ = alerts_file(tmp_path)
    with pytest.raises(ValueError, match="only one of the cache file options"):
        build(cf, path, emb_database_output_cache_file="a", emb_database_input_cache_file="b")
    with pytest.raises(AttributeError, match="_mmd_v1"):
        build(cf, path, mmd_lib_version="v1")
    one, _ = alerts_file(tmp_path, 1, 0, "one.json")
    with pytest.raises(AssertionError):
        build(cf, one)


@pytest.mark.parametrize("argv, expected", [
    (["-mmd_alphas", " 0.2 , 1.0 "], {"mmd_alphas": [0.2, 1.0], "verbose": True, "timefield": "updateTime",
                                      "pca_dim": None}),
    (["--mmd_alphas", "0.3", "-tfield", "createTime"], {"mmd_alphas": [0.3], "timefield": "createTime"}),
    ([], {"mmd_alphas": [0.1, 0.5]}),
    (["-pca_dim", "16", "-s"], {"pca_dim": 16, "verbose": False}),
    (["-mmd_alphas", "0.1,"], "argument -mmd_alphas/--mmd_alphas: '0.1,' is not a comma-separated list of numbers"),
    (["-pca_dim", "2.5"], "argument -pca_dim/--pca_dim: '2.5' is not a whole number"),
    (["-i", "gone.json"], "error: -i: input file not found: gone.json"),
    (["-config", "gone-config.json"], "error: -config: input file not found: gone-config.json"),
])
def test_command_line_options(cf, tmp_path, monkeypatch, capsys, argv, expected):
    config = tmp_path / "config.json"
    config.write_text(json.dumps(CONFIG))
    monkeypatch.chdir(tmp_path)
    (tmp_path / "al.json").write_text("[]")
    seen = []
    monkeypatch.setattr(cf, "CulpritFinder", lambda **kw: seen.append(kw))
    base = ["--inFile", "al.json", "-o", "out.pkl", "-config", str(config), "--filters", "datacenter:dc1"]
    if isinstance(expected, str):  # a usage error (2) or a missing file (1), before anything loads
        with pytest.raises(SystemExit) as exc:
            cf.main(base + argv)
        assert exc.value.code == (1 if "not found" in expected else 2)
        assert expected in capsys.readouterr().err
        assert seen == []
        return
    cf.main(base + argv)
    (kw,) = seen
    assert kw["embedding_mdl_config"] == CONFIG and kw["alertfn"] == "al.json"
    assert kw["emb_database_output_cache_file"] == "out.pkl" and kw["staggered_filters"] == "datacenter:dc1"
    assert {k: kw[k] for k in expected} == expected
    assert ("INFO: Completed." in capsys.readouterr().out) == kw["verbose"]
    with pytest.raises(SystemExit):
        cf.main(base[2:])  # "-i" missing


CACHE_CHILD = Path(__file__).with_name("_culprit_cache_child.py")


@pytest.fixture(scope="module")
def cache_runs(tmp_path_factory):
    import os
    import subprocess

    optional_stacks.require("incident", "tflearn")
    out = tmp_path_factory.mktemp("culprit_cache")
    src = str(Path(__file__).resolve().parents[7] / "src")
    env = dict(os.environ, PYTHONPATH=src + os.pathsep + os.environ.get("PYTHONPATH", ""), CUDA_VISIBLE_DEVICES="")
    env.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
    # The time limit only guards against a hang.
    proc = subprocess.run([sys.executable, str(CACHE_CHILD), str(out)], env=env, capture_output=True, text=True,
                          timeout=900)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads((out / "results.json").read_text())


@pytest.mark.slow
def test_cache_command_line_end_to_end(cache_runs):
    keys = ["emb_db", "pca", "db_alertid_array", "db_time_array", "alerts_for_db", "info_db", "timeids_db", "pca_dim"]
    parts = [str({"datacenter": "fra02"}), str({"datacenter": "ams03"})]
    for name, width in (("plain", None), ("pca", 2)):
        run = cache_runs[name]
        assert run["status"] == 0 and run["error"] is None, run
        assert run["out"].endswith("INFO: Completed.\n")
        assert run["keys"] == keys and run["partitions"] == parts and run["pca_dim"] == width
        assert run["alerts_per_partition"] == [7, 7] and run["time_kinds"] == ["i", "i"]
        assert all(s[0] >= 2 for s in run["shapes"])
        if width:
            assert [s[1] for s in run["shapes"]] == [width, width]
    assert cache_runs["plain"]["shapes"][0][1] > 2
    for name in ("bad_alphas", "bad_pca", "missing"):
        run = cache_runs[name]
        assert run["status"] not in (0, None) and "keys" not in run, run
        assert "INFO: Completed." not in run["out"]
    # Values of the wrong kind are usage errors, like a missing option.
    assert cache_runs["bad_alphas"]["status"] == cache_runs["bad_pca"]["status"] == 2
    assert cache_runs["bad_alphas"]["error"] is None and cache_runs["bad_pca"]["error"] is None
    assert cache_runs["missing"]["status"] == 2
    # One-hot route: rows of the window's first-step one-hot feed, width the description's total.
    assert cache_runs["one_hot"]["shapes"] == [[5, 3 + 3 + 2 + 2]] and cache_runs["one_hot"]["values"] == [0, 1]


@pytest.mark.slow
def test_incident_runner_end_to_end(cache_runs):
    """The incident runner as a program on files a user would have: two tasks searched, one whose
    data centre has no alerts, one whose ground-truth hit is not in its window."""
    runs = cache_runs["triage"]
    run = runs["utc"]
    assert run["status"] == 0 and run["error"] is None, run["error"]
    assert list(run["files"]) == ["results_INC1_fra02.json", "results_INC2_ams03.json"]
    assert ("Exception=ERROR: no alerts left after filtering! Check constraints?\n"
            "INFO: No alerts found for incident INC1 within a 0 hrs window. Skipping this task.\n") in run["out"]
    assert "INFO: Problem finding alerts. Skipping this task...\n" in run["out"]
    for name, (incident, dc, parity) in {"results_INC1_fra02.json": ("INC1", "fra02", 0),
                                         "results_INC2_ams03.json": ("INC2", "ams03", 1)}.items():
        text = run["files"][name]
        result = json.loads(text)
        assert text == json.dumps(result, indent=5) and text.isascii()  # the writer's layout, no final newline
        assert list(result) == ["alert_scores", "incident_id", "alert_window_hours", "inc_before_hours",
                                "inc_after_hours", "time_of_incident", "datacenter", "cachefile", "configfn",
                                "alertfn"]
        assert (result["incident_id"], result["datacenter"], result["alert_window_hours"]) == (incident, dc, 0.1)
        assert result["configfn"] == "pkg/config.json" and result["cachefile"] == "triage.pkl"
        scores = result["alert_scores"]
        assert len(scores) >= 4 and all(int(a[1:]) % 2 == parity for a in scores)  # the task's data centre only
        assert all(0.0 <= s <= 1.0 for s in scores.values())
    assert "a145" in runs["utc"]["files"]["results_INC2_ams03.json"]  # its ground-truth hit is in the window
    # Outage starts are read the same way in every time zone.
    assert runs["new_york"]["status"] == 0 and runs["new_york"]["files"] == run["files"]
    assert {"search_drop_each", "compute_dropped_score"} <= set(runs["profiled"])
    assert runs["unknown"]["status"] == 1 and runs["unknown"]["error"] == (
        "RuntimeError: ERROR: Incident id  INC9 not found in incidents.xlsx.")
    assert list(runs["unknown"]["files"]) == ["results_INC1_fra02.json"]  # earlier tasks' files stay
    assert runs["v1"]["status"] == 1 and runs["v1"]["error"].startswith("NotImplementedError") and not runs["v1"]["files"]
    assert runs["round_trip"]["same"] and runs["round_trip"]["scored"] > 0


@pytest.mark.slow
def test_one_hot_database_is_searched_end_to_end(cache_runs):
    """A database of the one-hot route (time ids with one column per window position) is
    searched at each window's last grid time, directly and by the incident runner in mode 1."""
    oh = cache_runs["triage"]["one_hot"]
    assert oh["time_dims"] == [2, 2]
    assert oh["drops"] >= 4 and oh["scored"] > 0 and oh["at_last_times"]
    run = oh["run"]
    assert run["status"] == 0 and run["error"] is None, run["error"]
    assert "INFO: --> Will use one-hot encodings.\n" in run["out"] and "Alert ordering seems off" not in run["out"]
    assert list(run["files"]) == ["results_INC1_fra02.json", "results_INC2_ams03.json"]
    for text in run["files"].values():
        scores = json.loads(text)["alert_scores"]
        assert len(scores) >= 4 and all(0.0 <= s <= 1.0 for s in scores.values())
