"""The incident runner's functions and its set-up and task loop, with a stand-in search object in
this process (the real search object, which loads TensorFlow, runs end to end in the child of
test_culprit_finder.py). Text measures are checked against NLTK's own sentence_bleu."""

import calendar
import importlib.util
import json
import math
import os
import pickle
import sys
import time
import types
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from nltk.translate.bleu_score import sentence_bleu

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples import alert_study_flow

MODULE = Path(alert_study_flow.__file__).with_name("outage_triage.py")


class FakeFinder:
    """Records its construction; answers searches from `RESULTS` (data centre -> record)."""

    RESULTS = {}
    built = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.calls = []
        FakeFinder.built.append(self)

    def _setup_query_constraints(self, query_constraints):
        self.dc = query_constraints.split(":", 1)[1]
        field, value = query_constraints.split(":")  # a name with a colon fails as the real one does
        if self.dc not in self.RESULTS:
            raise ValueError("ERROR: no alerts left after filtering! Check constraints?")
        self.alerts_for_query = [{}] if self.dc == "single" else [{}, {}]

    def search_drop_each(self, time_of_interest, window_len, subsample_search=1, adapt_window_len=True,
                         alert_hit_list=None):
        self.calls.append((self.dc, time_of_interest, window_len, subsample_search, adapt_window_len, alert_hit_list))
        return self.RESULTS[self.dc]


@pytest.fixture(scope="module")
def ot():
    saved = sys.modules.get("culprit_finder")
    sys.modules["culprit_finder"] = types.SimpleNamespace(CulpritFinder=FakeFinder, EXP_ONE_HOT_ENCODINGS=1,
                                                          EXP_STATIC_EMBEDDINGS=2)
    filters = list(warnings.filters)
    try:
        spec = importlib.util.spec_from_file_location("_outage_triage_under_test", MODULE)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        # Loading switches every warning off (for the program's process).
        assert warnings.filters[0][0] == "ignore"
    finally:
        warnings.filters[:] = filters
        if saved is None:
            sys.modules.pop("culprit_finder", None)
        else:
            sys.modules["culprit_finder"] = saved
    return module


# ---------------------------------------------------------------------- task file and helpers
@pytest.mark.parametrize("text, expected", [
    ("INC1 xyz01\n\nINC2\txyz02  \n", [["INC1", "xyz01"], ["INC2", "xyz02"]]),
    ("", []),
    (" \t\n\n", []),
    ("#INC1 xyz01\nINC1 xyz01\nINC1 xyz01", [["#INC1", "xyz01"], ["INC1", "xyz01"], ["INC1", "xyz01"]]),
    ("A a\rB b\r\nC c", [["A", "a"], ["B", "b"], ["C", "c"]]),
    ("A a\n\nB\n", "ERROR: expecting 2 entries on line 3 of file {fn} (but found 1)"),
    ("A a b\n", "ERROR: expecting 2 entries on line 1 of file {fn} (but found 3)"),
])
def test_read_task_file(ot, tmp_path, capsys, text, expected):
    fn = tmp_path / "tasks.txt"
    fn.write_bytes(text.encode())
    if isinstance(expected, str):
        with pytest.raises(RuntimeError) as err:
            ot.read_task_file(str(fn))
        assert str(err.value) == expected.format(fn=fn)
        assert capsys.readouterr().out == ""
        return
    assert ot.read_task_file(str(fn)) == expected
    assert capsys.readouterr().out == "INFO: Read %d tasks from file %s\n" % (len(expected), fn)


def test_sub_select(ot):
    s = pd.Series(pd.to_datetime(["2020-01-01", None, "2020-01-02", None, "2020-01-03"]), index=[5, 6, 7, 8, 9])
    assert ot.sub_select("NaT", s) == [0, 2, 4]
    assert ot.sub_select("NaT", pd.Series([pd.NaT, pd.NaT])) == []
    assert ot.sub_select("NaT", pd.Series([float("nan"), "", "x"], dtype=object)) == [0, 1, 2]


