"""window_extractor: the feature-set key table and storage rule, the command line and alert
intake, filtering and time ordering, partitioning, and windows worked out by hand. Runs are
in-process through ``main``; the child-process chain is in test_incident_tools_chain.py."""

import calendar
import json
import pickle
import re
import time

import h5py
import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import window_extractor as we

KEY_TABLE = [
    ("TRAINSET_X_KEY", "X_train"), ("TRAINSET_Y_KEY", "Y_train"), ("TRAINSET_Y_ORIG_KEY", "Y_train_original"),
    ("TRAINSET_FILENAMES", "trainset_filenames"), ("TRAINSET_DESCR_KEY", "X_train_descr"),
    ("TRAINSET_SIMID", "trainset_simid"), ("TRAINSET_UNQID", "trainset_info"),
    ("DEVSET_X_KEY", "X_dev"), ("DEVSET_Y_KEY", "Y_dev"), ("DEVSET_Y_ORIG_KEY", "Y_dev_original"),
    ("DEVSET_FILENAMES", "devset_filenames"), ("DEVSET_SIMID", "devset_simid"), ("DEVSET_UNQID", "devset_info"),
    ("METASET_X_KEY", "X_meta"), ("METASET_Y_KEY", "Y_meta"), ("METASET_Y_ORIG_KEY", "Y_meta_original"),
    ("METASET_FILENAMES", "metaset_filenames"), ("METASET_SIMID", "metaset_simid"), ("METASET_UNQID", "metaset_info"),
    ("TESTSET_X_KEY", "X_test"), ("TESTSET_Y_KEY", "Y_test"), ("TESTSET_Y_ORIG_KEY", "Y_test_original"),
    ("TESTSET_FILENAMES", "testset_filenames"), ("TESTSET_SIMID", "testset_simid"), ("TESTSET_UNQID", "testset_info"),
    ("X_STDSCALER", "x_stdscalerobj"), ("INP_STDSCALER", "inp_stdscalerobj"), ("INP_STDDIMS", "inp_stddims"),
]
THIRTEEN = ["X_train", "Y_train", "X_dev", "Y_dev", "X_test", "Y_test", "trainset_simid", "devset_simid",
            "testset_simid", "X_train_descr", "trainset_info", "devset_info", "testset_info"]


def info(f, key):
    return pickle.loads(f[key][()].tobytes())


# --- feature-set file -----------------------------------------------------------------------


def test_key_table_is_defined_in_order_without_running_the_tool():
    names = [name for name in vars(we) if name.isupper() and name.endswith(
        ("_KEY", "_FILENAMES", "_SIMID", "_UNQID", "STDSCALER", "STDDIMS"))]
    assert [(n, getattr(we, n)) for n in names] == KEY_TABLE


def test_storage_form_follows_the_key_text(tmp_path):
    path = tmp_path / "f.h5"
    D = {
        "X_train": np.arange(6, dtype=np.int64).reshape(1, 3, 2),
        "Y_dev": np.zeros((0, 3, 2), dtype=np.int64),     # empty: skipped
        "X_meta": None,                                    # none: skipped
        "trainset_simid": [4],                             # a sequence: int64 array
        "X_train_descr": [("discrete", 4), ("discrete", 2)],
        "odd_descr_info": {"a": 1},                        # "descr" wins over "info"
        "devset_info": np.zeros((0, 3), dtype=np.int64),   # "info": pickled even when empty
    }
    we.write_feature_set(str(path), D, verbose=False)
    with h5py.File(path) as f:
        assert sorted(f) == sorted(["X_train", "trainset_simid", "X_train_descr", "odd_descr_info", "devset_info"])
        assert f["X_train"].dtype == np.int64 and f["X_train"].chunks is None and f["X_train"].compression is None
        assert f["trainset_simid"].dtype == np.int64 and f["trainset_simid"][()].tolist() == [4]
        assert f["X_train_descr"].shape == () and h5py.check_string_dtype(f["X_train_descr"].dtype).encoding == "utf-8"
        assert f["X_train_descr"][()].decode() == '[["discrete", 4], ["discrete", 2]]'
        assert f["odd_descr_info"][()].decode() == '{"a": 1}'
        assert f["devset_info"].dtype == np.uint8 and f["devset_info"].ndim == 1
        assert info(f, "devset_info").shape == (0, 3)


