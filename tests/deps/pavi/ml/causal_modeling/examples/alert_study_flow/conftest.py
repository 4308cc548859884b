import importlib.util
import json
import os
import pickle
import subprocess
import sys
from pathlib import Path

import pytest

SRC = str(Path(__file__).resolve().parents[7] / "src")
CHILD = str(Path(__file__).resolve().parent / "_static_models_child.py")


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
    if importlib.util.find_spec("tflearn") is None:
        pytest.skip("the extra 'incident' (tflearn) is not installed")
    out = tmp_path_factory.mktemp("static_models")
    marker = out / "foreign-pickle-ran"
    with open(out / "foreign.pkl", "wb") as handle:
        pickle.dump({"event": _RunsCode(str(marker))}, handle)
    env = dict(os.environ, PYTHONPATH=SRC + os.pathsep + os.environ.get("PYTHONPATH", ""))
    proc = subprocess.run([sys.executable, CHILD, str(out)], env=env, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert not marker.exists()
    with open(out / "results.json") as handle:
        return out, json.load(handle)