@pytest.mark.parametrize("hosts, codes", [
    (["a.xyz01", "b.xyz01"], ["xyz01"]),  # one label, once
    (["h.abcde12x", "h.XYZ07"], ["cde12", "XYZ07"]),  # leftmost match; case kept
    (["h.ab1", "h.fra02a", "h.fra02b"], ["fra02", "fra02"]),  # two labels, same code twice
    (["host.", "plain"], []),  # empty label; no dot
])
def test_obtain_datacenter(ot, capsys, hosts, codes):
    table = pd.DataFrame({"hostnames": [["x"], hosts]})
    assert ot.obtain_datacenter(1, table, verbose=False) == codes
    assert capsys.readouterr().out == "%s\n" % hosts
    ot.obtain_datacenter(1, table, verbose=1)
    assert capsys.readouterr().out == "%s\n%s\n" % (hosts, codes)
    ot.obtain_datacenter(1, table, verbose="yes")  # equality with True, not truth
    assert capsys.readouterr().out == "%s\n" % hosts


@pytest.fixture
def zone():
    """Switches the process's time zone for one test."""
    before = os.environ.get("TZ")

    def switch(name):
        os.environ["TZ"] = name
        time.tzset()

    yield switch
    if before is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = before
    time.tzset()


@pytest.mark.parametrize("tz", ["UTC", "America/New_York", "Asia/Kolkata"])
def test_find_incident_indices_is_closed_and_zone_free(ot, zone, tz):
    zone(tz)
    starts = pd.Series(pd.to_datetime(["1970-01-01 05:00:00", "1970-01-01 06:00:00.7", "1970-01-01 09:00:00"], format="ISO8601"))
    # 05:00 lands on 0 s (five hours less), whatever the machine's zone; fractions are dropped.
    assert ot.find_incident_indices(starts, 0, 3600) == [0, 1]
    assert ot.find_incident_indices(starts, 1, 3599) == []
    assert ot.find_incident_indices(starts, 3600, 14400) == [1, 2]
    assert ot.find_incident_indices(starts, 5, 0) == []
    assert ot.find_incident_indices(starts.astype(object), 0, 3600) == [0, 1]  # per-value route
    assert ot.find_incident_indices(pd.Series([], dtype="datetime64[ns]"), 0, 1) == []
    with pytest.raises(ValueError):
        ot.find_incident_indices(pd.Series(pd.to_datetime(["1970-01-01", None])), 10 ** 9, 10 ** 9 + 1)



def _positions_in(values, lo, hi):
    """The positions whose outage start (calendar fields as UTC, whole seconds, less five hours)
    lies in [lo, hi], value by value."""
    secs = [calendar.timegm(pd.Timestamp(v).timetuple()) - 18000 for v in values]
    return [p for p, t in enumerate(secs) if lo <= t <= hi]


@pytest.mark.parametrize("change", ["iloc", "loc", "values", "sort", "object column"])
def test_find_incident_indices_reads_a_column_changed_in_place(ot, change):
    starts = pd.Series(pd.to_datetime(["1970-01-01 05:00:00", "1970-01-01 06:00:00", "1970-01-01 09:00:00"]),
                       index=[7, 8, 9])
    if change == "object column":
        starts = starts.astype(object)
    assert ot.find_incident_indices(starts, 0, 3600) == _positions_in(starts, 0, 3600) == [0, 1]
    later = pd.Timestamp("1970-01-01 12:00:00")
    if change in ("iloc", "object column"):
        starts.iloc[0] = later
    elif change == "loc":
        starts.loc[8] = later
    elif change == "values":
        starts[:] = pd.to_datetime(["1970-01-01 09:30:00", "1970-01-01 05:30:00", "1970-01-01 05:00:01"])
    else:
        starts.iloc[2] = pd.Timestamp("1970-01-01 04:00:00")
        starts.sort_values(inplace=True)
    for lo, hi in ((0, 3600), (-7200, 0), (3600, 30000)):
        assert ot.find_incident_indices(starts, lo, hi) == _positions_in(starts, lo, hi)
    assert ot.find_incident_indices(starts, 0, 3600) != [0, 1]


# ---------------------------------------------------------------------- text measures
@pytest.mark.parametrize("hosts, tokens", [
    (["xyz07"], ["xyz", "07"]),
    (["abcdef12x"], ["def", "12"]),
    (["xyz12uvw34"], ["xyz", "12"]),
    (["rk42"], ["rk", "42"]),
    (["ab", "db", "storage", "a1b2c"], []),
    (["db.xyz07.storage", ".rk42..XYZ99"], ["xyz", "07", "rk", "42", "XYZ", "99"]),
])
def test_listify_hostname(ot, hosts, tokens):
    assert ot.listify_hostname(1, [[], hosts]) == tokens


