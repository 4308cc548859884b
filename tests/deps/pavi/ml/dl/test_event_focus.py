"""Event-sequence attention classifier: vocabulary, encoding and the highest-attention readout
here; the attention layers and the networks in a child interpreter (``_attention_child.py``),
so that loading TensorFlow stays out of this process."""

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.dl.event_focus import EventFocus, _highest_attention, _training_settings

pytestmark = pytest.mark.slow


def test_vocabulary_and_encoding():
    idx, rev_idx = EventFocus.__get_sequence_index__([("A", "B", "A"), ("B", "C")])
    assert idx == {"A": 1, "B": 2, "C": 3}
    assert rev_idx == {1: "A", 2: "B", 3: "C"}
    assert EventFocus.__get_sequence_index__([]) == ({}, {})
    assert EventFocus.__get_max_seq_len__([[1, 2], [3], [4, 5, 6]]) == 3
    assert EventFocus.__get_max_seq_len__([]) == 0
    ragged = EventFocus.__get_sequence_array__([("A", "B"), ("C",)], idx)
    assert [list(r) for r in ragged] == [[1, 2], [3]]  # unpadded, in input order
    np.testing.assert_array_equal(EventFocus.__get_sequence_array__([("B", "A"), ("C", "C")], idx), [[2, 1], [3, 3]])
    with pytest.raises(KeyError):
        EventFocus.__get_sequence_array__([("D",)], idx)


@pytest.mark.parametrize(
    "row, weights, k, expected",
    [
        ([5, 6, 7, 0], [0.2, 0.5, 0.3, 0.0], 4, [5, 6, 7]),  # fewer events than k: all, in order
        ([5, 6, 7, 0], [0.2, 0.5, 0.3, 0.0], 3, "partial"),  # exactly k: the smallest first
        ([5, 6, 7, 8], [0.1, 0.4, 0.3, 0.2], 2, [7, 6]),
        ([0, 0, 0], [0.0, 0.0, 0.0], 1, []),  # all padding
        ([4, 4, 9, 4], [0.4, 0.3, 0.1, 0.2], 2, [4, 4]),  # a repeated event is one position each time
        # A weight that underflowed to 0 stays with its own event: later pairings do not shift.
        ([1, 2, 3, 0], [0.7, 0.0, 0.3, 0.0], 2, [3, 1]),
    ],
)
def test_highest_attention_selection(row, weights, k, expected):
    got = _highest_attention(np.array([row]), np.array([weights]), k, int)
    if expected == "partial":
        assert got[0][0] == 5 and sorted(got[0]) == [5, 6, 7]
    else:
        assert got == [expected]


def test_selection_decodes_and_keeps_one_entry_per_row():
    rev_idx = {1: "A", 2: "B"}
    got = _highest_attention(np.array([[1, 2], [2, 0]]), np.array([[0.9, 0.1], [1.0, 0.0]]), 1,
                             lambda e: rev_idx[int(e)])
    assert got == [["A"], ["B"]]


@pytest.mark.parametrize("n, batch_size, epochs, expected", [
    (250, None, None, (2, 100)), (99, None, None, (1, 100)), (5, 7, 3, (7, 3))])
def test_training_settings(n, batch_size, epochs, expected):
    assert _training_settings(n, batch_size, epochs) == expected


@pytest.fixture
def report(attention_report):
    return attention_report.load("weights", "networks", "learning")


@pytest.mark.parametrize("layer, context", [("lstm", [4, 8]), ("bilstm", [4, 128])])
def test_attention_weights_mask_and_normalise(report, layer, context):
    got = report["weights"][layer]
    assert got["shapes"] == [context, [4, 200]]
    assert got["dtype"] == "float32"
    assert got["padding_zero"] and got["events_positive"]
    assert got["sums"] == [1.0, 1.0, 1.0, 0.0]  # the last row is all padding
    if layer == "lstm":
        assert got["peak"] > 0.999  # peaked, and still no event's weight underflows
        assert "units" in got["config"]


def test_network_layers(report):
    nets = report["networks"]
    assert nets["default"]["classes"] == ["InputLayer", "Embedding", "SpatialDropout1D", "LSTM", "LSTMAttention",
                                          "Dropout", "Dense"]
    assert nets["default"]["embedding"] == 128  # "attention_units" 0 still selects LSTMAttention
    assert nets["bilstm"]["classes"][3:6] == ["Bidirectional", "Bidirectional", "BiLSTMAttention"]
    assert nets["bilstm"]["embedding"] == 6
    assert nets["empty"]["classes"][3] == "LSTMAttention"
    assert nets["lower_case"] == "TypeError"
    # `fit` trains the epochs it is given (one pass when none) and returns the new network.
    assert nets["fit"] == {"returns_model": True, "epochs": [3, 1], "max_sequence_len": 3}


def test_classifier_attends_to_the_marker(report):
    learned = report["learning"]
    assert learned["marker_in_top3"] >= 0.9, learned
    assert (learned["entries"], learned["sizes"], learned["decoded"]) == (300, [3], True)
    shape, kinds, same_events = learned["single"]
    assert shape == [4, 2] and kinds == [["int", "int", "int"]] and same_events