# --- command line and alert intake ----------------------------------------------------------


@pytest.mark.parametrize("text, names", [
    ("a.json\nb.pkl\n", ["a.json", "b.pkl"]),
    ("a.json\r\nb.pkl", ["a.json", "b.pkl"]),
    ("a.json\rb.pkl\r", ["a.json", "b.pkl"]),
    ("a.json\n\nb.pkl\n", ["a.json", "", "b.pkl"]),
    (" a.json \n", [" a.json "]),
    ("", []),
])
def test_file_of_files_drops_line_ends_only(tmp_path, text, names):
    fof = tmp_path / "fof"
    fof.write_bytes(text.encode())
    assert we.read_file_of_files(str(fof)) == names


def base_argv(tmp_path, fof="fof", *extra):
    return ["-i", str(tmp_path / fof), "-o", str(tmp_path / "out.h5"), "-t", "60", "-win", "3", "-v", "v3", *extra]


@pytest.mark.parametrize("argv, code", [
    (["-i", "x", "-o", "y", "-t", "1", "-win", "2"], 2),          # -v missing
    (["-i", "x", "-o", "y", "-t", "1", "-win", "2", "-v", "v2", "--nope"], 2),
    (["-i", "x", "-o", "y", "-t", "1", "-win", "2", "-v"], 2),    # option without its value
    (["-h"], 0),
])
def test_command_line_exit_status(argv, code, capsys):
    with pytest.raises(SystemExit) as exc:
        we.main(argv)
    assert exc.value.code == code
    if code == 0:
        out = capsys.readouterr().out
        assert "Extract windowed features from Pellar json file list." in out and "--loadDicts <fn>" in out


def test_help_shows_the_format_versions_the_tool_takes(capsys):
    with pytest.raises(SystemExit):
        we.main(["-h"])
    out = capsys.readouterr().out
    shown = re.search(r"-v (\S+), --v \1", out).group(1)
    taken = []
    for version in ["v0", "v1", "v2", "v3", "v4", "v5", "1", "2"]:
        try:
            we._time_key_function(version, "t", "%Y")
        except ValueError:
            continue
        taken.append(version)
    assert taken == ["v1", "v2", "v3", "v4"]
    assert re.findall(r"\w+", shown) == taken
    described = " ".join(out[out.index("--v " + shown):].split())
    assert all("'%s'=" % version in described for version in taken)


@pytest.mark.parametrize("extra, error, match", [
    (["-owin", "2"], AssertionError, "output window"),           # before the (missing) file of files
    (["-t", "0"], ValueError, "time resolution"),
    (["-win", "0"], ValueError, "window length"),
])
def test_bad_settings_end_the_run_before_any_alert_file(tmp_path, extra, error, match):
    with pytest.raises(error, match=match):
        we.main(base_argv(tmp_path, "nofof", *extra))


@pytest.mark.parametrize("extra, said", [
    (["-t", "abc"], "argument -t/--timeRes: 'abc' is not a number"),
    (["-t", "ten"], "argument -t/--timeRes: 'ten' is not a number"),
    (["-win", "5.0"], "argument -win/--win: '5.0' is not a whole number"),
    (["-owin", "x"], "argument -owin/--owin: 'x' is not a whole number"),
    (["-v", "v5"], "argument -v/--v: invalid choice: 'v5'"),
    (["-v", "V1"], "argument -v/--v: invalid choice: 'V1'"),
    (["-r", "0.1;0.1"], "argument -r/--ratioDevTest: '0.1;0.1' is not a comma-separated list of numbers"),
])
def test_option_values_of_the_wrong_kind_are_usage_errors(tmp_path, extra, said, capsys):
    write_fof(tmp_path, ["never-read.json"])
    with pytest.raises(SystemExit) as exc:
        we.main(base_argv(tmp_path, "fof", *extra))
    assert exc.value.code == 2
    assert said in capsys.readouterr().err