DESCS = ["Disks failing!", "Disk failing on node", "disk full now", "Disk failing on node", "node7 disk-1 gone"]
HOSTS = [["db.xyz07.storage"], [], [], [], ["XYZ07"]]


@pytest.mark.parametrize("refs, cand, hosts, expected", [
    ([1], 1, False, 1.0),  # equal tokens
    ([1], 0, False, math.exp(-1)),  # disk fail vs disk fail on node: brevity penalty
    ([0], 2, False, 1 / 3),  # see the clipping case below with repeated tokens
    ([1], 0, True, 0.5),  # disk fail xyz 07 vs disk fail on node
    ([1, 1], 0, True, 0.5),  # a position twice counts once
    ([2], 4, False, 0),  # "gone" vs disk full now: no overlap
])
def test_bleu_matches_nltk(ot, capsys, refs, cand, hosts, expected):
    descs = list(DESCS)
    if expected == 1 / 3:
        descs[2], descs[0] = "disk disk disk", "disk full now"
    hostnames = HOSTS if hosts else [[] for _ in DESCS]
    got = ot.incident_descandhostnames_pairwise_bleu(refs, cand, descs, hostnames, verbose=False)
    assert capsys.readouterr().out == ""
    if hosts:
        assert ot.listify_hostname(cand, hostnames) == ["xyz", "07"]
    tokens = {0: ["disk", "fail"], 1: ["disk", "fail", "on", "node"], 2: ["disk", "full", "now"], 4: ["gone"]}
    if expected == 1 / 3:
        tokens = {0: ["disk", "full", "now"], 2: ["disk", "disk", "disk"]}
    cand_tokens = tokens[cand] + ot.listify_hostname(cand, hostnames)
    ref_tokens = [tokens[p] + ot.listify_hostname(p, hostnames) for p in refs]
    reference = sentence_bleu(ref_tokens, cand_tokens, weights=(1, 0, 0, 0))
    assert got == pytest.approx(expected, abs=1e-12) and got == reference
    if expected == 0:
        assert type(got) is int


def test_bleu_edges(ot, capsys):
    assert ot.incident_descandhostnames_pairwise_bleu([], 0, DESCS, HOSTS, verbose=True) == 0
    assert capsys.readouterr().out == "[]\n['disk', 'fail', 'xyz', '07']\n"
    assert ot.incident_descandhostnames_pairwise_bleu([], 0, DESCS, HOSTS, verbose="yes") == 0
    assert capsys.readouterr().out == ""
    # Descriptions compare lower-cased, host tokens as they are.
    assert ot.incident_descandhostnames_pairwise_bleu([1], 0, ["Disk", "DISK"], [["a.xyz07"], ["XYZ07"]],
                                                      verbose=False) == pytest.approx(2 / 3)  # disk and 07 match, xyz does not
    assert ot.incident_descandhostnames_pairwise_bleu([0], 1, ["", ""], [[], []], verbose=False) == 0
    # closest reference length 3 (of 3 and 4) for two tokens, both matched
    assert ot.incident_desconly_pairwise_bleu([2, 1], 0, DESCS) == pytest.approx(math.exp(-0.5))
    assert capsys.readouterr().out == "['disk', 'fail', 'on', 'node']\n['disk', 'fail']\n"
    with pytest.raises(ValueError):
        ot.incident_desconly_pairwise_bleu([], 0, DESCS)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("a, b, expected", [
    (["a.xyz07"], ["a.xyz07"], 1.0),
    (["a.xyz07"], ["a.xyz08"], 1 / 3),
    (["a.xyz07"], ["rk42"], 0.0),
])
def test_distance_hostnames(ot, capsys, a, b, expected):
    assert ot.distance_hostnames(0, 1, [a, b]) == pytest.approx(expected)
    with pytest.raises(ZeroDivisionError, match="float division"):
        ot.distance_hostnames(0, 1, [["ab"], []])
    assert capsys.readouterr().out.endswith("[]\n[]\n")


