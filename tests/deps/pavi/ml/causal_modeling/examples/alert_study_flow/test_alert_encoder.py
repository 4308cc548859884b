"""The alert encoder: dictionaries, tokenizer, feature versions, the dictionary file."""

import io
import json
import os
import pickle

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import alert_encoder as ae

import optional_stacks

nltk = optional_stacks.need("causal", "nltk")
Enc = ae.alertEncoder


def alert(i, **fields):
    base = {
        "id": f"a{i}", "event": "link_down", "severity": "major", "region": "eu", "datacenter": "fra1",
        "service": ["net", "dns"], "resource": "rtr.core.eth.x", "text": f"Link {i} down on eth{i}",
    }
    base.update(fields)
    return base


# A dictionary set in the v2-v4 layout, written out by hand.
MASTER = {
    "region": {"eu": 0, "us": 1},
    "datacenter": {"fra1": 0},
    "service": {"net": 0, "db": 1},
    "event": {"link_down": 0, "cpu": 1, "disk": 2},
    "severity": {"major": 0, "minor": 1},
    "timedelta": {5: 0, 60: 1},
    "resource": [{"rtr": 0, "sw": 1}, {"core": 0}, {"cor": 0, "edg": 1}, {"eth": 0}, {"eth": 0, "lo": 1}],
    "text": {"Link $NUM down on $NUM": 0},
}


@pytest.mark.parametrize(
    "values, floor, expected",
    [
        (list("abacba"), 0, {"a": 0, "b": 1, "c": 2}),
        (list("abacba"), 1, {"a": 0, "b": 1}),
        (list("abacba"), 2, {"a": 0}),
        (list("abacba"), 3, {}),
        (list("xyyxz"), 0, {"x": 0, "y": 1, "z": 2}),
        ([], 0, {}),
    ],
)
def test_capped_dict(values, floor, expected, capsys):
    d = Enc.generate_capped_dict(values, floor)
    assert d == expected and list(d.values()) == list(range(len(d)))
    assert capsys.readouterr().out == f"INFO: generate_capped_dict: created a dict with {len(expected)} entries\n"
    assert Enc.encode_via_dict("zz", d) == len(d)


def test_tokenizer_masks_digits_like_nltk():
    text = "Link eth0 DOWN on host-12: 99% loss, x\u00b2 retries"
    reference = nltk.tokenize.word_tokenize(text, preserve_line=True)
    assert ae.my_tokenize(text) == ["$NUM" if any(c.isdigit() for c in t) else t for t in reference]
    assert ae.my_tokenize(text)[:3] == ["Link", "$NUM", "DOWN"] and ae.my_tokenize("") == []
    assert ae.my_tokenize is Enc.my_tokenize and ae.encode_one_pellar_alert_v4 is Enc.encode_one_pellar_alert_v4


def test_lookup_dicts_floors_and_members():
    alerts = [alert(i, timedelta=5 if i < 2 else 7) for i in range(12)]
    alerts[0]["resource"] = "abcd.efgh.ijkl.mnop"
    d = Enc.generate_lookup_dicts(alerts, "v4", count_floor=11, verbose=False)
    assert list(d) == ["region", "datacenter", "service", "event", "severity", "timedelta", "resource", "text"]
    # 12 alerts: floor 11 keeps a value seen 12 times; timedelta (floor 1) keeps 7 (10x), 5 (2x)
    assert d["region"] == {"eu": 0} and d["service"] == {"net": 0} and d["timedelta"] == {7: 0, 5: 1}
    assert d["resource"] == [{"rtr": 0}, {"core": 0}, {"cor": 0}, {"eth": 0}, {"eth": 0}]
    assert d["text"] == {"Link $NUM down on $NUM": 0}
    d1 = Enc.generate_lookup_dicts(alerts, "v1", verbose=False)
    assert list(d1) == ["service", "event", "resource", "text"] and d1["service"] == {"net": 0}
    without = Enc.generate_lookup_dicts([alert(0)] + alerts, "v2", count_floor=0, verbose=False)
    assert "timedelta" not in without
    with pytest.raises(KeyError):
        Enc.generate_lookup_dicts(alerts + [alert(0)], "v2", count_floor=0, verbose=False)
    with pytest.raises(ValueError, match="^ERROR: unsupported encoder format v5$"):
        Enc.generate_lookup_dicts(alerts, "v5")