def test_missing_input_files_end_the_run_with_one_line(tmp_path, capsys):
    with pytest.raises(SystemExit) as exc:
        we.main(base_argv(tmp_path, "nofof", "-LD", "missing.json"))  # the file of files comes first
    assert exc.value.code == 1
    assert capsys.readouterr().err.splitlines() == [
        "%s: error: -i: input file not found: %s" % (we.build_parser().prog, tmp_path / "nofof")]
    # An alert file the list names is looked for before any is read.
    (tmp_path / "a.json").write_text("[]")
    write_fof(tmp_path, [str(tmp_path / "a.json"), str(tmp_path / "gone.pkl")])
    with pytest.raises(SystemExit) as exc:
        we.main(base_argv(tmp_path, "fof"))
    assert exc.value.code == 1
    captured = capsys.readouterr()
    assert captured.err.endswith("input file not found: %s\n" % (tmp_path / "gone.pkl"))
    assert "INFO: Read" not in captured.out and not (tmp_path / "out.h5").exists()


def write_fof(tmp_path, names):
    (tmp_path / "fof").write_text("\n".join(names) + "\n")


def test_alert_files_pool_in_list_order_and_bad_names_stop_the_run(tmp_path, capsys):
    a = [{"id": 1}, {"id": 2}]
    (tmp_path / "a.json").write_text(json.dumps(a))
    (tmp_path / "b.pkl").write_bytes(pickle.dumps([{"id": 3}]))
    pool = we.read_alert_files([str(tmp_path / "a.json"), str(tmp_path / "b.pkl"), str(tmp_path / "a.json")])
    assert [r["id"] for r in pool] == [1, 2, 3, 1, 2]
    out = capsys.readouterr().out.splitlines()
    assert out == ["INFO: Read 2 alerts from %s" % (tmp_path / "a.json"), "INFO: Read 1 alerts from %s" % (tmp_path / "b.pkl"),
                   "INFO: Read 2 alerts from %s" % (tmp_path / "a.json"), "INFO: Total alerts: 5"]
    for bad in ["", str(tmp_path / "a.json "), str(tmp_path / "a.JSON"), str(tmp_path / "a.txt")]:
        with pytest.raises(ValueError, match="^" + re.escape("ERROR: donno how to handle this file type: " + bad) + "$"):
            we.read_alert_files([str(tmp_path / "a.json"), bad])


def test_a_pickled_alert_file_cannot_run_code(tmp_path):
    class Boom:
        def __reduce__(self):
            return (print, ("owned",))

    (tmp_path / "evil.pkl").write_bytes(pickle.dumps([Boom()]))
    with pytest.raises(pickle.UnpicklingError, match="builtins.print"):
        we.read_alert_files([str(tmp_path / "evil.pkl")])


def test_missing_dictionaries_file_is_reported_before_alert_files_are_opened(tmp_path):
    write_fof(tmp_path, ["never-read.json"])
    with pytest.raises(ValueError, match="^ERROR: loading dicts requested but file nope.json does not exist.$"):
        we.main(base_argv(tmp_path, "fof", "-LD", "nope.json"))


# --- filtering and ordering -----------------------------------------------------------------


@pytest.mark.parametrize("text, mapping", [
    ("datacenter:x1,datacenter:x2", {"datacenter": "x2"}),
    ("  datacenter : x1  ", {"datacenter": "x1"}),
    ("severity:major, datacenter:x1,severity:minor", {"severity": "minor", "datacenter": "x1"}),
])
def test_constraint_text_parses_into_an_ordered_mapping(text, mapping):
    parsed = we._parse_constraints(text)
    assert parsed == mapping and list(parsed) == list(mapping)


@pytest.mark.parametrize("text, error", [
    ("datacenter:x1,", ValueError), ("", ValueError), ("datacenter", ValueError),
    ("datacenter:x1:2", ValueError), ("datacenter:", AssertionError), (":x1", AssertionError),
])
def test_malformed_constraint_text_is_refused(text, error):
    with pytest.raises(error):
        we._parse_constraints(text)


ALERTS = [
    {"id": 1, "datacenter": "x12", "tags": ["x1", "y"], "labels": {"x1": 0}},
    {"id": 2, "datacenter": "X1", "tags": ["x"], "labels": {"y": 1}},
    {"id": 3, "datacenter": "ax1", "tags": [], "labels": {}},
]