# ---------------------------------------------------------------------- dropped-alert score
@pytest.mark.parametrize("distances, scores, expected", [
    ([0.0, 0.5], [0.6, 0.3], 0.5),
    ([-0.5, 0.5], [0.2, 0.4], 0.3),
    ([0.3], [0.7], 0.7),
    ([0.5, 1.25], [0.4, 1.0], 0.4),  # a far window weighs 0, never less
    ([1.0, -2.0], [0.2, 0.4], 0.3),  # no close window: the plain mean
])
def test_compute_dropped_score(ot, monkeypatch, capsys, distances, scores, expected):
    seen = []

    def fake_scores(index, times, before, after, starts, hosts, descs, verbose=True):
        seen.append((index, list(times), before, after, verbose))
        return scores

    monkeypatch.setattr(ot, "return_similarity_scores", fake_scores)
    table = pd.DataFrame({"Outage Start": [0], "hostnames": [[]], "Description w/o hostnames": [""]})
    r = [(d, "p", 100 + i, 200 + i) for i, d in enumerate(distances)]
    assert ot.compute_dropped_score(r, 3, 60, 120, table, verbose=False) == pytest.approx(expected)
    assert seen == [(3, [100 + i for i in range(len(r))], 60, 120, False)] and capsys.readouterr().out == ""
    ot.compute_dropped_score(r, 3, 60, 120, table)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "Scores of various intervals" and lines[1] == str(scores) and len(lines) == 6


def test_return_similarity_scores(ot):
    starts = pd.Series(pd.to_datetime(["1970-01-01 06:00", "1970-01-01 06:00", "1970-01-01 07:00",
                                       "1970-01-01 09:00"]))
    descs = ["disk fail", "disk fail", "disk fail", "cpu hot"]
    hosts = pd.Series([[], [], [], []])
    # 06:00 is 3600 s; 07:00 is 7200 s. The incident itself (0) never counts; 1 has the same text.
    got = ot.return_similarity_scores(0, [3600, 3600, 7200 + 3600, 20000], 0, 0, starts, hosts, pd.Series(descs),
                                      verbose=False)
    assert got == [1.0, 1.0, 0, 0]
    assert ot.return_similarity_scores(0, [0], 0, 3600, starts, hosts, descs, verbose=False) == [1.0]  # closed


# ---------------------------------------------------------------------- incident table
def write_incidents(path, rows):
    cols = ["Incident Number", "Outage Start", "Opened Date", "Configuration Item (CI)", "Incident Tribe",
            "Incident Status", "Incident Short Description", "Extra"]
    frame = pd.DataFrame([dict(zip(cols, row + ("x",))) for row in rows], columns=cols)
    for c in ("Outage Start", "Opened Date"):
        frame[c] = pd.to_datetime(frame[c])
    frame.to_excel(path, index=False, engine="openpyxl")


def inc(number, desc, opened="1970-01-02 00:00:00", start="1970-01-01 05:00:00"):
    return (number, start, opened, "ci", "tribe", "open", desc)


@pytest.mark.parametrize("desc, hosts, rest", [
    ("disk a.b.c full on node7.", ["a.b.c", "node7."], "disk full on"),
    ("x.y z.w done", ["x.y", "z.w"], "done"),
    ("addr 1.2.3.4 and ...", [], "addr 1.2.3.4 and ..."),
    ("a.b c.d", ["a.b", "c.d"], ""),
    ("a x.y b", ["x.y"], "a b"),
    ("a  b x.y", ["x.y"], "a  b"),
])
def test_incident_table(ot, tmp_path, capsys, desc, hosts, rest):
    fn = tmp_path / "inc.xlsx"
    write_incidents(fn, [inc("INC0", desc), inc("INC1", "dropped", opened=None), inc("INC2", "kept")])
    df, kept, hostnames, descriptions, table = ot._prepare_incident_table(str(fn))
    assert list(table.columns) == ot.INCIDENT_COLUMNS + ["Description w/o hostnames", "hostnames"]
    assert kept == [0, 2] and list(table.index) == [0, 2] and len(df) == 3
    assert table["hostnames"].tolist() == [hosts, []]
    assert table["Description w/o hostnames"].tolist() == [rest, "kept"]
    assert capsys.readouterr().out == "INFO: Reading incident file %s\n2\n2\n" % fn


def test_incident_table_without_opening_dates(ot, tmp_path, capsys):
    fn = tmp_path / "inc.xlsx"
    write_incidents(fn, [inc("INC0", "a", opened=None), inc("INC1", "b", opened=None)])
    assert len(ot._prepare_incident_table(str(fn))[-1]) == 0
    assert capsys.readouterr().out.endswith("\n0\n0\n")
    pd.DataFrame({"Incident Number": ["x"]}).to_excel(fn, index=False)
    with pytest.raises(KeyError):
        ot._prepare_incident_table(str(fn))


