"""Child-interpreter half of the sequence-autoencoder and sliding-embedder tests.

tflearn switches TensorFlow's v2 behaviour off for the whole process, so everything that builds
a graph runs here, once, in a child interpreter started by the tests' fixture; it writes what it
observed as JSON. The case tables below are shared with the tests, which load this file without
running it (nothing here imports TensorFlow at load time).
"""

import contextlib
import io
import json
import os
import sys

import numpy as np

SEED = 7
T = 6
# Sequence length of the train/save/reload round trips: what they check (the same variables, the
# same encoder state after reloading) does not depend on it, and a short unrolled graph builds fast.
ROUND_TRIP_T = 3
CELL = 8
DESCR2 = [("discrete", 3), ("discrete", 4)]

# Dictionaries of a v3 alert encoder (event, then resource parts 0..2), and the alerts' grid steps.
DICTS = {
    "event": {"link_down": 0, "cpu": 1},
    "resource": [{"rtr": 0, "sw": 1}, {"core": 0}, {"cor": 0}, {"eth": 0}, {"eth": 0}],
}
RESOLUTION = 60
T0 = 1_000_000
# (grid step, seconds off the step, event, resource, id); step 4 stays empty, steps 7 holds two.
ALERTS = [
    (0, 0, "link_down", "rtr.core", "a0"), (1, 0, "cpu", "sw.edge", "a1"), (2, 5, "disk", "rtr.core", "a2"),
    (3, 0, "cpu", "rtr.x", "a3"), (5, -5, "link_down", "sw.core", "a5"), (6, 0, "cpu", "rtr.core", "a6"),
    (7, 0, "link_down", "sw.core", "a7"), (7, 20, "cpu", "rtr.core", "a7b"), (8, 0, "cpu", "sw", "a8"),
    (9, 0, "link_down", "rtr.core", "a9"),
]


def alert_records():
    return [
        {"id": ident, "event": event, "resource": resource, "createTime": {"epoch_time": str(T0 + RESOLUTION * k + off)}}
        for k, off, event, resource, ident in ALERTS
    ]


# Constructor cases: (id, positional args, keyword args, expected attributes or the exception name).
CTOR_CASES = [
    ("defaults", (10, DESCR2), {}, {"seq2seq_model": "basic_rnn", "verbose": 0, "out_seq_len": 10, "l2_weight": None,
                                    "reg": None, "go_value": -1, "num_att_heads": 1, "att_look_at_all_layers": False,
                                    "nll_variance_mode": 0, "hidden_state_ae": None, "graph": None,
                                    "out_seq_dim": None, "dec_inp_dim": None, "same_descr": True, "printed": ""}),
    ("empty_model_name", (10, DESCR2), {"seq2seq_model": ""}, {"seq2seq_model": "basic_rnn"}),
    ("variant_kept", (10, DESCR2), {"seq2seq_model": "attention_rnn"}, {"seq2seq_model": "attention_rnn"}),
    ("unknown_variant", (10, DESCR2), {"seq2seq_model": "lstm"}, "AssertionError"),
    ("empty_descr", (10, []), {}, "AssertionError"),
    ("tuple_descr", (10, (("discrete", 3),)), {}, "AssertionError"),
    ("l2_zero", (10, DESCR2), {"l2_weight": 0}, {"l2_weight": 0.0, "reg": None}),
    ("l2_negative", (10, DESCR2), {"l2_weight": -0.1}, {"l2_weight": -0.1, "reg": None}),
    ("l2_small", (10, DESCR2), {"l2_weight": 0.001}, {"l2_weight": 0.001, "reg": 0.0005}),
    ("l2_text", (10, DESCR2), {"l2_weight": "0.01"}, {"l2_weight": 0.01, "reg": 0.005}),
    ("l2_bad", (10, DESCR2), {"l2_weight": "abc"}, "ValueError"),
    ("shorter_output_verbose", (10, DESCR2), {"out_seq_len": 5, "verbose": 1},
     {"out_seq_len": 5, "verbose": 1, "printed": "WARN: AE re-configured for prediction!\n"}),
    ("shorter_output_quiet", (10, DESCR2), {"out_seq_len": 5, "verbose": False}, {"verbose": 0, "printed": ""}),
    ("verbose_kept", (10, DESCR2), {"verbose": 4, "out_seq_len": 10}, {"verbose": 4, "printed": ""}),
]

