"""Run in a child interpreter by the tests (TensorFlow graph mode is process-wide): builds and
trains the static autoencoder and a small sequence autoencoder, loads them back through the
embedders and writes what the tests check to <out>/results.json."""

import contextlib
import io
import json
import os
import pickle
import sys

import h5py
import numpy as np

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import alert_encoder as ae_mod
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import dense_bottleneck as db

import tensorflow as tf
import tflearn

out = sys.argv[1]
R = {}
keys = tf.compat.v1.GraphKeys
R["bottleneck_key"] = keys.BOTTLENECK
R["v2_off"] = not tf.compat.v1.executing_eagerly()


def describe(descr, nhidden, dropoutp=None):
    ae = db.static_autoencoder_oh(descr)
    model, graph = ae.get_model_graph(nhidden, dropoutp=dropoutp, tensorboard_dir="/dev/null",
                                      checkpoint_path="/dev/null")
    bott = graph.get_collection(keys.BOTTLENECK)
    ops = [op.type for op in graph.get_operations()]
    return {
        "inputs": [[p.name, p.shape.as_list()] for p in graph.get_collection(keys.INPUTS)],
        "width": ae.inputs.shape.as_list(),
        "same_graph": ae.inputs.graph is graph and model.session.graph is graph,
        "bottleneck": [[t.name, t.shape.as_list()] for t in bott],
        "output": model.net.shape.as_list() if hasattr(model, "net") else None,
        "dropout_ops": sum("dropout" in op.name.lower() for op in graph.get_operations()),
        "n_ops": len(ops),
    }


R["graphs"] = {
    "one": describe([("discrete", 12)], [5]),
    "three": describe([("discrete", 4), ("discrete", 6), ("discrete", 2)], [4, 4]),
    "three_drop": describe([("discrete", 4), ("discrete", 6), ("discrete", 2)], [8, 3, 8], dropoutp=0.0),
}

# Refusals, and what they leave of the object and the caller's default graph.
errors = {}
outer = tf.compat.v1.get_default_graph()
n_outer = len(outer.get_operations())
for name, descr, kwargs in [
    ("loss", [("discrete", 3)], {"which_loss": "cross_entropy"}),
    ("vector", [("discrete", 3), ("vector", 4)], {}),
    ("three_element", [("discrete", 3, 1)], {}),
    ("empty_nhidden", [("discrete", 3)], {"nhidden": []}),
]:
    ae = db.static_autoencoder_oh(descr)
    try:
        ae.get_model_graph(kwargs.pop("nhidden", [2]), **kwargs)
        errors[name] = None
    except Exception as exc:  # noqa: BLE001 - the type is what is checked
        errors[name] = [type(exc).__name__, str(exc), ae.inputs is None]
errors["outer_untouched"] = len(outer.get_operations()) == n_outer and tf.compat.v1.get_default_graph() is outer
R["errors"] = errors

# The losses against numpy on a fixed output.
ae = db.static_autoencoder_oh([("discrete", 3), ("discrete", 2)])
model, graph = ae.get_model_graph([2], which_loss="mean_square", tensorboard_dir="/dev/null")
feed = db.static_autoencoder_oh.create_input_feed_list(ae.input_descr, np.array([[0, 1], [2, 0]]))
preds = np.array([[0.5, -1.0, 2.0, 0.1, 0.3], [3.0, 0.0, -2.0, 1.0, 0.5]], dtype=np.float32)
with graph.as_default():
    p = tf.compat.v1.placeholder(tf.float32, [None, 5])
    fd = tflearn.utils.feed_dict_builder(feed, None, model.inputs, None)
    fd[p] = preds
    R["losses"] = {"preds": preds.tolist(), "onehot": np.concatenate(feed, -1).tolist(),
                   "CE": float(model.session.run(ae._cross_entropy(p, None), fd)),
                   "mean_square": float(model.session.run(ae._mean_square_autoloss(p, None), fd))}

# Alerts, dictionaries (pickle form) and the v4 description.
rng = np.random.default_rng(3)
alerts = [{"id": "a%d" % i, "region": "eu", "datacenter": "dc1", "service": "svc", "text": "Link down",
           "event": "ev%d" % rng.integers(0, 3), "severity": ["minor", "major"][i % 2],
           "resource": "dc%d.rack%d.host%d.cpu.x" % (i % 2, rng.integers(0, 3), rng.integers(0, 4)),
           "updateTime": {"epoch_time": 1_600_000_000 + 60 * (20 - i), "tz": "utc"}} for i in range(20)]
Enc = ae_mod.alertEncoder
dicts = Enc.generate_lookup_dicts(alerts, encoder_version="v4", count_floor=0, verbose=False)
_, descr = Enc.encode_one_pellar_alert_v4(alerts[0], master_dict=dicts, generate_descr=True)
descr = [list(d) for d in descr]
codes = np.array([Enc.encode_one_pellar_alert_v4(a, master_dict=dicts) for a in alerts])
dicts_fn = os.path.join(out, "alerts.dicts.pkl")
with open(dicts_fn, "wb") as handle:
    pickle.dump(dicts, handle)
with open(os.path.join(out, "alerts.dicts.json"), "w") as handle:
    json.dump(dicts, handle)
R["descr"] = descr
R["codes"] = codes.tolist()
with open(os.path.join(out, "alerts.json"), "w") as handle:
    json.dump(alerts, handle)

