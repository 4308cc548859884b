"""The chain as a user runs it: window_extractor, set_combiner and bottleneck_trainer started as
programs in child processes on alert files written here (format v2, a JSON and a pickled file),
their output read back with h5py; a second trainer run continues from the first's checkpoint."""

import json
import os
import pickle
import subprocess
import sys
from pathlib import Path

import h5py
import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import window_extractor as we

import optional_stacks

pytestmark = pytest.mark.slow

PACKAGE = "quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow."
SRC = str(Path(__file__).resolve().parents[7] / "src")
THIRTEEN = {"X_train", "Y_train", "X_dev", "Y_dev", "X_test", "Y_test", "trainset_simid", "devset_simid",
            "testset_simid", "X_train_descr", "trainset_info", "devset_info", "testset_info"}


def run(tool, *argv, cwd):
    env = dict(os.environ, PYTHONPATH=SRC + os.pathsep + os.environ.get("PYTHONPATH", ""))
    return subprocess.run([sys.executable, "-m", PACKAGE + tool, *argv], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=300)


def v2_alerts(n=260, seed=0):
    rng = np.random.default_rng(seed)
    # Mostly a minute apart, with collisions and one long quiet spell.
    gaps = rng.choice([0, 30, 60, 60, 60, 95], size=n)
    gaps[n // 2] = 3600
    times = 1_600_000_000 + np.cumsum(gaps)
    return [{
        "id": 5000 + i, "region": "eu", "datacenter": "dc1", "service": "svc", "severity": "major",
        "event": "e%d" % rng.integers(0, 4), "resource": "host%d.cpu.core" % rng.integers(0, 3),
        "text": ["Disk full on node", "Link down"][int(rng.integers(0, 2))],
        "lastReceiveTime": {"epoch_time": int(t)},
    } for i, t in enumerate(times)]


def check_feature_file(path):
    with h5py.File(path) as f:
        assert set(f) == THIRTEEN
        descr = json.loads(f["X_train_descr"][()])
        pad = np.array([size - 1 for _, size in descr])
        simids = np.concatenate([f[p + "set_simid"][()] for p in ("train", "dev", "test")])
        np.testing.assert_array_equal(simids, np.arange(len(simids)))
        for part in ("train", "dev", "test"):
            X = f["X_" + part][()]
            np.testing.assert_array_equal(f["Y_" + part][()], X)
            assert (X <= pad).all() and (X >= 0).all()
            ids = pickle.loads(f[part + "set_info"][()].tobytes())
            assert ids.shape == X.shape[:2]
            np.testing.assert_array_equal(ids == -1, (X == pad).all(axis=-1))
        return descr, len(simids)


@pytest.fixture(scope="module")
def pooled(tmp_path_factory):
    """Two extractions (all alerts; one event's alerts with the first's dictionaries) and their pool."""
    tmp_path = tmp_path_factory.mktemp("chain")
    alerts = v2_alerts()
    (tmp_path / "a.json").write_text(json.dumps(alerts[:100]))
    (tmp_path / "b.pkl").write_bytes(pickle.dumps(alerts[100:]))
    (tmp_path / "files.fof").write_text("a.json\nb.pkl\n")
    extracted = run("window_extractor", "-i", "files.fof", "-o", "one.h5", "-t", "60", "-win", "4", "-v", "v2", "-s",
                    cwd=tmp_path)
    assert extracted.returncode == 0, extracted.stderr
    cwd = os.getcwd()
    os.chdir(tmp_path)  # the file of files names its alert files relative to the working directory
    try:
        we.main(["-i", "files.fof", "-o", "two.h5", "-t", "60", "-win", "4", "-v", "v2", "-LD", "one.h5.dicts.json",
                 "-C", "event:e1", "-s"])
    finally:
        os.chdir(cwd)
    (tmp_path / "pool.fof").write_text("one.h5\ntwo.h5\n")
    combined = run("set_combiner", "-i", "pool.fof", "-o", "pool.h5", cwd=tmp_path)
    assert combined.returncode == 0, combined.stderr
    return tmp_path, extracted, combined


def test_extract_then_pool(pooled):
    tmp_path, extracted, combined = pooled
    assert "INFO: Total alerts: 260" in extracted.stdout and "INFO: Got" not in extracted.stdout
    descr, windows = check_feature_file(tmp_path / "one.h5")
    assert len(descr) == 11 and all(kind == "discrete" for kind, _ in descr)
    dicts = json.loads((tmp_path / "one.h5.dicts.json").read_text())
    assert dicts["region"] == {"eu": 0}
    assert check_feature_file(tmp_path / "two.h5")[0] == descr
    with h5py.File(tmp_path / "pool.h5") as pool, h5py.File(tmp_path / "one.h5") as one, \
            h5py.File(tmp_path / "two.h5") as two:
        for key in ("X_train", "Y_dev", "X_test"):
            np.testing.assert_array_equal(pool[key][()], np.concatenate([one[key][()], two[key][()]]))
        for key in ("trainset_info", "testset_info"):
            np.testing.assert_array_equal(
                pickle.loads(pool[key][()].tobytes()),
                np.concatenate([pickle.loads(f[key][()].tobytes()) for f in (one, two)]))
        assert combined.stdout.splitlines()[-1] == "INFO: Created a pool file with X_train shape=%s" % (
            pool["X_train"].shape,)


@optional_stacks.needs("incident", "tflearn")
def test_train_on_the_pool_then_continue_from_its_checkpoint(pooled):
    tmp_path = pooled[0]
    exp = "exp_lr0.0010_LS8x1noL2B32"
    argv = ["-i", "pool.h5", "-rd", "models", "-ld", "logs", "-e", "1", "-nl", "1", "-H", "8", "-B", "32",
            "-infofn_exploc", "where.txt"]
    first = run("bottleneck_trainer", *argv, cwd=tmp_path)
    assert first.returncode == 0, first.stderr[-3000:]
    assert (tmp_path / "where.txt").read_text() == "Rundir=models/%s/checkpoints\nLogdir=logs/%s\n" % (exp, exp)
    assert 'INFO: Creating run dir: "models/%s/checkpoints"' % exp in first.stdout
    # tflearn's progress display leaves terminal control codes before the closing lines.
    assert first.stdout.endswith("INFO: Training completed. Locations:\nModel dir = models/%s/checkpoints\n"
                                 "Log dir = logs/\n" % exp)
    saved = sorted((tmp_path / "models" / exp).glob("checkpoints-*.index"))
    assert len(saved) >= 1 and (tmp_path / "models" / exp / "checkpoints").is_dir()
    assert list((tmp_path / "logs" / exp).rglob("events.out.tfevents*"))
    prefix = str(saved[-1])[:-len(".index")]

    second = run("bottleneck_trainer", *argv, "-m", prefix, cwd=tmp_path)
    assert second.returncode == 0, second.stderr[-3000:]
    assert 'INFO: Using existing dir "models/%s/checkpoints"' % exp in second.stdout
    assert "INFO: loading pre-existing model from %s" % prefix in second.stdout
    assert "Starting point=%s" % prefix in second.stdout
    steps = lambda paths: {int(p.name[len("checkpoints-"):-len(".index")]) for p in paths}  # noqa: E731
    after = steps((tmp_path / "models" / exp).glob("checkpoints-*.index"))
    assert max(after) > max(steps(saved))  # the step count went on from the restored model


def test_an_error_ends_the_program_with_a_failure_status(tmp_path):
    done = run("set_combiner", "-i", "missing.fof", "-o", "o.h5", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.strip().splitlines() == ["set_combiner.py: error: -i: input file not found: missing.fof"]
    assert not (tmp_path / "o.h5").exists()
    # A feature file the list names that is not there: looked for before the pool file is made.
    (tmp_path / "pool.fof").write_text("gone.h5\n")
    done = run("set_combiner", "-i", "pool.fof", "-o", "o.h5", cwd=tmp_path)
    assert done.returncode == 1 and done.stderr.strip().endswith("input file not found: gone.h5")
    assert "Traceback" not in done.stderr and not (tmp_path / "o.h5").exists()