@pytest.mark.parametrize(
    "version, fields, codes, widths",
    [
        ("v4", {}, [0, 0, 0, 0, 0, 0, 0], [4, 3, 3, 2, 3, 2, 3]),
        ("v4", {"resource": "sw"}, [0, 0, 1, 1, 2, 1, 2], [4, 3, 3, 2, 3, 2, 3]),
        ("v4", {"resource": "", "event": "new"}, [3, 0, 2, 1, 2, 1, 2], [4, 3, 3, 2, 3, 2, 3]),
        ("v4", {"resource": "rtr.edge.lo"}, [0, 0, 0, 1, 1, 1, 1], [4, 3, 3, 2, 3, 2, 3]),
        ("v3", {}, [0, 0, 0, 0], [4, 3, 2, 3]),
        ("v2", {"timedelta": 60}, [0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0], [3, 2, 3, 4, 3, 3, 3, 2, 3, 2, 3, 2]),
        ("v2", {"timedelta": 60, "service": "db"}, [0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0], [3, 2, 3, 4, 3, 3, 3, 2, 3, 2, 3, 2]),
        ("v1", {"text": "Link 7 down on eth3 and more words here"}, [0, 0, 0, 0, 0, 0, 0, 1], [3, 3, 2, 3, 2, 3, 4, 2]),
    ],
)
def test_feature_versions(version, fields, codes, widths):
    func = getattr(Enc, f"encode_one_pellar_alert_{version}")
    vec, descr = func(alert(3, **fields), MASTER, generate_descr=True)
    assert vec == codes and descr == [("discrete", w) for w in widths]
    assert func(alert(3, **fields), MASTER) == codes


@pytest.mark.parametrize(
    "version, missing, error, message",
    [
        ("v4", "severity", RuntimeError, "ERROR: the key 'severity' (needed for format v2) not found in the alert object"),
        ("v3", "event", RuntimeError, "ERROR: the key 'event' (needed for format v3) not found in the alert object"),
        ("v2", "timedelta", RuntimeError, "ERROR: the key 'timedelta' (needed for format v2) not found in the alert object"),
        ("v1", "text", AssertionError, ""),
    ],
)
def test_missing_alert_fields(version, missing, error, message):
    a = alert(1, timedelta=5)
    del a[missing]
    with pytest.raises(error) as info:
        getattr(Enc, f"encode_one_pellar_alert_{version}")(a, MASTER)
    assert str(info.value) == message


def test_text_prefix_is_cut_at_30_characters():
    long_text = "alpha beta gamma delta epsilon zeta"
    d = Enc.generate_lookup_dicts([alert(0, text=long_text)] * 11, "v1", verbose=False)
    assert list(d["text"]) == ["alpha beta gamma delta epsilon"]
    assert Enc.encode_one_pellar_alert_v1(alert(0, text=long_text + " eta"), d) [-1] == 0


def test_constructor_and_encode(capsys):
    with pytest.raises(ValueError) as info:
        Enc("V4")
    assert str(info.value) == "ERROR: requested feature version V4 is not supported (supported versions: v4,v3,v2,v1)"
    assert capsys.readouterr().out == ""
    enc = Enc("v4", True, MASTER, 1, extra=2)
    assert enc.get_encoder_params() is MASTER and list(enc.version_to_func_map) == ["v4", "v3", "v2", "v1"]
    features, ids, descr = enc.encode([alert(1), alert(2, severity="minor"), alert(1)])
    assert features.tolist() == [[0, 0, 0, 0, 0, 0, 0], [0, 1, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0]]
    assert ids.tolist() == ["a1", "a2", "a1"] and len(descr) == 7
    assert capsys.readouterr().out == "alertEncoder (INFO): Processed 3 original alerts\n"
    one = enc.encode(alerts=[alert(5)])[0]
    assert one.shape == (1, 7)
    for bad in ((alert(1),), []):
        with pytest.raises(AssertionError):
            enc.encode(bad)
    with pytest.raises(KeyError):
        enc.encode([alert(1)], id_field="uid")


