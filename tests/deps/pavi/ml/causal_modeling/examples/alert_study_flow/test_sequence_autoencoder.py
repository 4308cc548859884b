"""The sequence autoencoder: configuration, decoder loop, losses, graphs and the train/predict
round trip. Graphs are built in one child interpreter (see conftest); here its report is checked
against numpy references and the expected structure."""

import importlib.util
from pathlib import Path

import numpy as np
import pytest
from scipy.special import log_softmax

pytestmark = pytest.mark.slow

_spec = importlib.util.spec_from_file_location("_incident_cases", Path(__file__).with_name("_incident_child.py"))
CASES = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(CASES)  # the case tables only: nothing runs, TensorFlow is not loaded
CTOR = {cid: expected for cid, _, _, expected in CASES.CTOR_CASES}
GRAPH_IDS = [cid for cid, _, _ in CASES.GRAPH_CASES]


def test_module_setup(incident_report):
    r = incident_report
    assert r["log_level"] and r["hidden_key"] == "hidden_state"
    assert r["keys"] == ["attention_masks", "whitebox_features", "bottleneck_features"]
    assert r["same_module"], "a bare-name import loaded a second copy of a pipeline module"
    assert r["available_models"] == ["basic_rnn", "attention_rnn", "basic_rnn_with_variances",
                                     "basic_rnn_with_vardropout"]
    assert r["default_seq_loss"]
    ref = [np.eye(3)[[[0, 2]]], np.eye(4)[[[3, 1]]]]
    for got, want in zip(r["feed_is_kernel"], ref):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("cid", list(CTOR))
def test_constructor(incident_report, cid):
    got, expected = incident_report["ctor"][cid], CTOR[cid]
    if isinstance(expected, str):
        assert got == {"error": expected}
        return
    for key, value in expected.items():
        if key == "reg" and value is not None:
            assert got[key] == pytest.approx(value, rel=1e-6)
        else:
            assert got[key] == value, key
    assert got["types"] == ["int", "int"]


def _decoder_reference(values, loop, use_prev, fuse):
    outs, prev, lines = [], None, []
    for i, inp in enumerate(values):
        x = inp
        if loop and prev is not None:
            if i >= use_prev:
                if fuse is None:
                    x = prev
                    lines.append("INFO: using previous decoder output for time slot t=%d" % i)
                else:
                    f, t = fuse
                    x = np.concatenate([inp[:, :f], prev[:, f:t + 1], inp[:, t + 1:]], axis=-1)
                    lines.append("INFO: using masked FUSION (from/to=%d/%d) of previous decoder output for time slot "
                                 "t=%d" % (f, t, i))
            else:
                lines.append("INFO: using decoder inputs (GT) for time slot t=%d" % i)
        outs.append(x)
        if loop:
            prev = x
    return outs, "".join(line + "\n" for line in lines)


@pytest.mark.parametrize("cid, loop, use_prev, fuse", CASES.DECODER_CASES, ids=[c[0] for c in CASES.DECODER_CASES])
def test_decoder_loop(incident_report, cid, loop, use_prev, fuse):
    got = incident_report["decoder"][cid]
    if fuse is not None and (len(fuse) != 2 or max(fuse) >= CASES.DEC_WIDTH or min(fuse) < 0):
        assert got == {"error": "AssertionError"}
        return
    values = np.asarray(incident_report["decoder_inputs"], dtype=np.float32)
    outs, printed = _decoder_reference(values, loop, use_prev, fuse)
    np.testing.assert_allclose(np.asarray(got["outputs"]), np.asarray(outs), rtol=0, atol=0)
    assert got["printed"] == printed
    assert got["n_states"] == CASES.DEC_STEPS


def test_decoder_edges(incident_report):
    d = incident_report["decoder"]
    assert d["empty"] == {"outputs": [], "states": []}
    # An empty scope name means "rnn_decoder"; the projection's variables exist once for all steps.
    assert d["projection"]["names"] == ["rnn_decoder/basic_lstm_cell/bias:0", "rnn_decoder/basic_lstm_cell/kernel:0",
                                        "rnn_decoder/cell_proj/W:0", "rnn_decoder/cell_proj/b:0"]
    assert d["projection"]["shapes"] == [[2, 5]] * 3 and d["projection"]["n_states"] == 3
    assert d["halved"] == [2, 4] and d["halved_odd"] == "AssertionError"


def test_losses_match_numpy(incident_report):
    r, x = incident_report["losses"], incident_report["loss_inputs"]
    t, p, lv, onehot = (np.asarray(x[k], dtype=np.float64) for k in ("t", "p", "lv", "onehot"))
    mse = np.mean((p - t) ** 2)
    assert r["mse"] == pytest.approx(mse, rel=1e-5)
    assert r["ce"] == pytest.approx(np.mean(-np.sum(onehot * log_softmax(p, axis=-1), axis=-1)), rel=1e-5)
    assert r["nll"] == pytest.approx(np.mean((p - t) ** 2 / np.exp(lv) + lv), rel=1e-5)
    for key in ("nll_no_var", "seq_default", "seq_var_zero", "seq_var_no_var"):
        assert r[key] == pytest.approx(mse, rel=1e-5), key
    assert r["seq_norm2"] == 0.0
    assert r["unreduced_len"] == 3
    assert r["second_scope"].startswith("MeanSquare_1/")
    assert r["length_error"] == "Lengths of logits, and targets must be the same 3, 2."
    assert (r["width6"], r["width5"]) == ("ok", "AssertionError")
    assert r["rectify_empty"] == [None, 0]


