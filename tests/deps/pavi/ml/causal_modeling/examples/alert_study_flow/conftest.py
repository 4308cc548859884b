"""One child interpreter builds, trains and queries every TensorFlow graph of these tests.

tflearn switches TensorFlow's v2 behaviour off for a whole process, so the graphs are never built
in the test process itself: ``_incident_child.py`` runs once per session and reports as JSON.
"""

import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

CHILD = Path(__file__).with_name("_incident_child.py")


@pytest.fixture(scope="session")
def incident_report(tmp_path_factory):
    for name in ("tflearn", "tf_keras", "tensorflow"):
        if importlib.util.find_spec(name) is None:
            pytest.skip(f"{name} is not installed (extra 'incident')")
    tmp = tmp_path_factory.mktemp("incident")
    report = tmp / "report.json"
    env = dict(os.environ)
    src = Path(__file__).resolve().parents[7] / "src"
    if src.is_dir():
        env["PYTHONPATH"] = os.pathsep.join([str(src)] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    env.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
    env["CUDA_VISIBLE_DEVICES"] = ""
    # The time limit only guards against a hang.
    proc = subprocess.run([sys.executable, str(CHILD), str(report), str(tmp)], env=env, capture_output=True,
                          text=True, timeout=1800)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(report.read_text())
