"""Forecaster sizing a scikeras network to the windows its steps make.

The networks are fitted in a child interpreter (``_deep_learning_child.py``), so that loading
TensorFlow stays out of this process; the tests check what the child reports.
"""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import optional_stacks

pytestmark = pytest.mark.slow

optional_stacks.require("dl", "scikeras", "tensorflow")

CHILD = pathlib.Path(__file__).with_name("_deep_learning_child.py")


@pytest.fixture(scope="module")
def reports():
    env = dict(os.environ)
    src = pathlib.Path(__file__).resolve().parents[5] / "src"
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(src), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, str(CHILD)], capture_output=True, text=True, env=env,
                          timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize(
    "case, pushed_in, pushed_out, y_shape",
    [
        ("flatten", [24, 3], 8, [500, 8]),
        ("structured", [24, 3], [4, 2], [500, 4, 2]),
        ("no-output-type", [24, 3], 8, [500, 4, 2]),
        ("flat-windows", [72], 8, [500, 8]),
    ],
)
def test_network_is_sized_to_the_windows(reports, case, pushed_in, pushed_out, y_shape):
    got = reports[case]
    assert got["is_dl"] is True
    assert (got["input"], got["output"], got["y_shape"]) == (pushed_in, pushed_out, y_shape)
    assert got["forecast_shape"] == [4, 2]


def test_unknown_output_type_is_refused_after_the_steps_are_fitted(reports):
    assert reports["refused"] == {"message": "Output Dimension is not set properly",
                                  "window_fitted": True, "input": [1]}
