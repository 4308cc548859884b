"""The two detectors built on Keras networks. They train in a child interpreter
(``_network_detectors_child.py``) so that TensorFlow stays out of this process; loading their
modules must not need it."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import optional_stacks

CHILD = pathlib.Path(__file__).with_name("_network_detectors_child.py")


def _run(args, timeout):
    env = dict(os.environ)
    src = pathlib.Path(__file__).resolve().parents[5] / "src"
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(src), env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, env=env, timeout=timeout)


def test_modules_load_without_tensorflow():
    probe = (
        "import sys\n"
        "import quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.neural_network_nsa\n"
        "import quilta_ts_libs.deps.vorn.deep_learning.anomaly_detector\n"
        "print(any(n.split('.')[0] in ('tensorflow', 'keras') for n in sys.modules))\n"
    )
    done = _run(["-c", probe], 300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "False"


@pytest.mark.slow
@optional_stacks.needs("dl", "scikeras", "tensorflow")
def test_network_detectors_rank_planted_outliers():
    done = _run([str(CHILD)], 900)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    for name, got in report.items():
        assert got["finite"] and got["pickled_same"] and got["repeatable"], name
        assert got["auc"] >= 0.9, (name, got["auc"])
    assert report["neuralnetworknsa"]["labels"] == [-1, 1]