# Decoder-loop cases over an identity cell (output = input), 6 steps of width 10.
# (id, loop function, use_previous_from_t, fusion range)
DECODER_CASES = [
    ("ground_truth_only", None, 0, (2, 4)),
    ("previous_from_0", "direct", 0, None),
    ("previous_from_1", "direct", 1, None),
    ("previous_from_3", "direct", 3, None),
    ("previous_never", "direct", 6, None),
    ("fusion_2_4", "direct", 0, (2, 4)),
    ("fusion_2_4_from_3", "direct", 3, (2, 4)),
    ("fusion_whole", "direct", 0, (0, 9)),
    ("fusion_three_bounds", "direct", 0, (1, 2, 3)),
    ("fusion_at_width", "direct", 0, (2, 10)),
    ("fusion_negative", "direct", 0, (-1, 3)),
]
DEC_STEPS, DEC_WIDTH = 6, 10

# Graph cases: (id, constructor kwargs, get_model_graph kwargs); in_seq_len 2 unless given.
GRAPH_CASES = [
    ("two_segments", {}, {}),
    ("in12_out4", {"in_seq_len": 12, "out_seq_len": 4, "data_dir": "/models", "verbose": 3}, {}),
    ("keep_probs", {"data_dir": "/models"}, {"input_keep_prob": 0.5, "output_keep_prob": 0.5, "state_keep_prob": 0.5,
                                             "apply_encoder_dropout": True, "checkpoint_path": "/elsewhere/ck"}),
    ("hsae_16_4_out1", {"hidden_state_ae_layers": [16, 4], "out_seq_len": 1, "verbose": 4}, {}),
    ("hsae_8_two_layers_all_layers", {"hidden_state_ae_layers": [8], "att_look_at_all_layers": True},
     {"num_layers": 2}),
    ("hsae_empty", {"hidden_state_ae_layers": []}, {}),
    ("attention_variant", {"seq2seq_model": "attention_rnn"}, {}),
    ("vector_segment", {"input_descr": [("discrete", 3), ("vec", 3)]}, {}),
    ("mode_test", {}, {"mode": "test"}),
]


def _codes(rng, n, descr, steps):
    return np.stack([rng.integers(0, k, (n, steps)) for _, k in descr], axis=-1)


def _eye_feed(descr, X):
    return [np.eye(k)[X[..., s]] for s, (_, k) in enumerate(descr)]


def _names(graph, tf):
    with graph.as_default():
        return sorted(v.name for v in tf.compat.v1.global_variables())


def _shape(t):
    return [None if d is None else int(d) for d in t.get_shape().as_list()]


def _run_ctor(rb, out):
    res = {}
    for cid, args, kwargs, _ in CTOR_CASES:
        buf = io.StringIO()
        try:
            with contextlib.redirect_stdout(buf):
                ae = rb.recurrent_bottleneck(*args, **kwargs)
        except Exception as exc:  # noqa: BLE001
            res[cid] = {"error": type(exc).__name__}
            continue
        reg = None if ae.regularizer is None else float(ae.regularizer.l2)
        res[cid] = {
            "seq2seq_model": ae.seq2seq_model, "verbose": ae.verbose, "out_seq_len": ae.out_seq_len,
            "l2_weight": ae.l2_weight, "reg": reg, "go_value": ae.go_value, "num_att_heads": ae.num_att_heads,
            "att_look_at_all_layers": ae.att_look_at_all_layers, "nll_variance_mode": ae.nll_variance_mode,
            "hidden_state_ae": ae.hidden_state_ae, "graph": ae.graph, "out_seq_dim": ae.out_seq_dim,
            "dec_inp_dim": ae.dec_inp_dim, "same_descr": ae.input_descr is args[1], "printed": buf.getvalue(),
            "types": [type(ae.go_value).__name__, type(ae.verbose).__name__],
        }
    out["ctor"] = res
    out["available_models"] = rb.recurrent_bottleneck.AVAILABLE_MODELS
    default = rb.recurrent_bottleneck._seq_loss_by_example.__defaults__[1]
    out["default_seq_loss"] = getattr(default, "__func__", default) is rb.recurrent_bottleneck._mean_square_loss


