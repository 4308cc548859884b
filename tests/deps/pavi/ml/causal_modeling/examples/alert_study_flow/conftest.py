"""Child interpreters build, train and query the TensorFlow graphs of these tests.

tflearn switches TensorFlow's v2 behaviour off for a whole process, so the graphs are never built
in the test process itself: ``_incident_child.py`` (sequence autoencoder and sliding embedder) and
``_static_models_child.py`` (static autoencoder, per-alert embedder, packaging) each run once per
test run, whichever pytest-xdist worker asks first, and report as JSON.
"""

import json
import os
import pickle
import subprocess
import sys
from pathlib import Path

import pytest
from filelock import FileLock

import optional_stacks

INCIDENT_CHILD = Path(__file__).with_name("_incident_child.py")


def made_once(tmp_path_factory, name, make):
    """(folder, result) of `make(folder)`, a JSON-able result, made once for the whole run: the
    pytest-xdist workers share one folder under the run's common temporary folder; the first
    worker to ask makes it under a file lock while the others wait, then they read its result
    (the children train for a minute or more)."""
    if not os.environ.get("PYTEST_XDIST_WORKER"):
        folder = tmp_path_factory.mktemp(name)
        return folder, make(folder)
    root = tmp_path_factory.getbasetemp().parent
    folder, result = root / name, root / (name + ".json")
    with FileLock(str(root / (name + ".lock"))):
        if not result.is_file():
            folder.mkdir(exist_ok=True)
            made = make(folder)
            result.write_text(json.dumps(made))
    return folder, json.loads(result.read_text())


@pytest.fixture(scope="session")
def incident_report(tmp_path_factory):
    optional_stacks.require("incident", "tflearn", "tf_keras", "tensorflow")
    return made_once(tmp_path_factory, "incident", _make_incident_report)[1]


def _make_incident_report(tmp):
    report = tmp / "report.json"
    env = dict(os.environ)
    src = Path(__file__).resolve().parents[7] / "src"
    if src.is_dir():
        env["PYTHONPATH"] = os.pathsep.join([str(src)] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    env.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
    env["CUDA_VISIBLE_DEVICES"] = ""
    # The time limit only guards against a hang.
    proc = subprocess.run([sys.executable, str(INCIDENT_CHILD), str(report), str(tmp)], env=env, capture_output=True,
                          text=True, timeout=1800)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(report.read_text())


SRC = str(Path(__file__).resolve().parents[7] / "src")
STATIC_CHILD = str(Path(__file__).resolve().parent / "_static_models_child.py")


class _RunsCode:
    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return (os.system, ("touch " + self.marker,))


@pytest.fixture(scope="session")
def static_models(tmp_path_factory):
    """One child interpreter trains the static and sequence autoencoders and loads them back through
    the embedders; gives (output directory, results) to every test that needs a trained model."""
    # Only looked up: importing tflearn here would switch this process to graph mode.
    optional_stacks.require("incident", "tflearn")
    return made_once(tmp_path_factory, "static_models", _make_static_models)


def _make_static_models(out):
    marker = out / "foreign-pickle-ran"
    with open(out / "foreign.pkl", "wb") as handle:
        pickle.dump({"event": _RunsCode(str(marker))}, handle)
    env = dict(os.environ, PYTHONPATH=SRC + os.pathsep + os.environ.get("PYTHONPATH", ""))
    proc = subprocess.run([sys.executable, STATIC_CHILD, str(out)], env=env, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert not marker.exists()
    with open(out / "results.json") as handle:
        return json.load(handle)
