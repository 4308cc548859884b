"""Recurrent networks built from layer configurations, and a trained recurrent forecaster.

The networks are built and trained in a child interpreter (``_network_child.py``), so that
loading TensorFlow stays out of this process; the tests check what the child reports.
"""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import optional_stacks

pytestmark = pytest.mark.slow

optional_stacks.require("dl", "keras", "tensorflow")

CHILD = pathlib.Path(__file__).with_name("_network_child.py")


@pytest.fixture(scope="module")
def report():
    env = dict(os.environ)
    src = pathlib.Path(__file__).resolve().parents[5] / "src"
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(src), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, str(CHILD)], capture_output=True, text=True, env=env, timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def _shape(layers):
    return [(l["class"], l["units"], l["return_sequences"], l["activation"]) for l in layers]


@pytest.mark.parametrize(
    "case, head, output, loss, metrics",
    [
        ("value", [("Dense", 6, None, "linear"), ("Reshape", None, None, None)], [5, 2, 3], "mse", []),
        ("distribution", [("Dense", 60, None, "linear"), ("Reshape", None, None, None),
                          ("Activation", None, None, "softmax")], [5, 1, 6, 10], "categorical_crossentropy", []),
        ("ad", [("Dense", 2, None, "sigmoid")], [5, 2], "binary_crossentropy", ["accuracy"]),
        ("classification", [("Dense", 4, None, "softmax")], [5, 4], "categorical_crossentropy", ["accuracy"]),
    ],
)
def test_prediction_heads(report, case, head, output, loss, metrics):
    got = report["heads"][case]
    assert _shape(got["layers"]) == [("LSTM", 4, False, "tanh")] + head
    assert (got["output"], got["loss"], got["metrics"]) == (output, loss, metrics)


def test_recurrent_stack_returns_sequences_until_its_last_layer(report):
    two = report["heads"]["two_layers"]["layers"]
    assert [(l["units"], l["return_sequences"], l["dropout"], l["recurrent_dropout"]) for l in two[:2]] == [
        (5, True, 0.0, 0.0), (3, False, 0.0, 0.2)]
    both = report["heads"]["bidirectional"]["layers"]
    assert [(l["class"], l["units"], l["return_sequences"]) for l in both[:2]] == [
        ("Bidirectional", 3, True), ("Bidirectional", 2, False)]


def test_unknown_types_and_empty_stacks_are_refused(report):
    assert report["refused"] == {"Value": "ValueError", "attention": "ValueError", "no_layers": "IndexError",
                                 "GRU": "ValueError"}


def test_eval_save_and_load(report):
    assert report["eval"] == {"value": 0, "classification": 2}  # the loss alone; loss and accuracy
    assert report["loaded"] == {"type": "Sequential", "max_difference": 0.0}
    assert report["bare_path"] == "ValueError"  # Keras saves only to ".keras" or ".h5" paths


def test_trained_forecaster_beats_the_last_value_repeated(report):
    quality = report["quality"]
    assert quality["ticks"] == [1500, 1501, 1502]  # T + k for the last tick T = 1499
    assert quality["mae"] < 0.5 * quality["naive_mae"], quality