def _run_decoder(rb, tf, out):
    rng = np.random.default_rng(SEED)
    values = rng.normal(size=(DEC_STEPS, 2, DEC_WIDTH)).astype(np.float32)
    out["decoder_inputs"] = values.tolist()

    def identity_cell(inp, state):
        return inp, state

    res = {}
    for cid, loop, use_prev, fuse in DECODER_CASES:
        graph = tf.Graph()
        buf = io.StringIO()
        with graph.as_default():
            inputs = [tf.constant(v) for v in values]
            try:
                with contextlib.redirect_stdout(buf):
                    outs, states = rb.rnn_decoder(
                        inputs, tf.zeros([2, 1]), identity_cell,
                        loop_function=rb.recurrent_bottleneck._direct_loop_function if loop else None,
                        use_previous_from_t=use_prev, loop_fuse_range=fuse, verbose=True)
            except Exception as exc:  # noqa: BLE001
                res[cid] = {"error": type(exc).__name__}
                continue
            with tf.compat.v1.Session() as sess:
                got = sess.run(outs)
        res[cid] = {"outputs": [g.tolist() for g in got], "n_states": len(states), "printed": buf.getvalue()}
    # Empty inputs; the empty scope name; the projection's variables.
    graph = tf.Graph()
    with graph.as_default():
        empty = rb.rnn_decoder([], None, identity_cell, verbose=True)
        cell = rb.rnn_cell.BasicLSTMCell(4, state_is_tuple=True)
        x = [tf.zeros([2, 3])] * 3
        outs, states = rb.rnn_decoder(x, cell.zero_state(2, tf.float32), cell, projection_dim=5, scope="",
                                      verbose=False)
        res["empty"] = {"outputs": empty[0], "states": empty[1]}
        res["projection"] = {"names": sorted(v.name for v in tf.compat.v1.global_variables()),
                             "shapes": [_shape(o) for o in outs], "n_states": len(states)}
        halved = rb.recurrent_bottleneck._direct_loop_function_with_variances(tf.zeros([2, 8]), 0)
        res["halved"] = _shape(halved)
        try:
            rb.recurrent_bottleneck._direct_loop_function_with_variances(tf.zeros([2, 7]), 0)
            res["halved_odd"] = "ok"
        except AssertionError:
            res["halved_odd"] = "AssertionError"
    out["decoder"] = res


