"""The report of the attention child interpreter (``_attention_child.py``), run once for the
attention tests: loading TensorFlow stays out of the test process."""

import importlib.util
import json
import os
import pathlib
import subprocess
import sys

import pytest

CHILD = pathlib.Path(__file__).with_name("_attention_child.py")


@pytest.fixture(scope="session")
def attention_report():
    if importlib.util.find_spec("keras") is None or importlib.util.find_spec("tensorflow") is None:
        pytest.skip("Keras and TensorFlow are not installed (pip install .[dl])")
    env = dict(os.environ)
    src = pathlib.Path(__file__).resolve().parents[5] / "src"
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(src), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, str(CHILD)], capture_output=True, text=True, env=env, timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])
