"""Run in a child interpreter by the tests (TensorFlow graph mode is process-wide): trains a tiny
sequence autoencoder, packages it with the packaging program's function, writes an alert file of
two data centres and runs the cache-building command line as a user runs it (the module as the
main program, from the directory that holds the package), once per case; then runs the incident
runner the same way on an alert history, a cache, a task file, an incident spreadsheet and a
ground truth of its own; writes what it saw to <out>/results.json."""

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


# ---------------------------------------------------------------------- the incident runner, end to end
# Its own alert history (two data centres, 40 minutes) and a cache of it
# made by the command line above, with the package trained here.
import datetime  # noqa: E402
import pstats  # noqa: E402
import time  # noqa: E402

import pandas as pd  # noqa: E402

TRIAGE = "quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.outage_triage"
T0 = 1_000_000
events, resources = ["link_down", "cpu", "disk"], ["rtr.core", "sw.edge", "rtr.x", "sw.core"]
# Two alerts a minute: leaving one out keeps every gap within the trained model's time-step range.
triage_alerts = [{"id": "a%d" % i, "datacenter": "fra02" if i % 2 == 0 else "ams03", "event": events[i % 3],
                  "resource": resources[i % 4],
                  "updateTime": {"epoch_time": T0 + 60 * (i // 4) + 20 * ((i // 2) % 2) + (i % 2)}}
                 for i in range(160)]
os.chdir(os.path.join(out, "pkgs"))
with open("triage_alerts.json", "w") as handle:
    json.dump(triage_alerts, handle)
with contextlib.redirect_stdout(io.StringIO()):
    culprit_finder.main(["-i", "triage_alerts.json", "-o", "triage.pkl", "-config", "pkg/config.json",
                         "-filters", "datacenter:fra02,datacenter:ams03", "-s"])


def utc(secs):
    return datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=secs)


# Outage starts are five hours ahead of the alert times in the spreadsheet.
incidents = [("INC1", T0 + 35 * 60, "disk failing on db.fra02.x"), ("INC2", T0 + 38 * 60, "link down sw.ams03"),
             ("INC3", T0 + 30 * 60, "disk failing"), ("INC4", T0 + 5 * 60, "disk failing on node"),
             ("INC5", T0 + 12 * 60, "link down on rtr.ams03"), ("INC6", None, "not opened")]
table = pd.DataFrame({
    "Incident Number": [i[0] for i in incidents],
    "Outage Start": [utc(i[1] + 18000 - 600) if i[1] else utc(T0) for i in incidents],
    "Opened Date": [utc(i[1]) if i[1] else None for i in incidents],
    "Configuration Item (CI)": "ci", "Incident Tribe": "tribe", "Incident Status": "closed",
    "Incident Short Description": [i[2] for i in incidents], "Unused": 1})
table["Opened Date"] = pd.to_datetime(table["Opened Date"])
table.to_excel("incidents.xlsx", index=False, engine="openpyxl")
with open("tasks.txt", "w") as handle:
    handle.write("INC1 fra02\nINC2 ams03\n\nINC1 lon01\nINC3 fra02\n")
with open("unknown.txt", "w") as handle:
    handle.write("INC1 fra02\nINC9 fra02\n")
with open("gt.pkl", "wb") as handle:
    # INC2's hits lie in its window (ams03 at 36 and 37 minutes); INC3's only hit is not in its window.
    pickle.dump([("INC2", "x", "a145"), ("INC3", "x", "a3"), ("INC2", "x", "a147")], handle)


def triage(argv, tz="UTC"):
    os.environ["TZ"] = tz
    time.tzset()
    sys.argv = [TRIAGE] + argv
    printed, status, error = io.StringIO(), 0, None
    with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(io.StringIO()):
        try:
            runpy.run_module(TRIAGE, run_name="__main__", alter_sys=True)
        except SystemExit as exc:
            status = exc.code
        except BaseException as exc:  # noqa: BLE001 - an uncaught error ends a real run with status 1
            status, error = 1, "%s: %s" % (type(exc).__name__, exc)
    outdir = argv[argv.index("-outdir") + 1]
    files = {}
    if os.path.isdir(outdir):
        for name in sorted(os.listdir(outdir)):
            with open(os.path.join(outdir, name)) as handle:
                files[name] = handle.read()
    return {"status": status, "error": error, "out": printed.getvalue(), "files": files}


args = ["-taskfn", "tasks.txt", "-incfn", "incidents.xlsx", "-alertfn", "triage_alerts.json", "-cachefn",
        "triage.pkl", "-packdir", "pkg", "-alert_winlen", "0.1", "-gt_file", "gt.pkl", "-incident_hr_before", "0.1",
        "--incident-hr-after", "0.1"]
T = {"utc": triage(args + ["-outdir", "res/utc", "-profile", "prof.out"]),
     "new_york": triage(args + ["-outdir", "res/ny"], tz="America/New_York"),
     "unknown": triage(["-taskfn", "unknown.txt"] + args[2:] + ["-outdir", "res/unknown"]),
     "v1": triage(args + ["-outdir", "res/v1", "-mmdlibv", "v1"])}
os.environ["TZ"] = "UTC"
time.tzset()
if os.path.exists("prof.out"):
    T["profiled"] = sorted({name[2] for name in pstats.Stats("prof.out").stats})

# A cache file ranks as the database it was written from, with the real embedder.
with open("pkg/config.json") as handle:
    config = json.load(handle)
with contextlib.redirect_stdout(io.StringIO()):
    built = culprit_finder.CulpritFinder(config, "triage_alerts.json", verbose=False, query_constraints="datacenter:fra02",
                                         staggered_filters="datacenter:fra02,datacenter:ams03",
                                         emb_database_output_cache_file="round.pkl")
    loaded = culprit_finder.CulpritFinder(config, "triage_alerts.json", verbose=False,
                                          query_constraints="datacenter:fra02", emb_database_input_cache_file="round.pkl")
    ours, theirs = built.search_drop_each(T0 + 35 * 60, 360), loaded.search_drop_each(T0 + 35 * 60, 360)
T["round_trip"] = {"drops": sum(1 for k in ours if k.startswith("dropped_alert")),
                   "scored": sum(len(v["scores"]) for k, v in ours.items() if k.startswith("dropped_alert")),
                   "same": [str(v.get("scores")) for v in ours.values() if isinstance(v, dict)]
                   == [str(v.get("scores")) for v in theirs.values() if isinstance(v, dict)]}

# The one-hot route end to end: a database built and cached in that mode, searched directly and
# by the incident runner in that mode.
with contextlib.redirect_stdout(io.StringIO()):
    oh_built = culprit_finder.CulpritFinder(config, "triage_alerts.json", verbose=False,
                                            query_constraints="datacenter:fra02",
                                            staggered_filters="datacenter:fra02,datacenter:ams03",
                                            experimental_operating_mode=culprit_finder.EXP_ONE_HOT_ENCODINGS,
                                            emb_database_output_cache_file="oh.pkl")
    oh_result = oh_built.search_drop_each(T0 + 35 * 60, 360)
last_times = {key: sorted(set(np.asarray(v)[:, -1].tolist())) for key, v in oh_built.db_time_array.items()}
oh_entries = [e for k, v in oh_result.items() if k.startswith("dropped_alert") for e in v["scores"]]
T["one_hot"] = {
    "time_dims": [np.ndim(v) for v in oh_built.db_time_array.values()],
    "drops": sum(1 for k in oh_result if k.startswith("dropped_alert")),
    "scored": len(oh_entries),
    "at_last_times": all(e[2] in last_times[e[1]] and e[3] in last_times[e[1]] and e[2] < e[3] for e in oh_entries),
    "run": triage([a if a != "triage.pkl" else "oh.pkl" for a in args]
                  + ["-outdir", "res/oh", "-experimental_baseline_mode", "1"]),
}
R["triage"] = T
with open(os.path.join(out, "results.json"), "w") as handle:
    json.dump(R, handle)