@pytest.mark.parametrize("constraints, kept", [
    ({"datacenter": "x1"}, [1, 3]),            # substring, letter case counts
    ({"datacenter": ""}, [1, 2, 3]),
    ({"tags": "x1"}, [1]),                     # list: an element equals the substring
    ({"tags": "x"}, [2]),
    ({"labels": "x1"}, [1]),                   # object: a key equals it
    ({"datacenter": "x1", "tags": "y"}, [1]),  # AND
    ({}, [1, 2, 3]),
])
def test_filter_alerts_matches_by_field_kind(constraints, kept):
    out = we.filter_alerts(ALERTS, constraints, verbose=False)
    assert [a["id"] for a in out] == kept
    assert all(any(a is b for b in ALERTS) for a in out)  # the very records


def test_filter_alerts_failures_and_copies():
    with pytest.raises(KeyError, match="missing"):
        we.filter_alerts(ALERTS, {"datacenter": "zzz", "missing": "x"}, verbose=False)
    with pytest.raises(TypeError):
        we.filter_alerts(ALERTS, {"id": "1"}, verbose=False)
    copied = we.filter_alerts(ALERTS, None)
    assert copied == ALERTS
    copied[0]["tags"].append("z")
    assert ALERTS[0]["tags"] == ["x1", "y"]


def test_filter_alerts_reports_counts_and_values_by_frequency(capsys):
    alerts = [{"dc": v} for v in ["b1", "a1", "a1", "c1", "b1", "zz"]]
    we.filter_alerts(alerts, {"dc": "1"})
    assert capsys.readouterr().out.splitlines() == [
        "INFO: Filtered alerts using constraints={'dc': '1'}",
        " --> got 5 out of 6",
        "INFO: --> after filtering the field dc has unique values b1, a1, c1. Check if that is ok.",
    ]
    we.filter_alerts(alerts, {"dc": "q"})
    assert capsys.readouterr().out.splitlines()[-1] == (
        "INFO: --> after filtering the field dc has unique values . Check if that is ok.")
    we.filter_alerts(alerts, None)
    assert capsys.readouterr().out == ""


def test_ordering_by_format_version(monkeypatch):
    monkeypatch.setenv("TZ", "Asia/Kolkata")  # a v1 time without a zone must not depend on the machine
    time.tzset()
    try:
        pool = [{"id": i, "t": {"epoch_time": t}} for i, t in enumerate([10, 9.5, 10, 3])]
        assert [a["id"] for a in we._order_alerts(pool, "v2", "t", None, False)] == [3, 1, 0, 2]
        v1 = [{"id": 0, "t": "2021-03-04T05:06:07Z"}, {"id": 1, "t": "2021-03-04T05:06:06Z"}]
        assert [a["id"] for a in we._order_alerts(v1, "v1", "t", "%Y-%m-%dT%H:%M:%SZ", False)] == [1, 0]
        assert we.alert_times(v1, "v1", "t", "%Y-%m-%dT%H:%M:%SZ") == [
            calendar.timegm((2021, 3, 4, 5, 6, 7)), calendar.timegm((2021, 3, 4, 5, 6, 6))]
        assert we.alert_times([{"t": "2021-03-04 05:06:07+0100"}], "v1", "t", "%Y-%m-%d %H:%M:%S%z") == [
            calendar.timegm((2021, 3, 4, 4, 6, 7))]
    finally:
        monkeypatch.delenv("TZ")
        time.tzset()
    for text in ["2021-03-04 05:06:07", "2021-03-04T05:06:07Z "]:
        with pytest.raises(ValueError):
            we._order_alerts([{"t": text}], "v1", "t", "%Y-%m-%dT%H:%M:%SZ", False)
    for version in ["V1", "1", "v5"]:
        with pytest.raises(ValueError, match="^ERROR: unknown input format...$"):
            we._order_alerts(pool, version, "t", None, False)
    with pytest.raises(KeyError, match="epoch_time"):
        we._order_alerts([{"t": {"epoch": 1}}], "v2", "t", None, False)
    with pytest.raises(TypeError):
        we._order_alerts([{"t": {"epoch_time": 1}}, {"t": {"epoch_time": "2"}}], "v4", "t", None, False)


# --- partitioning ---------------------------------------------------------------------------


