"""Run in a child interpreter by the tests (TensorFlow graph mode is process-wide): trains a tiny
sequence autoencoder, packages it with the packaging program's function, writes an alert file of
two data centres and runs the cache-building command line as a user runs it (the module as the
main program, from the directory that holds the package), once per case; writes what it saw to
<out>/results.json."""

import contextlib
import io
import json
import os
import pickle
import runpy
import sys

import h5py
import numpy as np

out = os.path.abspath(sys.argv[1])
TOOL = "quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.culprit_finder"
DICTS = {"event": {"link_down": 0, "cpu": 1},
         "resource": [{"rtr": 0, "sw": 1}, {"core": 0}, {"cor": 0}, {"eth": 0}, {"eth": 0}]}
DESCR = [["discrete", 3], ["discrete", 3], ["discrete", 2], ["discrete", 2]]
T = 3


def train_and_package():
    from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import bundle_builder
    from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.recurrent_bottleneck import (
        recurrent_bottleneck,
    )

    rng = np.random.default_rng(1)
    X = np.stack([rng.integers(0, k, size=(20, T)) for _, k in DESCR], axis=-1)
    feed = recurrent_bottleneck.create_input_feed_list(DESCR, X)
    ae = recurrent_bottleneck(T, DESCR, l2_weight=0.001)
    model, graph = ae.get_model_graph(mode="train", num_layers=1, cell_size=4, tensorboard_dir=os.path.join(out, "tb"),
                                      checkpoint_path=os.path.join(out, "ck"))
    with graph.as_default(), contextlib.redirect_stdout(io.StringIO()):
        model.fit(feed + feed + feed, None, n_epoch=1, batch_size=10, show_metric=False)
        model.save(os.path.join(out, "runs", "s2s"))
    with h5py.File(os.path.join(out, "features.h5"), "w") as f:
        f["X_train"] = X.astype(np.int64)
        f["X_train_descr"] = json.dumps(DESCR)
    dicts_fn = os.path.join(out, "features.h5.dicts.json")
    with open(dicts_fn, "w") as handle:
        json.dump(DICTS, handle)
    with contextlib.redirect_stdout(io.StringIO()):
        bundle_builder.assemble_config_and_package_all(os.path.join(out, "pkgs", "pkg"), os.path.join(out, "features.h5"),
                                                       os.path.join(out, "runs", "s2s"), 1, 4, 0.001, "v3", 60,
                                                       dicts_fn, "updateTime")


def write_alerts():
    events, resources = ["link_down", "cpu", "disk"], ["rtr.core", "sw.edge", "rtr.x", "sw.core"]
    alerts = []
    for i in range(14):
        alerts.append({"id": "a%d" % i, "datacenter": "fra02" if i % 2 == 0 else "ams03",
                       "event": events[i % 3], "resource": resources[i % 4],
                       "updateTime": {"epoch_time": 1_000_000 + 60 * (i // 2) + (i % 2)}})
    with open(os.path.join(out, "pkgs", "alerts.json"), "w") as handle:
        json.dump(alerts, handle)


def run(argv):
    """Exit status, standard output, error type and the cache file's content of one run."""
    os.chdir(os.path.join(out, "pkgs"))
    cache = "db.pkl"
    if os.path.exists(cache):
        os.remove(cache)
    sys.argv = [TOOL] + argv
    printed, status, error = io.StringIO(), 0, None
    with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(io.StringIO()):
        try:
            runpy.run_module(TOOL, run_name="__main__", alter_sys=True)
        except SystemExit as exc:
            status = exc.code
        except Exception as exc:  # noqa: BLE001 - an uncaught error ends a real run with status 1
            status, error = 1, type(exc).__name__
    result = {"status": status, "error": error, "out": printed.getvalue()}
    if os.path.exists(cache):
        with open(cache, "rb") as handle:
            db = pickle.load(handle)
        result["keys"] = list(db)
        result["partitions"] = list(db["emb_db"])
        result["shapes"] = [list(v.shape) for v in db["emb_db"].values()]
        result["time_kinds"] = [v.dtype.kind for v in db["db_time_array"].values()]
        result["pca_dim"] = db["pca_dim"]
        result["alerts_per_partition"] = [len(v) for v in db["alerts_for_db"].values()]
    return result


train_and_package()
write_alerts()
base = ["-i", "alerts.json", "-config", "pkg/config.json", "-filters", "datacenter:fra02, datacenter:ams03"]
cases = {
    "plain": base + ["-o", "db.pkl"],
    "pca": base + ["--outFile", "db.pkl", "-pca_dim", "2", "-mmd_alphas", " 0.2 , 1.0 "],
    "bad_alphas": base + ["-o", "db.pkl", "-mmd_alphas", "0.1,"],
    "bad_pca": base + ["-o", "db.pkl", "-pca_dim", "2.5"],
    "missing": base[2:] + ["-o", "db.pkl"],
}
R = {name: run(argv) for name, argv in cases.items()}

# The one-hot route of the real embedder builds a database too.
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import culprit_finder  # noqa: E402

os.chdir(os.path.join(out, "pkgs"))
with open("pkg/config.json") as handle:
    config = json.load(handle)
with contextlib.redirect_stdout(io.StringIO()):
    oh = culprit_finder.CulpritFinder(config, "alerts.json", verbose=False, staggered_filters="datacenter:fra02",
                                      experimental_operating_mode=culprit_finder.EXP_ONE_HOT_ENCODINGS)
R["one_hot"] = {"shapes": [list(v.shape) for v in oh.emb_db.values()],
                "values": sorted(set(np.unique(np.concatenate(list(oh.emb_db.values()))).tolist()))}
with open(os.path.join(out, "results.json"), "w") as handle:
    json.dump(R, handle)