# Train the static model: dropout on, one epoch; the targets are the concatenated one-hot input.
static_dir = os.path.join(out, "static")
os.makedirs(static_dir)
ae = db.static_autoencoder_oh(descr)
model, graph = ae.get_model_graph([6, 2, 6], dropoutp=0.5, tensorboard_dir=static_dir,
                                  checkpoint_path=os.path.join(static_dir, "ck"))
feed = db.static_autoencoder_oh.create_input_feed_list(descr, codes)
with graph.as_default():
    model.fit(feed, np.concatenate(feed, -1), n_epoch=1, show_metric=False, batch_size=8)
    static_fn = os.path.join(static_dir, "static_model")
    model.save(static_fn)
    weights = {v.name: model.session.run(v).tolist() for v in tf.compat.v1.trainable_variables()}
R["static_weights"] = weights

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.pointwise_embedder import (  # noqa: E402
    PointwiseEmbedder,
)

printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    emb = PointwiseEmbedder(static_fn, [6, 2, 6], 0.5, 0.01, dicts_fn, descr)
R["printed_verbose"] = printed.getvalue()
printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    quiet = PointwiseEmbedder(modelfn=static_fn, layer_sizes=[6, 2, 6], dropout_prob=0.5, l2_weight=None,
                              dicts_fn=dicts_fn, fea_descr=descr, verbose=False, encoder_version="v1")
R["printed_quiet"] = printed.getvalue()
E1, info, pos = emb.get_embeddings(alerts)
E2, _, _ = emb.get_embeddings(alerts)
E3, _, _ = quiet.get_embeddings(alerts)
E_one, info_one, pos_one = emb.get_embeddings(alerts[5:6])
R["emb"] = {"E1": E1.tolist(), "E2": E2.tolist(), "E3": E3.tolist(), "E_one": E_one.tolist(),
            "info_shape": list(info.shape), "info_last": [info[-1][0], info[-1][1]], "pos": pos, "pos_one": pos_one,
            "info_one_shape": list(info_one.shape)}
refusals = {}
for name, call in [
    ("empty", lambda: emb.get_embeddings([])),
    ("json_dicts", lambda: PointwiseEmbedder(static_fn, [6, 2, 6], None, 0, os.path.join(out, "alerts.dicts.json"),
                                             descr, verbose=False)),
    ("foreign_pickle", lambda: PointwiseEmbedder(static_fn, [6, 2, 6], None, 0, os.path.join(out, "foreign.pkl"),
                                                 descr, verbose=False)),
]:
    try:
        call()
        refusals[name] = None
    except Exception as exc:  # noqa: BLE001
        refusals[name] = type(exc).__name__
R["refusals"] = refusals
emb.DNNmodel.predict = lambda feed: np.array([[1000.0, 0.0, -5.0], [1.0, 2.0, 3.0]])
R["probs"] = emb._get_output_probs(None).tolist()

# A small sequence autoencoder, trained one epoch and saved as a checkpoint for packaging.
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.recurrent_bottleneck import (  # noqa: E402
    recurrent_bottleneck,
)

seq_descr = [["discrete", 3], ["discrete", 4]]
Xs = np.stack([rng.integers(0, 3, size=(6, 2)), rng.integers(0, 4, size=(6, 2))], axis=-1)
seq_dir = os.path.join(out, "seq")
os.makedirs(seq_dir)
rb = recurrent_bottleneck(2, seq_descr, l2_weight=0.01)
model, graph = rb.get_model_graph(mode="train", num_layers=1, cell_size=3, tensorboard_dir=seq_dir,
                                  checkpoint_path=os.path.join(seq_dir, "ck"))
Xf = recurrent_bottleneck.create_input_feed_list(seq_descr, Xs)
with graph.as_default():
    model.fit(Xf + Xf + Xf, None, n_epoch=1, show_metric=False)
    model.save(os.path.join(seq_dir, "seq_model"))
with h5py.File(os.path.join(out, "features.h5"), "w") as f:
    f["X_train"] = Xs.astype(np.int64)
    f["X_train_descr"] = json.dumps(seq_descr)
    f["X_dev"] = Xs[:1].astype(np.int64)

# Package the sequence model and rebuild it from the package as a reader does: from the directory
# that holds the package, with the relative paths of "config.json".
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import bundle_builder  # noqa: E402

pkgs = os.path.join(out, "pkgs")
printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    bundle_builder.assemble_config_and_package_all(os.path.join(pkgs, "pkg") + "/", os.path.join(out, "features.h5"),
                                                   os.path.join(seq_dir, "seq_model"), 1, 3, 0.01, "v4", 60,
                                                   dicts_fn, "updateTime")
R["package_printed"] = printed.getvalue()
os.chdir(pkgs)
with open(os.path.join("pkg", "config.json")) as handle:
    config = json.load(handle)
rb = recurrent_bottleneck(config["seq_length"], config["fea_descr"], l2_weight=config["l2_weight"])
model, graph = rb.get_model_graph(mode="predict", num_layers=config["num_layers"], cell_size=config["cell_size"],
                                  tensorboard_dir="/dev/null", checkpoint_path="/dev/null")
with graph.as_default():
    model.load(config["modelfn"])
    R["package_reloaded"] = [str(config["modelfn"]), float(np.sum(model.session.run(
        tf.compat.v1.trainable_variables()[0]) ** 2)) > 0]

with open(os.path.join(out, "results.json"), "w") as handle:
    json.dump(R, handle)