# ---------------------------------------------------------------------- set-up and task loop
class _RunsCode:
    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return (os.system, ("touch " + self.marker,))


def entries(n, d=0.0):
    # Window start times near the incident's outage start (1970-01-01 05:00 -> 0 s).
    return [(d + 0.01 * k, "p", 0, 60) for k in range(n)]


@pytest.fixture
def run_dir(tmp_path, monkeypatch):
    # The alert and cache files are named relative to the working directory, as in a run.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "al.json").write_text("[]")
    (tmp_path / "db.pkl").write_bytes(b"")
    write_incidents(tmp_path / "inc.xlsx", [
        inc("INC1", "disk failing on h.xyz01"), inc("INC2", "disk failing"), inc("INC1", "second row", opened=None),
        inc("INC3", "disk failing", opened="1970-01-03 00:00:00")])
    (tmp_path / "pkg").mkdir()
    (tmp_path / "pkg" / "config.json").write_text(json.dumps({"modelfn": "m"}))
    (tmp_path / "tasks.txt").write_text("INC1 xyz01\nINC1 none\nINC2 empty\nINC1 ../up\nINC1 single\n")
    FakeFinder.built.clear()
    FakeFinder.RESULTS = {
        "xyz01": {"all_window_alerts": ["a", "b", "c", "b"],
                  "dropped_alert_0": {"id": "a", "scores": entries(25)},
                  "dropped_alert_1": {"id": "b", "scores": entries(9)},
                  "dropped_alert_2": {"id": "c", "scores": []},
                  "dropped_alert_3": {"id": "b", "scores": entries(10, 2.0)}},
        "empty": {"all_window_alerts": ["a"]},
        "single": None,  # one alert: never searched
    }
    return tmp_path


def argv_of(d, *extra):
    return ["-taskfn", str(d / "tasks.txt"), "-outdir", str(d / "out" / "deep"), "-incfn", str(d / "inc.xlsx"),
            "-alertfn", "al.json", "-cachefn", "db.pkl", "-packdir", str(d / "pkg") + "/", "-alert_winlen",
            "0.5"] + list(extra)


def test_runner_loop_and_result_file(ot, run_dir, capsys):
    ot.main(argv_of(run_dir, "-profile", str(run_dir / "prof.out")))
    out = capsys.readouterr().out
    (finder,) = FakeFinder.built
    assert finder.kwargs == {"embedding_mdl_config": {"modelfn": "m"}, "alertfn": "al.json", "verbose": True,
                             "mmd_alphas": [0.1, 0.5], "query_constraints": None,
                             "emb_database_input_cache_file": "db.pkl", "pca_dim": None, "mmd_lib_version": "v2",
                             "experimental_operating_mode": None, "experimental_static_emb_config": None}
    assert ot.packfn == str(run_dir / "pkg") + "//config.json"
    assert (ot.interval_before, ot.interval_after, ot.interval_before_alerts) == (3600.0, 28800.0, 1800.0)
    assert [c[0] for c in finder.calls] == ["xyz01", "empty"]
    assert finder.calls[0][1:] == (86400.0, 1800.0, 1, True, None)
    assert 'INFO: Creating folder "%s"' % (run_dir / "out" / "deep") in out
    assert "INFO: Task number 0: INCID=INC1, DC=xyz01\n" in out
    assert "INFO: Incident INC1 time = time.struct_time(tm_year=1970, tm_mon=1, tm_mday=2, tm_hour=0" in out
    assert "(86400.0s)\n" in out
    assert out.count("Less than 10 entries\n") == 1 and "WARN: ignoring alert drop (index 2)\n" in out
    assert ("Exception=ERROR: no alerts left after filtering! Check constraints?\n"
            "INFO: No alerts found for incident INC1 within a 0 hrs window. Skipping this task.\n") in out
    assert out.count("INFO: Problem finding alerts. Skipping this task...\n") == 2
    assert "holds a path separator" in out
    files = sorted(p.name for p in (run_dir / "out" / "deep").iterdir())
    assert files == ["results_INC1_xyz01.json"] and not (run_dir / "out" / "up").exists()
    text = (run_dir / "out" / "deep" / "results_INC1_xyz01.json").read_text()
    result = strict_json(text)
    # Same text for every window of a drop (INC2 and INC3 are "disk failing", "disk failing on"
    # vs "disk fail xyz 01"): scores are equal; the last "b" wins at the place of the first.
    scores = result["alert_scores"]
    # The drop of "c" could not be evaluated: null and listed apart, never the 1.0 a drop can measure.
    assert list(scores) == ["a", "b", "c"] and scores["c"] is None and 0 < scores["a"] < 1
    assert result["unevaluated_alerts"] == ["c"]
    expected = ('{\n     "alert_scores": {\n          "a": %r,\n          "b": %r,\n          "c": null\n     },\n'
                '     "incident_id": "INC1",\n     "alert_window_hours": 0.5,\n     "inc_before_hours": 1.0,\n'
                '     "inc_after_hours": 8.0,\n     "time_of_incident": 86400.0,\n     "datacenter": "xyz01",\n'
                '     "cachefile": "db.pkl",\n     "configfn": %s,\n     "alertfn": "al.json",\n'
                '     "unevaluated_alerts": [\n          "c"\n     ]\n}'
                % (scores["a"], scores["b"], json.dumps(ot.packfn)))
    assert text == expected
    import pstats

    stats = pstats.Stats(str(run_dir / "prof.out"))
    assert any(name[2] == "compute_dropped_score" for name in stats.stats)
    assert out.endswith("INFO: Profile stats dumped in %s\n" % (run_dir / "prof.out"))