def _run_losses(rb, tf, out):
    R = rb.recurrent_bottleneck
    rng = np.random.default_rng(SEED + 1)
    t = rng.normal(size=(3, 4)).astype(np.float32)
    p = rng.normal(size=(3, 4)).astype(np.float32)
    lv = rng.normal(size=(3, 4)).astype(np.float32)
    onehot = np.eye(4, dtype=np.float32)[[0, 3, 1]]
    out["loss_inputs"] = {"t": t.tolist(), "p": p.tolist(), "lv": lv.tolist(), "onehot": onehot.tolist()}
    graph = tf.Graph()
    res = {}
    with graph.as_default():
        tt, pp, ll, oh = (tf.constant(a) for a in (t, p, lv, onehot))
        ops = {
            "mse": R._mean_square_loss(tt, pp),
            "ce": R._cross_entropy(oh, pp),
            "nll": R._mean_loglikelihood_loss(tt, pp, ll),
            "nll_no_var": R._mean_loglikelihood_loss_no_variance(tt, pp, ll),
            "seq_default": R._seq_loss_by_example([pp, tt], [tt, pp]),
            "seq_norm2": R._seq_loss_by_example([tf.ones([2, 3])], [2 * tf.ones([2, 3])], normfactor=2.0),
            "seq_var_zero": R._seq_loss_with_variance_by_example([tf.concat([pp, tf.zeros_like(pp)], -1)], [tt]),
            "seq_var_no_var": R._seq_loss_with_variance_by_example(
                [tf.concat([pp, ll], -1)], [tt], loss_function=R._mean_loglikelihood_loss_no_variance),
        }
        unreduced = R._seq_loss_by_example([pp, tt, pp], [tt, pp, tt], average_across_timesteps=False)
        res["unreduced_len"] = len(unreduced)
        with tf.compat.v1.Session() as sess:
            res.update({k: float(v) for k, v in sess.run(ops).items()})
        second = R._mean_square_loss(tt, pp)
        res["second_scope"] = second.name
        try:
            R._seq_loss_by_example([pp, pp, pp], [tt, tt])
        except ValueError as exc:
            res["length_error"] = str(exc)
        for wid, width in (("width6", 6), ("width5", 5)):
            try:
                R._seq_loss_with_variance_by_example([tf.zeros([2, width])], [tf.zeros([2, 3])])
                res[wid] = "ok"
            except AssertionError:
                res[wid] = "AssertionError"
        coll = tf.compat.v1.get_collection_ref(tf.compat.v1.GraphKeys.REGULARIZATION_LOSSES)
        res["rectify_empty"] = [R.rectify_tf2_tflearn_issues(), len(coll)]
    # Penalties of a regularised variable scope arrive lazily evaluated; the repair turns them into
    # tensors in place, and the penalty keeps its value (0.5 * 0.001 * sum of squares).
    graph = tf.Graph()
    with graph.as_default():
        with tf.compat.v1.variable_scope("s", regularizer=rb._tflearn_shims.l2(l=0.0005)):
            v = tf.compat.v1.get_variable("v", initializer=tf.constant([1.0, 2.0, 3.0]))  # noqa: F841
        coll = tf.compat.v1.get_collection_ref(tf.compat.v1.GraphKeys.REGULARIZATION_LOSSES)
        before = [type(e).__name__ for e in coll]
        R.rectify_tf2_tflearn_issues()
        after = [isinstance(e, tf.Tensor) and "_LazyEvalTensor" not in str(type(e)) for e in coll]
        R.rectify_tf2_tflearn_issues()
        with tf.compat.v1.Session() as sess:
            sess.run(tf.compat.v1.global_variables_initializer())
            penalty = float(sess.run(coll[0]))
        res["rectify_lazy"] = {"before": before, "after": after, "same_list": coll is tf.compat.v1.get_collection_ref(
            tf.compat.v1.GraphKeys.REGULARIZATION_LOSSES), "penalty": penalty}
    import PIL.Image
    from tensorflow.python.util import nest

    res["shims"] = [nest.is_sequence is nest.is_nested, PIL.Image.ANTIALIAS == PIL.Image.LANCZOS]
    out["losses"] = res


def _graph_report(rb, tf, cid, ctor, kwargs):
    args = {"in_seq_len": 2, "input_descr": list(DESCR2)}
    args.update(ctor)
    in_len = args.pop("in_seq_len")
    descr = args.pop("input_descr")
    ae = rb.recurrent_bottleneck(in_len, descr, **args)
    buf = io.StringIO()
    try:
        with contextlib.redirect_stdout(buf):
            model, graph = ae.get_model_graph(cell_size=CELL, tensorboard_dir="/dev/null", **kwargs)
    except Exception as exc:  # noqa: BLE001
        return {"error": type(exc).__name__, "message": str(exc)}
    keys = tf.compat.v1.GraphKeys
    with graph.as_default():
        inputs = tf.compat.v1.get_collection(keys.INPUTS)
        hidden = tf.compat.v1.get_collection(keys.HIDDEN_STATE)
        bottleneck = tf.compat.v1.get_collection(keys.BOTTLENECK_FEATURES)
        ops = [op.name for op in graph.get_operations()]
    state = hidden[0]
    pairs = [state] if hasattr(state, "_asdict") else list(state)
    return {
        "inputs": [[p.name, _shape(p)] for p in inputs],
        "W": [ae.dec_inp_dim, ae.out_seq_dim],
        "n_dec_inputs": len(ae.inputs), "n_targets": len(ae.outputs),
        "go_shape": _shape(ae.inputs[0]),
        "hidden": [[_shape(p.c), _shape(p.h)] for p in pairs], "hidden_is_pair": hasattr(state, "_asdict"),
        "bottleneck": [[b.name, _shape(b)] for b in bottleneck],
        "names": _names(graph, tf), "n_ops": len(ops), "has_acc_l2": any("acc_L2_loss" in o for o in ops),
        "checkpoint": model.trainer.checkpoint_path, "same_graph": graph is ae.graph,
        "all_vars_lines": [line for line in buf.getvalue().splitlines() if line.startswith("INFO: all_vars = ")],
        "loss_lines": [line for line in buf.getvalue().splitlines() if line.startswith("my_sequence_loss y_pred=")],
    }


