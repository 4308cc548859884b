"""Embedder package assembly: the directory, its copied files and "config.json"; the packaging
program run in child processes."""

import json
import os
import subprocess
import sys
from pathlib import Path

import h5py
import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import bundle_builder as bb

pytestmark = pytest.mark.slow

TOOL = "quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.bundle_builder"
SRC = str(Path(__file__).resolve().parents[7] / "src")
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


def start(argv, cwd):
    env = dict(os.environ, PYTHONPATH=SRC + os.pathsep + os.environ.get("PYTHONPATH", ""))
    return subprocess.Popen([sys.executable, "-m", TOOL, *argv], cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def finish(proc):
    out, err = proc.communicate(timeout=300)  # only a guard against a hang
    return proc.returncode, out, err


def command_line(pkg, fea, model, dicts, num_layers="2", l2_weight="1e-4"):
    """Short and long forms mixed; every value as text, as a shell passes it."""
    return ["--packdir", pkg, "-feafn", fea, "--modelfn", model, "-num_layers", num_layers, "--cell_size", "16",
            "-l2_weight", l2_weight, "--encoder_version", "v4", "-time_resolution", "60", "--dicts_fn", dicts,
            "-timefield", "updateTime"]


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


TYPES = {"modelfn": str, "num_layers": int, "cell_size": int, "seq_length": int, "l2_weight": float, "fea_dim": int,
         "encoder_version": str, "timefield": str, "fea_descr": list, "time_resolution": int, "dicts_fn": str,
         "origin_info": str}


def test_program_replaces_an_earlier_package(inputs):
    tmp, fea, model, dicts = inputs
    pkg = tmp / "out" / "pkg"
    pkg.mkdir(parents=True)
    for name in ("config.json", "ckpt-7.index"):
        (pkg / name).write_text("old")
    code, out, err = finish(start(command_line("out/pkg/", fea, model, dicts) + ["-f"], cwd=tmp))
    assert code == 0, err
    lines = out.splitlines()
    assert lines[0] == 'WARN: Package directory "out/pkg/" already exists and is not empty. REMOVING! (-f)'
    # The directory exactly as typed, trailing separator included.
    assert lines[-1] == "INFO: Packaging completed successfully. Package directory: out/pkg/"
    assert sorted(os.listdir(pkg)) == ["ckpt-39.index", "ckpt-39.meta", "ckpt-390.index", "config.json",
                                       "feat.h5.dicts.json"]
    config = json.loads((pkg / "config.json").read_text())
    assert list(config) == KEYS
    assert {key: type(value) for key, value in config.items()} == TYPES
    assert (config["num_layers"], config["cell_size"], config["l2_weight"], config["time_resolution"]) == \
        (2, 16, 0.0001, 60)
    assert (config["seq_length"], config["fea_dim"], config["timefield"]) == (4, 3, "updateTime")
    assert config["modelfn"] == os.path.join(".", "pkg", "ckpt-39")


def test_program_refusals(inputs):
    """Every refusal ends with a failure status and leaves the file system as it was."""
    tmp, fea, model, dicts = inputs
    cases = {}

    def case(name, argv, expected_code, expected_error, before=None):
        where = tmp / name
        where.mkdir()
        if before is not None:
            before(where)
        listing = sorted(p.relative_to(where) for p in where.rglob("*"))
        cases[name] = (start(argv, cwd=where), where, listing, expected_code, expected_error)

    def occupied(where):
        (where / "pkg").mkdir()
        (where / "pkg" / "stale.index").write_text("old")

    def working_tree(where):
        (where / "notes.txt").write_text("keep")
        (where / "src").mkdir()
        (where / "src" / "config.json").write_text("{}")

    full = command_line("pkg", fea, model, dicts)
    case("missing_option", full[:-2], 2, "error: the following arguments are required: -timefield/--timefield")
    case("fractional_integer", command_line("pkg", fea, model, dicts, num_layers="2.0"), 2,
         "error: argument -num_layers/--num_layers: '2.0' is not a whole number")
    case("missing_feature_file", command_line("pkg", "gone.h5", model, dicts), 1,
         "error: -feafn: input file not found: gone.h5")
    case("missing_dicts_file", command_line("pkg", fea, model, "gone.json"), 1,
         "error: -dicts_fn: input file not found: gone.json")
    case("missing_model_files", command_line("pkg", fea, str(tmp / "nothing-here"), dicts), 1,
         "error: -modelfn: no model file starts with %s" % (tmp / "nothing-here"))
    case("occupied_without_force", full, 1,
         'RuntimeError: ERROR: Package directory "pkg" already exists and is not empty. (Use "-f" to force)', occupied)
    # "-f" never removes what is not an earlier package, such as the working directory itself.
    case("force_at_working_directory", command_line(".", fea, model, dicts) + ["-f"], 1,
         'RuntimeError: ERROR: Package directory "." is not an embedder package', working_tree)
    for name, (proc, where, listing, expected_code, expected_error) in cases.items():
        code, out, err = finish(proc)
        assert (code, expected_error in err) == (expected_code, True), (name, err[-2000:])
        assert "Packaging completed" not in out, name
        assert sorted(p.relative_to(where) for p in where.rglob("*")) == listing, name
    assert (tmp / "occupied_without_force" / "pkg" / "stale.index").read_text() == "old"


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
    # The program, given the same settings as text, writes that very package.
    code, _, err = finish(start(["-packdir", "cli/pkg", "-feafn", str(out / "features.h5"), "-modelfn",
                                 str(seq / "seq_model"), "-num_layers", "1", "-cell_size", "3", "-l2_weight", "0.01",
                                 "-encoder_version", "v4", "-time_resolution", "60", "-dicts_fn",
                                 str(out / "alerts.dicts.pkl"), "-timefield", "updateTime"], cwd=out))
    assert code == 0, err
    for name in os.listdir(pkg):
        assert (out / "cli" / "pkg" / name).read_bytes() == (pkg / name).read_bytes(), name