@pytest.mark.parametrize("n, rd, rt, sizes", [
    (9, 0.1, 0.1, (9, 0, 0)),       # no test block: every window trains
    (10, 0.1, 0.1, (8, 1, 1)),
    (11, 0.1, 0.1, (9, 1, 1)),
    (25, 0.1, 0.1, (21, 2, 2)),
    (100, 0.1, 0.1, (80, 10, 10)),
    (100, 0.29, 0.1, (62, 28, 10)),  # 0.29 * 100 is a hair below 29
    (10, 0.5, 0.5, (0, 5, 5)),
    (100, 0.0, 0.1, (90, 0, 10)),    # no dev block: the train block still reaches the test block
    (100, 0.1, 0.0, (90, 10, 0)),
])
def test_partition_blocks(n, rd, rt, sizes, capsys):
    F = np.arange(n * 2 * 3).reshape(n, 2, 3)
    D = we.partition_features(F, rd, rt)
    assert list(D) == THIRTEEN[:9]
    ntrain, ndev, ntest = sizes
    expected = {"train": np.arange(0, ntrain), "dev": np.arange(ntrain, ntrain + ndev),
                "test": np.arange(ntrain + ndev, n)}
    assert len(expected["test"]) == ntest
    for part, idx in expected.items():
        X, Y, simid = D["X_" + part], D["Y_" + part], D[part + "set_simid"]
        np.testing.assert_array_equal(simid, idx)
        np.testing.assert_array_equal(X, F[idx])
        assert X.shape == (len(idx), 2, 3) and X.dtype == F.dtype
        assert Y is not X and not np.shares_memory(X, Y) and not np.shares_memory(X, F)
        np.testing.assert_array_equal(Y, X)
    assert capsys.readouterr().out == "INFO: Partitions: |train| = %d, |dev| = %d, |test| = %d samples.\n" % sizes
    we.partition_features(F, rd, rt, verbose=False)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("rd, rt", [(0.6, 0.5), (-0.1, 0.1), (0.1, float("nan"))])
def test_partition_fractions_out_of_range_are_refused(rd, rt, capsys):
    with pytest.raises(ValueError, match="^ERROR: dev and test fractions"):
        we.partition_features(np.zeros((10, 2)), rd, rt)
    assert capsys.readouterr().out == ""


# --- encoding, grid and windows, end to end in-process -------------------------------------

# v3 codes: event, then the first three resource positions; "c" is not in the dictionary.
V3_DICTS = {"event": {"a": 0, "b": 1}, "resource": [{"r": 0}, {"x": 0}, {}, {}, {}]}
CODE = {"a": [0, 0, 0, 0], "b": [1, 0, 0, 0], "c": [2, 0, 0, 0], "P": [3, 2, 2, 1]}  # P: padding vector


def run_extractor(tmp_path, alerts, *extra, version="v3", dicts=V3_DICTS):
    (tmp_path / "alerts.json").write_text(json.dumps(alerts))
    (tmp_path / "dicts.json").write_text(json.dumps(dicts))
    write_fof(tmp_path, [str(tmp_path / "alerts.json")])
    we.main(base_argv(tmp_path, "fof", "-LD", str(tmp_path / "dicts.json"), "-v", version, *extra))
    return h5py.File(tmp_path / "out.h5", "r")


def test_windows_and_ids_against_a_table_worked_out_by_hand(tmp_path, capsys):
    times = [0, 60, 130, 300, 305]   # 130 -> step 2; 300 and 305 share step 5, 300 is nearer
    alerts = [{"id": 10 + i, "event": e, "resource": "r.x", "lastReceiveTime": {"epoch_time": t}}
              for i, (e, t) in enumerate(zip("abacb", times))]
    alerts = alerts[::-1]            # the pool is put in time order first
    # -s silences the tool's own progress, not the output-window, read, constraint and partition lines.
    with run_extractor(tmp_path, alerts, "-r", "0.2,0.2", "-s", "-owin", "5", "-C", " resource : r ") as f:
        # grid: a b a P P c; six windows of three steps, padded at the tail
        steps = [["a", "b", "a"], ["b", "a", "P"], ["a", "P", "P"], ["P", "P", "c"], ["P", "c", "P"], ["c", "P", "P"]]
        ids = [[10, 11, 12], [11, 12, -1], [12, -1, -1], [-1, -1, 13], [-1, 13, -1], [13, -1, -1]]
        X = np.array([[CODE[s] for s in row] for row in steps])
        assert sorted(f) == sorted(THIRTEEN)
        for part, rows in (("train", [0, 1, 2, 3]), ("dev", [4]), ("test", [5])):
            assert f["X_" + part].dtype == np.int64
            np.testing.assert_array_equal(f["X_" + part][()], X[rows])
            np.testing.assert_array_equal(f["Y_" + part][()], X[rows])
            assert f[part + "set_simid"][()].tolist() == rows
            got = info(f, part + "set_info")
            np.testing.assert_array_equal(got, np.array(ids)[rows])
            assert got.dtype == np.int64
        assert json.loads(f["X_train_descr"][()]) == [["discrete", 4], ["discrete", 3], ["discrete", 3], ["discrete", 2]]
    assert not (tmp_path / "out.h5.dicts.json").exists()
    out = capsys.readouterr().out.splitlines()
    assert out == ["INFO: Setting the output window length to 5",
                   "INFO: Read 5 alerts from %s" % (tmp_path / "alerts.json"), "INFO: Total alerts: 5",
                   "INFO: User-supplied constraints: {'resource': 'r'}", "INFO: Now filtering alerts...",
                   "INFO: Filtered alerts using constraints={'resource': 'r'}", " --> got 5 out of 5",
                   "INFO: --> after filtering the field resource has unique values r.x. Check if that is ok.",
                   "INFO: Partitions: |train| = 4, |dev| = 1, |test| = 1 samples.", "INFO: Saving..."]