def _run_graphs(rb, tf, out):
    out["graphs"] = {cid: _graph_report(rb, tf, cid, ctor, kw) for cid, ctor, kw in GRAPH_CASES}


def _train_and_reload(rb, tf, tmp, num_layers):
    rng = np.random.default_rng(SEED + num_layers)
    X = _codes(rng, 40, DESCR2, ROUND_TRIP_T)
    F = _eye_feed(DESCR2, X)
    ae = rb.recurrent_bottleneck(ROUND_TRIP_T, list(DESCR2), l2_weight=0.001)
    model, graph = ae.get_model_graph(mode="train", num_layers=num_layers, cell_size=CELL,
                                      tensorboard_dir=os.path.join(tmp, "tb"), checkpoint_path=os.path.join(tmp, "ck"))
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(F + F + F, None, n_epoch=1, batch_size=20, validation_set=(F + F + F, []), show_metric=False)
    path = os.path.join(tmp, "model%d" % num_layers, "s2s")
    os.makedirs(os.path.dirname(path))
    model.save(path)

    def hidden_of(m, g):
        with g.as_default():
            feed = {p: a for p, a in zip(m.inputs, F)}
            return m.session.run(tf.compat.v1.get_collection(tf.compat.v1.GraphKeys.HIDDEN_STATE), feed_dict=feed)[0]

    trained = hidden_of(model, graph)
    ae2 = rb.recurrent_bottleneck(ROUND_TRIP_T, list(DESCR2), l2_weight=0.001)
    model2, graph2 = ae2.get_model_graph(mode="predict", num_layers=num_layers, cell_size=CELL,
                                         tensorboard_dir="/dev/null", checkpoint_path="/dev/null")
    with graph2.as_default():
        model2.load(path)
    loaded = hidden_of(model2, graph2)
    flat = lambda s: np.concatenate([np.ravel(a) for a in tf.nest.flatten(s)])  # noqa: E731
    with graph.as_default():
        ops = [op.name for op in graph.get_operations()]
    return {
        "names_equal": _names(graph, tf) == _names(graph2, tf),
        "max_diff": float(np.max(np.abs(flat(trained) - flat(loaded)))),
        "hidden_norm": float(np.linalg.norm(flat(trained))),
        "n_layers_in_state": 1 if hasattr(trained, "_asdict") else len(trained),
        "has_acc_l2": any("acc_L2_loss" in o for o in ops),
        "files": sorted(os.listdir(os.path.dirname(path))),
    }, (model2, graph2, X, trained)