def test_fit_returns_the_held_set():
    enc = Enc("v3", verbose=False)
    first = enc.fit([alert(i) for i in range(3)])
    assert enc.get_encoder_params() is first
    assert enc.fit([alert(i) for i in range(3)]) is not first


def test_dictionary_file_layout_and_round_trip(tmp_path):
    enc = Enc("v2", verbose=False, encoder_dicts={"event": {"caf\u00e9": 0, "x": 1}, "timedelta": {5: 0}, "resource": [{}, {"a": 0}]})
    buf = io.StringIO()
    enc.save(buf)
    expected = (
        '{\n    "event": {\n        "caf\\u00e9": 0,\n        "x": 1\n    },\n    "timedelta": {\n        "5": 0\n    },\n'
        '    "resource": [\n        {},\n        {\n            "a": 0\n        }\n    ]\n}'
    )
    assert buf.getvalue() == expected
    path = str(tmp_path / "dicts.Json")
    enc.save(path)
    with open(path) as f:
        assert f.read() == expected
    loaded = Enc("v2", verbose=False)
    with pytest.raises(pickle.UnpicklingError):  # not ending in lower-case "json": the legacy form
        loaded.load(path)
    assert loaded.get_encoder_params() is None
    os.rename(path, str(tmp_path / "dictsjson"))
    loaded.load(str(tmp_path / "dictsjson"))
    assert loaded.get_encoder_params()["timedelta"] == {"5": 0}
    # A number key comes back as text; the loaded encoder still finds the number.
    assert Enc.encode_via_dict(5, loaded.get_encoder_params()["timedelta"]) == 0
    with pytest.raises(ValueError, match=r"^alertEncoder \(ERROR\): unsupported handle type "):
        loaded.load(tmp_path / "dictsjson")
    with pytest.raises(RuntimeError, match=r"^alertEncoder \(ERROR\): Save request failed. Encoder parameters not set.$"):
        Enc().save(str(tmp_path / "none.json"))
    assert not (tmp_path / "none.json").exists()


def test_fitted_and_loaded_encoders_agree(tmp_path):
    alerts = [alert(i, timedelta=[5, 60][i % 2], severity="minor" if i % 3 else "major") for i in range(20)]
    enc = Enc("v2", verbose=False, encoder_dicts=Enc.generate_lookup_dicts(alerts, "v2", count_floor=0, verbose=False))
    enc.save(str(tmp_path / "d.json"))
    loaded = Enc("v2", verbose=False)
    loaded.load(str(tmp_path / "d.json"))
    np.testing.assert_array_equal(loaded.encode(alerts)[0], enc.encode(alerts)[0])


def test_legacy_pickle(tmp_path, capsys):
    path = tmp_path / "dicts.pkl"
    path.write_bytes(pickle.dumps(MASTER, protocol=2))
    enc = Enc()
    enc.load(str(path))
    assert enc.get_encoder_params() == MASTER
    assert capsys.readouterr().out == "WARN: Pickle encoder dict format is obsolete!\n"
    marker = tmp_path / "ran"

    class Runs:
        def __reduce__(self):
            return (os.system, (f"touch {marker}",))

    path.write_bytes(pickle.dumps({"event": Runs()}))
    with pytest.raises(pickle.UnpicklingError):
        enc.load(str(path))
    assert not marker.exists() and enc.get_encoder_params() == MASTER
    with pytest.raises(json.JSONDecodeError):
        enc.load(io.StringIO(pickle.dumps(MASTER).decode("latin1")))
