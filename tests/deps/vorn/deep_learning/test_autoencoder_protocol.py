"""The encoder-decoders under scikit-learn's estimator protocol: clone, parameters that reach
the built network, fit leaving the parameters alone, fitted checks, and an EchoDetector in a
grid search. The networks run in a child interpreter (``_autoencoder_protocol_child.py``) on a
few windows for one epoch, so that TensorFlow stays out of this process."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import optional_stacks

pytestmark = [pytest.mark.slow, optional_stacks.needs("dl", "scikeras", "tensorflow")]

CHILD = pathlib.Path(__file__).with_name("_autoencoder_protocol_child.py")
NETWORKS = ["DNNAutoEncoder", "Seq2SeqAutoEncoder", "CNNAutoEncoder", "DNNVariationalAutoEncoder"]


@pytest.fixture(scope="module")
def report():
    env = dict(os.environ)
    src = pathlib.Path(__file__).resolve().parents[4] / "src"
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(src), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, str(CHILD)], capture_output=True, text=True, env=env,
                          timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("name", NETWORKS)
def test_network_clones_and_keeps_its_parameters(report, name):
    seen = report[name]
    assert seen["clone_same_params"] and not seen["output_is_a_parameter"]
    assert seen["fit_keeps_params"]
    assert seen["unfitted_check"] == "NotFittedError" and seen["fitted_check"] == "passed"
    assert seen["reconstruction_shape"] == [5, 4]
    small, large = seen["weights_by_code_size"]
    assert small < large


@pytest.mark.parametrize("name", NETWORKS)
def test_windows_of_another_shape_are_refused_naming_input_dimension(report, name):
    fit_error, predict_error = report[name]["refused"]["fit"], report[name]["refused"]["predict"]
    assert fit_error[0] == "ValueError" and predict_error[0] == "ValueError"
    assert "windows of shape (3,)" in fit_error[1] and "input_dimension=(1,)" in fit_error[1]
    assert "set input_dimension=(3,)" in fit_error[1]
    assert "input_dimension=(4,)" in predict_error[1] and predict_error[1].startswith(
        name + ".predict")


def test_code_size_set_on_a_clone_sizes_the_dense_bottleneck(report):
    # 4 inputs, 4 hidden units, code c: 20 + 5c + (4c + 4) + 20 weights and biases
    assert report["DNNAutoEncoder"]["weights_by_code_size"] == [44 + 9 * 1, 44 + 9 * 3]


def test_echo_detector_clones_and_goes_in_a_grid_search(report):
    echo = report["echo"]
    assert echo["clone_steps"] == ["window", "model"]
    assert echo["scores"] == [53.0, 71.0]
    assert echo["unchanged_code_size"] == 4