def _run_embedder(rb, tf, tmp, out, predict2):
    import sliding_embedder as se

    records = alert_records()
    enc_descr = [("discrete", 3), ("discrete", 3), ("discrete", 2), ("discrete", 2)]
    model_descr = [[k, c + 1] for k, c in enc_descr]
    rng = np.random.default_rng(SEED + 5)
    X = _codes(rng, 40, model_descr, T)
    F = _eye_feed(model_descr, X)
    ae = rb.recurrent_bottleneck(T, model_descr, l2_weight=0.001)
    model, graph = ae.get_model_graph(mode="train", num_layers=1, cell_size=CELL,
                                      tensorboard_dir=os.path.join(tmp, "tb"), checkpoint_path=os.path.join(tmp, "ck"))
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(F + F + F, None, n_epoch=1, batch_size=20, show_metric=False)
    pkg = os.path.join(tmp, "pkg")
    os.makedirs(pkg)
    model.save(os.path.join(pkg, "s2s"))
    with open(os.path.join(pkg, "dicts.json"), "w") as f:
        json.dump(DICTS, f)
    config = {"modelfn": os.path.join(pkg, "s2s"), "num_layers": 1, "cell_size": CELL, "seq_length": T,
              "l2_weight": 0.001, "fea_dim": 4, "encoder_version": "v3", "timefield": "createTime",
              "fea_descr": model_descr, "time_resolution": RESOLUTION, "dicts_fn": os.path.join(pkg, "dicts.json"),
              "origin_info": "test"}
    params = se.SlidingEmbedder.__init__.__code__.co_varnames[1:se.SlidingEmbedder.__init__.__code__.co_argcount]
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        emb = se.SlidingEmbedder(**{k: v for k, v in config.items() if k in params}, verbose=False)
        E, ids, times = emb.get_embeddings(records)
        E2, ids2, times2 = emb.get_embeddings(records)
        windows, none, win_ids, win_times = emb._json_to_vec(records)
        X_oh, info, timeids = emb.get_oh_encodings(records)
        probs = emb._get_output_probs(emb._get_feed(windows))
        empty = emb.get_embeddings(records[:1])
        empty_oh = emb.get_oh_encodings(records[:1])
    with graph.as_default():
        feed = {p: a for p, a in zip(model.inputs, _eye_feed(model_descr, np.asarray(windows)))}
        ref = model.session.run(tf.compat.v1.get_collection(tf.compat.v1.GraphKeys.HIDDEN_STATE), feed_dict=feed)[0]

    # A two-layer model behind the same query: the top layer's h.
    model2, graph2, X2, _ = predict2
    two = se.SlidingEmbedder.__new__(se.SlidingEmbedder)
    two.X_descr, two.DNNmodel, two.graph = list(DESCR2), model2, graph2
    E_two = two._get_embeddings(two._get_feed(X2))
    with graph2.as_default():
        feed = {p: a for p, a in zip(model2.inputs, _eye_feed(DESCR2, X2))}
        state2 = model2.session.run(tf.compat.v1.get_collection(tf.compat.v1.GraphKeys.HIDDEN_STATE), feed_dict=feed)[0]

    class _HugeLogits:
        def predict(self, feeds):
            return np.array([[[1000.0, 0.0, -1000.0], [800.0, 800.0, 0.0]]])

    huge = se.SlidingEmbedder.__new__(se.SlidingEmbedder)
    huge.DNNmodel = _HugeLogits()
    out["embedder"] = {
        "E": np.asarray(E).tolist(), "ids": np.asarray(ids).tolist(), "times": np.asarray(times).tolist(),
        "repeat_equal": bool(np.array_equal(E, E2) and np.array_equal(ids, ids2) and np.array_equal(times, times2)),
        "E_dtype": str(np.asarray(E).dtype), "E_ref": np.asarray(ref.h).tolist(),
        "windows": np.asarray(windows).tolist(), "none": none, "win_ids": np.asarray(win_ids).tolist(),
        "win_times": np.asarray(win_times).tolist(), "X_oh": np.asarray(X_oh).tolist(),
        "info": np.asarray(info).tolist(), "timeids": np.asarray(timeids).tolist(),
        "probs_shape": list(np.shape(probs)), "probs_sums": np.sum(probs, axis=-1).ravel().tolist(),
        "empty_shapes": [list(np.shape(a)) for a in empty], "empty_oh_shapes": [list(np.shape(a)) for a in empty_oh],
        "printed": buf.getvalue(),
        "E_two": np.asarray(E_two).tolist(), "E_two_ref": np.asarray(state2[-1].h).tolist(),
        "huge_probs": huge._get_output_probs([]).tolist(),
    }


def main(report_path, tmp):
    import quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow  # noqa: F401  (bare names)
    import recurrent_bottleneck as rb
    import tensorflow as tf

    out = {"log_level": tf.compat.v1.logging.get_verbosity() == tf.compat.v1.logging.ERROR,
           "hidden_key": tf.compat.v1.GraphKeys.HIDDEN_STATE,
           "keys": [tf.compat.v1.GraphKeys.ATTENTION_MASKS, tf.compat.v1.GraphKeys.WHITEBOX_FEATURES,
                    tf.compat.v1.GraphKeys.BOTTLENECK_FEATURES]}
    import quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.recurrent_bottleneck as full
    import modified_multi_rnn
    out["same_module"] = full is rb and modified_multi_rnn is rb.altrnn
    out["feed_is_kernel"] = [a.tolist() for a in rb.recurrent_bottleneck.create_input_feed_list(
        DESCR2, np.array([[[0, 3], [2, 1]]]))]
    _run_ctor(rb, out)
    _run_decoder(rb, tf, out)
    _run_losses(rb, tf, out)
    _run_graphs(rb, tf, out)
    out["round_trip"] = {}
    predict2 = None
    for layers in (1, 2):
        report, predicted = _train_and_reload(rb, tf, tmp, layers)
        out["round_trip"][str(layers)] = report
        if layers == 2:
            predict2 = predicted
    _run_embedder(rb, tf, tmp, out, predict2)
    with open(report_path, "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
