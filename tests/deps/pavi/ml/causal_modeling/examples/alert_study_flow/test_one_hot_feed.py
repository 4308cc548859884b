"""The one-hot feed list of symbol-code windows (checked against np.eye), and the bare-name
imports of the alert-study pipeline. Runs in the test process: no TensorFlow is loaded."""

import json
import sys

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples import alert_study_flow
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _one_hot

feed = _one_hot.create_input_feed_list


def eye_reference(descr, X):
    X = np.trunc(np.asarray(X, dtype=float)).astype(int)
    return [np.eye(card)[X[..., s]] for s, (_, card) in enumerate(descr)]


RNG = np.random.default_rng(3)
TWO = [("discrete", 3), ("discrete", 5)]


@pytest.mark.parametrize(
    "descr, X",
    [
        pytest.param([("discrete", 4)], RNG.integers(0, 4, (5, 3, 1)), id="one_segment"),
        pytest.param(TWO, np.stack([RNG.integers(0, 3, (2, 4)), RNG.integers(0, 5, (2, 4))], -1), id="two_segments"),
        pytest.param(TWO, np.array([[[2.9, -0.5], [0.2, 4.99]]]), id="float_codes_truncated"),
        pytest.param(json.loads(json.dumps(TWO)), np.array([[[2, 4], [0, 0]]]), id="description_read_from_json"),
        pytest.param([("discrete", 1)], np.zeros((3, 2, 1)), id="cardinality_one"),
        pytest.param([("discrete", 2), ("discrete", 2)], np.zeros((2, 0, 2), dtype=int), id="no_time_steps"),
        pytest.param([], np.zeros((2, 3, 0)), id="empty_description"),
    ],
)
def test_feed_list_equals_eye_rows(descr, X):
    out = feed(descr, X)
    ref = eye_reference(descr, X)
    assert len(out) == len(ref)
    for got, want in zip(out, ref):
        assert got.dtype == np.float64 and got.shape == want.shape
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize(
    "descr, X, error, message",
    [
        pytest.param(TWO, np.array([[[0, 0], [1, 5]], [[0, 1], [2, 2]]]), RuntimeError,
                     "ERROR: interpreting input data segment 1 as discrete symbol seq.(range=[2,5] but vocab is [0,4])",
                     id="code_equal_to_cardinality"),
        pytest.param([("discrete", 1)], np.array([[[1]]]), RuntimeError,
                     "ERROR: interpreting input data segment 0 as discrete symbol seq.(range=[1,1] but vocab is [0,0])",
                     id="cardinality_one_rejects_one"),
        pytest.param(TWO, np.array([[[-1.0, 0]]]), RuntimeError,
                     "ERROR: interpreting input data segment 0 as discrete symbol seq.(range=[-1,-1] but vocab is [0,2])",
                     id="negative_float_code"),
        pytest.param([("discrete", 3), ("vec", 3)], np.zeros((1, 1, 2)), RuntimeError,
                     "ERROR: unsupported keyword in inp_def (vec)", id="non_discrete_keyword"),
        # An earlier segment's range error comes before a later segment's keyword error.
        pytest.param([("discrete", 1), ("vec", 3)], np.ones((1, 1, 2)), RuntimeError,
                     "ERROR: interpreting input data segment 0 as discrete symbol seq.(range=[1,1] but vocab is [0,0])",
                     id="segments_in_order"),
        pytest.param([("discrete", 3, 1)], np.zeros((1, 1, 1)), ValueError, None, id="three_element_entry"),
        pytest.param([("discrete", 3)], np.zeros((0, 2, 1)), ValueError, None, id="no_samples"),
        pytest.param([("discrete", 3)], np.zeros((2, 1)), ValueError, None, id="rank_two"),
        pytest.param(TWO, np.zeros((1, 1, 1)), AssertionError, None, id="segment_count_mismatch"),
    ],
)
def test_feed_list_failures(descr, X, error, message):
    with pytest.raises(error) as info:
        feed(descr, X)
    if message is not None:
        assert str(info.value) == message


def test_padding_code_sets_the_last_column():
    pad = [3, 5]  # the encoder's cardinalities: the padding codes of a windowed description
    out = feed([("discrete", 4), ("discrete", 6)], np.array([[pad, [0, 0]]]))
    assert out[0][0, 0, -1] == 1.0 and out[1][0, 0, -1] == 1.0 and out[0][0, 0, :-1].sum() == 0


def test_bare_names_alias_the_package_modules_without_loading_tensorflow():
    import alert_encoder

    from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import alert_encoder as full

    assert alert_encoder is full
    assert full.__spec__.name == alert_study_flow.__name__ + ".alert_encoder"
    assert "tflearn" not in sys.modules