@pytest.mark.parametrize("extra, check", [
    (["-alert_winlen", "2", "-mmd_alphas", " 0.2 ,1, 3 "],
     lambda ot, out: ot.alert_search_window_len == 7200.0 and ot.mmd_alphas == [0.2, 1.0, 3.0]
     and "INFO: Using MMD alphas = [0.2, 1.0, 3.0]\n" in out),
    (["-alert_winlen", "1.5", "-pca_dim", "16"],
     lambda ot, out: ot.interval_before_alerts == 5400.0 and ot.pca_dim == 16
     and "INFO: PCA dimension to project embeddings is 16\n" in out),
    (["-pca_dim", "16", "-experimental_baseline_mode", "1"],
     lambda ot, out: ot.pca_dim is None and "PCA" not in out and "INFO: --> Will use one-hot encodings.\n" in out),
    (["-incident_hr_before", "2", "--incident-hr-after", "0.5"],
     lambda ot, out: (ot.interval_before, ot.interval_after) == (7200.0, 1800.0)),
])
def test_runner_options(ot, run_dir, capsys, extra, check):
    (run_dir / "tasks.txt").write_text("")
    ot.main(argv_of(run_dir, *extra))
    assert check(ot, capsys.readouterr().out)
    assert not (run_dir / "out" / "deep").exists() or not any((run_dir / "out" / "deep").iterdir())


@pytest.mark.parametrize("extra, said", [
    (["-mmdlibv", "V2"], "argument -mmdlibv/--mmdlibv: invalid choice: 'V2' (choose from 'v1', 'v2')"),
    (["-mmd_alphas", "0.1,,0.5"], "argument -mmd_alphas/--mmd_alphas: '0.1,,0.5' is not a comma-separated list"),
    (["-alert_winlen", "x"], "argument -alert_winlen/--alert-winlen: 'x' is not a number"),
    (["-incident_hr_before", "1h"], "argument -incident_hr_before/--incident-hr-before: '1h' is not a number"),
    (["--incident-hr-after", ""], "argument -incident_hr_after/--incident-hr-after: '' is not a number"),
    (["-subsample_search", "2.5"], "argument -subsample_search/--subsample-search: '2.5' is not a whole number"),
    (["-pca_dim", "ten"], "argument -pca_dim/--pca_dim: 'ten' is not a whole number"),
    (["-experimental_baseline_mode", "one"], "argument -experimental_baseline_mode/--experimental_baseline_mode: "
                                             "'one' is not a whole number"),
])
def test_runner_option_values_of_the_wrong_kind_are_usage_errors(ot, run_dir, capsys, extra, said):
    with pytest.raises(SystemExit) as exc:
        ot.main(argv_of(run_dir, *extra))
    assert exc.value.code == 2
    assert said in capsys.readouterr().err
    assert FakeFinder.built == [] and not (run_dir / "out").exists()