V1_DICTS = {"service": {"s": 0}, "event": {"a": 0, "b": 1}, "resource": [{"r": 0}, {}, {}, {}, {}], "text": {"x": 0}}


@pytest.mark.parametrize("version", ["v3", "v1"])
@pytest.mark.parametrize("dropz", [False, True])
def test_long_gaps_keep_twice_the_window_less_one_paddings(tmp_path, version, dropz):
    # 11 steps apart: 10 empty steps, of which 2 * 3 - 1 = 5 remain.
    if version == "v3":
        alerts = [{"id": "a1", "event": "a", "resource": "r", "lastReceiveTime": {"epoch_time": 1000}},
                  {"id": "b22", "event": "b", "resource": "r", "lastReceiveTime": {"epoch_time": 1660}}]
        dicts, pad = V3_DICTS, [3, 2, 2, 1]
    else:
        alerts = [{"id": "a1", "service": "s", "event": "a", "resource": "r", "text": "x",
                   "lastReceiveTime": "2021-03-04T05:00:00Z"},
                  {"id": "b22", "service": "s", "event": "b", "resource": "r", "text": "x",
                   "lastReceiveTime": "2021-03-04T05:11:00Z"}]
        dicts, pad = V1_DICTS, [2, 2, 1, 1, 1, 1, 3, 2]
    argv = ["-r", "0,0", "-s"] + (["-dropz"] if dropz else [])
    with run_extractor(tmp_path, alerts, *argv, version=version, dicts=dicts) as f:
        starts = [0, 4, 5, 6] if dropz else list(range(7))
        grid_ids = ["a1", "-1", "-1", "-1", "-1", "-1", "b22"]
        expected_ids = [[grid_ids[s + k] if s + k < 7 else "-1" for k in range(3)] for s in starts]
        got = info(f, "trainset_info")
        assert got.dtype.kind == "U" and got.tolist() == expected_ids
        X = f["X_train"][()]
        assert X.shape == (len(starts), 3, len(pad))
        np.testing.assert_array_equal(X[got == "-1"], np.tile(pad, ((got == "-1").sum(), 1)))
        assert f["trainset_simid"][()].tolist() == list(range(len(starts)))
        assert "X_dev" not in f and "X_test" not in f and info(f, "devset_info").shape == (0, 3)


def test_empty_pool_and_bad_fractions_stop_before_the_dictionaries_file(tmp_path):
    alert = {"id": 1, "event": "a", "resource": "r", "lastReceiveTime": {"epoch_time": 0}}
    (tmp_path / "alerts.json").write_text(json.dumps([alert]))
    write_fof(tmp_path, [str(tmp_path / "alerts.json")])
    with pytest.raises(ValueError, match="^ERROR: no alerts to encode"):
        we.main(base_argv(tmp_path, "fof", "-C", "event:zzz", "-s"))
    for ratio in ["0.1", "0.1,0.1,0.1", "0.7,0.4"]:
        with pytest.raises(ValueError):
            we.main(base_argv(tmp_path, "fof", "-r", ratio, "-s"))
    assert not (tmp_path / "out.h5.dicts.json").exists() and not (tmp_path / "out.h5").exists()
