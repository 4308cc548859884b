"""A regressor network's own `score` takes a target of any numeric dtype: float64 (as
scikit-learn's searches hand it), float32, integers and lists give scikit-learn's R² of the
network's predictions, with and without sample weights, for one and two outputs; a search on its
default scoring scores a network as a number.

The networks are trained in a child interpreter (``_network_scores_child.py``, a few tiny windows
for one epoch), so that loading TensorFlow stays out of this process; the tests check what the
child reports."""

import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import optional_stacks

pytestmark = pytest.mark.slow

CHILD = pathlib.Path(__file__).with_name("_network_scores_child.py")
needs_dl = optional_stacks.needs("dl", "scikeras", "tensorflow")
NETWORKS = ["DNNRegressor", "DeepDNNRegressor", "SimpleLSTMRegressor", "DeepLSTMRegressor", "SimpleCNNRegressor",
            "DeepCNNRegressor", "WaveNetRegressor", "SeriesNetRegressor"]


@pytest.fixture(scope="module")
def reports():
    env = dict(os.environ)
    src = pathlib.Path(__file__).resolve().parents[4] / "src"
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(src), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, str(CHILD)], capture_output=True, text=True, env=env, timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@needs_dl
@pytest.mark.parametrize("name", NETWORKS)
def test_a_network_scores_targets_of_any_numeric_dtype_as_r2(reports, name):
    for outputs, got in reports["scores"][name].items():
        assert set(got) == {"float64", "float32", "int64", "list", "weighted"}
        for kind, (score, reference) in got.items():
            assert np.isfinite(score), (outputs, kind)
            np.testing.assert_allclose(score, reference, rtol=1e-6, atol=1e-7, err_msg="%s outputs, %s" % (outputs, kind))


@needs_dl
def test_a_search_on_its_default_scoring_scores_a_network(reports):
    got = reports["search"]
    assert got["paths"] == 2 and all(score is not None and np.isfinite(score) for score in got["scores"])