@pytest.mark.parametrize("option, value", [
    ("-taskfn", "no-tasks.txt"), ("-incfn", "no.xlsx"), ("-alertfn", "no.json"), ("-cachefn", "no.pkl"),
    ("-packdir", "nopkg"), ("-gt_file", "no-gt.pkl"), ("-experimental_static_emb_config", "no-static.json"),
])
def test_runner_missing_input_file_named_in_one_line(ot, run_dir, capsys, option, value):
    argv = argv_of(run_dir)
    if option in argv:
        argv[argv.index(option) + 1] = value
    else:
        argv += [option, value]
    with pytest.raises(SystemExit) as exc:
        ot.main(argv)
    assert exc.value.code == 1
    shown = value + "/config.json" if option == "-packdir" else value
    assert capsys.readouterr().err.splitlines() == [
        "%s: error: %s: input file not found: %s" % (ot.build_parser().prog, option, shown)]
    assert FakeFinder.built == [] and not (run_dir / "out").exists()


@pytest.mark.parametrize("extra, error, text", [
    (["-mmdlibv", "v1"], NotImplementedError, "ERROR: torch-two-sample not supported in this version."),
    (["-subsample_search", "0"], ValueError, None),
    (["-experimental_baseline_mode", "2"], AssertionError, "Static embedder config must be provided via option."),
])
def test_runner_refusals(ot, run_dir, capsys, extra, error, text):
    with pytest.raises(error) as err:
        ot.main(argv_of(run_dir, *extra))
    if text:
        assert str(err.value) == text
    assert FakeFinder.built == []


def test_runner_unknown_incident_and_ground_truth(ot, run_dir, capsys):
    gt = run_dir / "gt.pkl"
    gt.write_bytes(pickle.dumps([("INC1", "x", "a"), ("INC9", "y", 8), ("INC1", "z", "b")]))
    (run_dir / "tasks.txt").write_text("INC1 xyz01\nINC7 xyz01\n")
    with pytest.raises(RuntimeError) as err:
        ot.main(argv_of(run_dir, "-gt_file", str(gt)))
    assert str(err.value) == "ERROR: Incident id  INC7 not found in %s." % (run_dir / "inc.xlsx")
    assert ot.gt_dict == {"INC1": ["a", "b"], "INC9": [8]}
    assert FakeFinder.built[0].calls[0][-1] == ["a", "b"]
    assert (run_dir / "out" / "deep" / "results_INC1_xyz01.json").exists()
    # A ground-truth file that would run code is refused before anything is searched.
    marker = run_dir / "ran"
    gt.write_bytes(pickle.dumps([("INC1", "x", _RunsCode(str(marker)))]))
    with pytest.raises(pickle.UnpicklingError):
        ot.main(argv_of(run_dir, "-gt_file", str(gt)))
    assert not marker.exists()


def strict_json(text):
    """`text` read as JSON that refuses NaN and Infinity, as strict readers (JavaScript, jq) do."""
    def refuse(constant):
        raise ValueError("not strict JSON: " + constant)

    return json.loads(text, parse_constant=refuse)


@pytest.mark.parametrize("drops, scored, unevaluated", [
    # (id, number of ranked windows) in window order; the value stored last counts
    ([("a", 3), ("b", 0), ("a", 0), ("b", 4)], {"b"}, ["a"]),
    ([("a", 0), ("a", 5), ("c", 2)], {"a", "c"}, None),
    ([("x", 0), ("y", 0)], set(), ["x", "y"]),
])
def test_unevaluated_drops_are_written_apart_from_scores(ot, run_dir, capsys, drops, scored, unevaluated):
    (run_dir / "tasks.txt").write_text("INC1 xyz01\n")
    FakeFinder.RESULTS = {"xyz01": dict(
        {"all_window_alerts": [d[0] for d in drops]},
        **{"dropped_alert_%d" % j: {"id": i, "scores": entries(n)} for j, (i, n) in enumerate(drops)})}
    ot.main(argv_of(run_dir))
    # strict JSON, as readers other than Python's take it: no NaN token
    result = strict_json((run_dir / "out" / "deep" / "results_INC1_xyz01.json").read_text())
    scores = result["alert_scores"]
    assert list(scores) == list(dict.fromkeys(d[0] for d in drops))
    assert {i for i, s in scores.items() if s is not None} == scored
    assert {i for i, s in scores.items() if s is None} == set(unevaluated or ())
    assert all(0.0 <= scores[i] <= 1.0 for i in scored)
    assert result.get("unevaluated_alerts") == unevaluated
    assert list(result)[-1] == ("unevaluated_alerts" if unevaluated else "alertfn")
