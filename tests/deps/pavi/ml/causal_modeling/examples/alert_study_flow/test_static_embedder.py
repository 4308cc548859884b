"""The static dense autoencoder and its per-alert embedder. The graphs are built, trained and loaded
in the one child interpreter of the ``static_models`` fixture; the feed list needs no TensorFlow."""

import numpy as np
import pytest
from scipy.special import softmax

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _one_hot

pytestmark = pytest.mark.slow

feed_list = _one_hot.create_static_feed_list


@pytest.mark.parametrize("descr, X", [
    ([("discrete", 4), ("discrete", 3)], [[0, 2, 9, 9, 9], [3, 0, 9, 9, 9], [1.0, 2.7, 9, 9, 9]]),
    ([("discrete", 1)], [[0], [0]]),
])
def test_feed_list_against_eye(descr, X):
    X = np.asarray(X)
    out = feed_list(descr, X)
    assert len(out) == len(descr)
    for i, (_, V) in enumerate(descr):
        assert out[i].dtype == np.float64
        np.testing.assert_array_equal(out[i], np.eye(V)[X[:, i].astype(int)].reshape(len(X), V))


@pytest.mark.parametrize("descr, X, error, message", [
    ([("discrete", 5), ("discrete", 5), ("discrete", 5)], [[0, 0, 7], [0, 0, 0], [1, 1, 3]], RuntimeError,
     "ERROR: interpreting input data segment (dims 2:3) as discrete symbol seq.(range=0:7, but vocab is [0,4])"),
    ([("discrete", 3)], [[3]], RuntimeError,
     "ERROR: interpreting input data segment (dims 0:1) as discrete symbol seq.(range=3:3, but vocab is [0,2])"),
    ([("discrete", 3)], [[-1.5]], RuntimeError,
     "ERROR: interpreting input data segment (dims 0:1) as discrete symbol seq.(range=-1:-1, but vocab is [0,2])"),
    ([("discrete", 3), ("vector", 2)], [[0, 0]], RuntimeError, "ERROR: unsupported keyword in inp_def (vector)"),
    ([("discrete", 3), ("discrete", 3), ("discrete", 3)], [[0, 1]], AssertionError, ""),
    ([("discrete", 3, 1)], [[0]], ValueError, None),
    # No rows: the symbol range of a segment is undefined.
    ([("discrete", 3)], np.zeros((0, 2)), ValueError, None),
    # The first failing segment is the one reported.
    ([("discrete", 2), ("vector", 2)], [[5, 0]], RuntimeError,
     "ERROR: interpreting input data segment (dims 0:1) as discrete symbol seq.(range=5:5, but vocab is [0,1])"),
    ([], [[0]], None, None),
])
def test_feed_list_refusals(descr, X, error, message):
    if error is None:
        assert feed_list(descr, np.asarray(X)) == []
        return
    with pytest.raises(error) as err:
        feed_list(descr, np.asarray(X))
    if message is not None:
        assert str(err.value) == message


def test_graph_shapes_and_collections(static_models):
    _, R = static_models
    assert R["bottleneck_key"] == "bottleneck" and R["v2_off"]
    one, three, drop = R["graphs"]["one"], R["graphs"]["three"], R["graphs"]["three_drop"]
    assert one["inputs"] == [["seg0_inputoh:0", [None, 12]]]
    assert three["inputs"] == [["seg0_inputoh:0", [None, 4]], ["seg1_inputoh:0", [None, 6]],
                               ["seg2_inputoh:0", [None, 2]]]
    for g in (one, three, drop):
        assert g["width"] == [None, 12] and g["output"] == [None, 12] and g["same_graph"]
    # Single hidden size; [4, 4]: the first of the equal smallest; [8, 3, 8]: the middle one.
    assert one["bottleneck"] == [["FullyConnected/Tanh:0", [None, 5]]]
    assert three["bottleneck"] == [["FullyConnected/Tanh:0", [None, 4]]]
    assert drop["bottleneck"] == [["FullyConnected_1/Tanh:0", [None, 3]]]
    # dropoutp 0 still builds the dropout layer; no value builds none.
    assert one["dropout_ops"] == three["dropout_ops"] == 0 < drop["dropout_ops"]


def test_graph_refusals(static_models):
    _, R = static_models
    e = R["errors"]
    assert e["loss"] == ["ValueError", "ERROR: unknown loss requested (cross_entropy)", True]
    assert e["vector"] == ["RuntimeError", "This implementation does not allow vector input.", True]
    assert e["three_element"][0] == "ValueError" and e["three_element"][2]
    # An empty layer list fails after the input was built.
    assert e["empty_nhidden"][0] == "ValueError" and not e["empty_nhidden"][2]
    assert e["outer_untouched"]


def test_losses_against_numpy(static_models):
    _, R = static_models
    L = R["losses"]
    preds, onehot = np.asarray(L["preds"]), np.asarray(L["onehot"])
    labels = onehot / 2.0  # two segments: each label row sums to one
    ce = -np.sum(labels * np.log(softmax(preds, axis=1)), axis=1).mean()
    np.testing.assert_allclose(L["CE"], ce, rtol=1e-5)
    np.testing.assert_allclose(L["mean_square"], np.mean((preds - onehot) ** 2), rtol=1e-6)


def _numpy_bottleneck(weights, codes, descr):
    x = np.concatenate([np.eye(V)[codes[:, i]] for i, (_, V) in enumerate(descr)], axis=1)
    w = {k: np.asarray(v) for k, v in weights.items()}
    h = np.tanh(x @ w["FullyConnected/W:0"] + w["FullyConnected/b:0"])
    return np.tanh(h @ w["FullyConnected_1/W:0"] + w["FullyConnected_1/b:0"])


def test_pointwise_embedder(static_models):
    out, R = static_models
    E = R["emb"]
    E1 = np.asarray(E["E1"])
    codes = np.asarray(R["codes"])
    assert len(R["descr"]) == 7 and E1.shape == (20, 2)
    # The trained model (dropout 0.5) gives the same embeddings on every call and in every instance:
    # the bottleneck of the clean input, computed here from the saved weights.
    np.testing.assert_array_equal(E1, np.asarray(E["E2"]))
    np.testing.assert_array_equal(E1, np.asarray(E["E3"]))
    np.testing.assert_allclose(E1, _numpy_bottleneck(R["static_weights"], codes, R["descr"]), rtol=1e-4, atol=1e-6)
    np.testing.assert_allclose(np.asarray(E["E_one"]), E1[5:6], rtol=1e-5)
    # Records come back in the order given (their times fall), with the whole time-field mapping.
    assert E["pos"] == list(range(20)) and E["pos_one"] == [0]
    assert E["info_shape"] == [20, 2] and E["info_one_shape"] == [1, 2]
    assert E["info_last"] == ["a19", {"epoch_time": 1_600_000_060, "tz": "utc"}]
    model_fn = str(out / "static" / "static_model")
    assert R["printed_verbose"] == ("INFO: Read dictionaries from %s\nINFO: loading model from %s\n"
                                    % (out / "alerts.dicts.pkl", model_fn))
    assert R["printed_quiet"] == "INFO: loading model from %s\n" % model_fn
    # Empty record list; JSON dictionaries; a pickle that would run code (the fixture checks it did not).
    assert R["refusals"] == {"empty": "AssertionError", "json_dicts": "UnpicklingError",
                             "foreign_pickle": "UnpicklingError"}
    probs = np.asarray(R["probs"])
    np.testing.assert_allclose(probs, softmax(np.array([[1000.0, 0.0, -5.0], [1.0, 2.0, 3.0]]), axis=1))