def test_tflearn_repairs(incident_report):
    r = incident_report["losses"]
    lazy = r["rectify_lazy"]
    assert lazy["before"] == ["_LazyEvalTensor"] and lazy["after"] == [True] and lazy["same_list"]
    assert lazy["penalty"] == pytest.approx(0.0005 * (1 + 4 + 9), rel=1e-6)
    assert r["shims"] == [True, True]


TWO_SEG_INPUTS = ["seg0_inputoh:0", "seg1_inputoh:0", "seg0_decinoh:0", "seg1_decinoh:0", "seg0_outputoh:0",
                  "seg1_outputoh:0"]
PAIR = [[None, 8], [None, 8]]

GRAPH_EXPECT = {
    "two_segments": {"input_shapes": [[None, 2, 3], [None, 2, 4]] * 3, "n_dec_inputs": 2, "hidden": [PAIR],
                     "bottleneck": [], "checkpoint": "s2s_checkpoint.tfl", "all_vars_lines": 0, "loss_lines": 0},
    "in12_out4": {"input_shapes": [[None, 12, 3], [None, 12, 4]] + [[None, 4, 3], [None, 4, 4]] * 2,
                  "n_dec_inputs": 4, "checkpoint": "/models/s2s_checkpoint.tfl", "all_vars_lines": 0, "loss_lines": 1},
    "keep_probs": {"checkpoint": "/elsewhere/ck", "same_as": "two_segments"},
    # out_seq_len 1: the decoder inputs are the GO input alone; verbose 4 prints the variable list.
    "hsae_16_4_out1": {"input_shapes": [[None, 2, 3], [None, 2, 4]] + [[None, 1, 3], [None, 1, 4]] * 2,
                       "n_dec_inputs": 1, "all_vars_lines": 1, "loss_lines": 1, "hidden": [PAIR],
                       "bottleneck": [["basic_rnn_seq2seq/hidden_ae_h_1_0/BiasAdd:0", [None, 4]]],
                       "scopes": {"hidden_ae_%s_%d_0" % (b, i) for b in "hc" for i in range(3)}},
    # Two layers, attention from all layers requested: the stacked cell accepts output_is_tuple.
    "hsae_8_two_layers_all_layers": {
        "hidden": [PAIR, PAIR],
        "bottleneck": [["basic_rnn_seq2seq/hidden_ae_h_0_0/BiasAdd:0", [None, 8]],
                       ["basic_rnn_seq2seq/hidden_ae_h_0_1/BiasAdd:0", [None, 8]]],
        "scopes": {"hidden_ae_%s_%d_%d" % (b, i, l) for b in "hc" for i in range(2) for l in range(2)}},
    "hsae_empty": {"error": ("ValueError", None)},
    "attention_variant": {"error": ("NotImplementedError", "Unknown seq2seq model requested attention_rnn")},
    "vector_segment": {"error": ("RuntimeError", "This implementation does not allow vector input.")},
    "mode_test": {"error": ("AssertionError", "")},
}


def _scopes(names):
    return {part for name in names for part in name.split("/") if part.startswith("hidden_ae_")}


@pytest.mark.parametrize("cid", GRAPH_IDS)
def test_model_graph(incident_report, cid):
    g, exp = incident_report["graphs"][cid], GRAPH_EXPECT[cid]
    if "error" in exp:
        error, message = exp["error"]
        assert g["error"] == error
        if message is not None:
            assert g["message"] == message
        return
    assert [name for name, _ in g["inputs"]] == TWO_SEG_INPUTS
    if "input_shapes" in exp:
        assert [shape for _, shape in g["inputs"]] == exp["input_shapes"]
    assert g["W"] == [7, 7] and g["go_shape"] == [None, 7] and g["same_graph"]
    assert g["n_targets"] == g["n_dec_inputs"] == exp.get("n_dec_inputs", 2)
    assert g["hidden"] == exp.get("hidden", [PAIR])
    assert g["hidden_is_pair"] == (len(g["hidden"]) == 1)
    assert g["bottleneck"] == exp.get("bottleneck", [])
    assert _scopes(g["names"]) == exp.get("scopes", set())
    assert g["checkpoint"] == exp.get("checkpoint", "s2s_checkpoint.tfl")
    assert len(g["all_vars_lines"]) == exp.get("all_vars_lines", 0)
    assert len(g["loss_lines"]) == exp.get("loss_lines", 0)
    assert not g["has_acc_l2"]  # no regulariser configured
    if "same_as" in exp:
        other = incident_report["graphs"][exp["same_as"]]
        assert g["names"] == other["names"] and g["n_ops"] == other["n_ops"]


@pytest.mark.parametrize("layers", ["1", "2"])
def test_train_save_and_reload_in_predict_mode(incident_report, layers):
    r = incident_report["round_trip"][layers]
    assert r["names_equal"], "train and predict graphs must hold the same variables"
    assert r["n_layers_in_state"] == int(layers)
    assert r["hidden_norm"] > 0 and r["max_diff"] == 0.0
    assert r["has_acc_l2"]
    assert {"s2s.index", "s2s.meta", "s2s.data-00000-of-00001"} <= set(r["files"])
