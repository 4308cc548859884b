"""Embedder package assembly: the directory, its copied files and "config.json"."""

import json
import os

import h5py
import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import bundle_builder as bb

KEYS = ["modelfn", "num_layers", "cell_size", "seq_length", "l2_weight", "fea_dim", "encoder_version", "timefield",
        "fea_descr", "time_resolution", "dicts_fn", "origin_info"]


@pytest.fixture
def inputs(tmp_path):
    fea = tmp_path / "feat.h5"
    with h5py.File(fea, "w") as f:
        f["X_train"] = np.zeros((5, 4, 9), dtype=np.int64)
        f["X_train_descr"] = json.dumps([["discrete", 4], ["discrete", 3], ["discrete", 2]])
    models = tmp_path / "runs"
    models.mkdir()
    for name in ("ckpt-39.index", "ckpt-39.meta", "ckpt-390.index", "other-39.index"):
        (models / name).write_bytes(name.encode())
    dicts = tmp_path / "feat.h5.dicts.json"
    dicts.write_text("{}")
    return tmp_path, str(fea), str(models / "ckpt-39"), str(dicts)


def build(pkg, fea, model, dicts, force=False):
    bb.assemble_config_and_package_all(str(pkg), fea, model, 2, 16, 0.5, "v4", 60, dicts, "updateTime", force)


def test_package_from_synthetic_files(inputs, capsys):
    tmp, fea, model, dicts = inputs
    os.utime(dicts, (1_000_000, 1_000_000))
    build(str(tmp / "out") + "//pkg/", fea, model, dicts)
    pkg = tmp / "out" / "pkg"
    assert sorted(os.listdir(pkg)) == ["ckpt-39.index", "ckpt-39.meta", "ckpt-390.index", "config.json",
                                       "feat.h5.dicts.json"]
    assert (pkg / "ckpt-390.index").read_bytes() == b"ckpt-390.index"
    assert os.stat(pkg / "feat.h5.dicts.json").st_mtime == 1_000_000
    text = (pkg / "config.json").read_text()
    assert text.endswith("}") and '\n    "fea_descr": [\n        [\n            "discrete",' in text
    config = json.loads(text)
    assert list(config) == KEYS
    assert config["modelfn"] == os.path.join(".", "pkg", "ckpt-39")
    assert config["dicts_fn"] == os.path.join(".", "pkg", "feat.h5.dicts.json")
    assert (config["seq_length"], config["fea_dim"], config["num_layers"], config["l2_weight"]) == (4, 3, 2, 0.5)
    assert type(config["l2_weight"]) is float and type(config["cell_size"]) is int
    assert config["origin_info"] == ("Original model location: %s; Original dictsfn location: %s; "
                                     "Original feature file location: %s; " % (model, dicts, fea))
    lines = capsys.readouterr().out.splitlines()
    assert "WARN" not in "".join(lines)
    assert sum(line.startswith("INFO:\t\t" + os.path.dirname(model)) for line in lines) == 3
    assert "INFO:\t\tfeat.h5.dicts.json --> " + str(tmp / "out") + "//pkg/" in lines
    assert "INFO: Determined seq_len=4, fea_dim=3, and descr=[['discrete', 4], ['discrete', 3], ['discrete', 2]]" \
        in lines


def test_occupied_directory(inputs, capsys):
    tmp, fea, model, dicts = inputs
    pkg = tmp / "pkg"
    pkg.mkdir()
    build(pkg, fea, model, dicts)  # an empty directory is used as it is
    (pkg / "stale.index").write_text("old")
    with pytest.raises(RuntimeError) as err:
        build(pkg, str(tmp / "missing.h5"), model, dicts)
    assert str(err.value) == 'ERROR: Package directory "%s" already exists and is not empty. (Use "-f" to force)' % pkg
    assert (pkg / "stale.index").exists()
    capsys.readouterr()
    # force replaces an earlier package; a failing feature file leaves it empty.
    with pytest.raises(OSError):
        build(pkg, str(tmp / "missing.h5"), model, dicts, force=True)
    assert 'WARN: Package directory "%s" already exists and is not empty. REMOVING! (-f)' % pkg \
        in capsys.readouterr().out
    assert os.listdir(pkg) == []


@pytest.mark.parametrize("layout", ["no_config", "subdirectory", "not_a_directory"])
def test_force_refuses_what_is_no_package(inputs, layout):
    tmp, fea, model, dicts = inputs
    target = tmp / "precious"
    if layout == "not_a_directory":
        target.write_text("data")
    else:
        target.mkdir()
        (target / "notes.txt").write_text("keep")
        if layout == "subdirectory":
            (target / "config.json").write_text("{}")
            (target / "sub").mkdir()
    with pytest.raises((RuntimeError, NotADirectoryError)):
        build(target, fea, model, dicts, force=True)
    assert target.exists() and (layout == "not_a_directory" or (target / "notes.txt").exists())


def test_missing_training_set(inputs):
    tmp, fea, model, dicts = inputs
    bad = tmp / "bad.h5"
    with h5py.File(bad, "w") as f:
        f["X_train_descr"] = "[]"
    with pytest.raises(AssertionError):
        build(tmp / "pkg", str(bad), model, dicts)
    assert os.listdir(tmp / "pkg") == []


def test_package_of_a_trained_sequence_model(static_models):
    out, R = static_models
    pkg = out / "pkgs" / "pkg"
    seq = out / "seq"
    ckpt = sorted(n for n in os.listdir(seq) if n.startswith("seq_model"))
    assert len(ckpt) == 3 and sorted(os.listdir(pkg)) == sorted(ckpt + ["alerts.dicts.pkl", "config.json"])
    for name in ckpt:
        assert (pkg / name).read_bytes() == (seq / name).read_bytes()
    # The child rebuilt the model from "config.json" and its relative checkpoint path.
    assert R["package_reloaded"] == [os.path.join(".", "pkg", "seq_model"), True]
