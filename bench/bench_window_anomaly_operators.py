"""The window and relationship anomaly operators beside PyOD's detectors on the same flattened
windows.

A seasonal series (period 24, Gaussian noise) with spikes planted in its second half; every
model learns from the first half and scores every row of the second ("sliding": the last
training rows complete the first windows). A window is truly anomalous when it holds a spike.
Prints fit and scoring time and the ROC AUC of each operator and of its PyOD peer (LOF, PCA,
KNN, IForest), and the time ratio operator / peer, from one run.

    PYTHONPATH=src python bench/bench_window_anomaly_operators.py [--rows 10000] [--lookback 24]
"""

import argparse
import time
import warnings

import numpy as np
from sklearn.metrics import roc_auc_score

from _quick import parse_args

try:
    from pyod.models.iforest import IForest
    from pyod.models.knn import KNN
    from pyod.models.lof import LOF
    from pyod.models.pca import PCA
except ImportError:  # the bench extra brings PyOD
    IForest = KNN = LOF = PCA = None


def make_series(rows, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows, dtype=float)
    x = np.sin(2 * np.pi * t / 24) + 0.05 * rng.standard_normal(rows)
    half = rows // 2
    spikes = rng.choice(np.arange(half + 30, rows), size=max(rows // 500, 3), replace=False)
    x[spikes] += rng.choice([-3.0, 3.0], size=spikes.size)
    return x.reshape(-1, 1), np.sort(spikes), half


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def operators(lookback):
    from quilta_ts_libs.tavo.span_neighbor_density import SpanNeighborDensity
    from quilta_ts_libs.tavo.span_outlier_trees import SpanOutlierTrees
    from quilta_ts_libs.tavo.span_proximity import SpanProximity
    from quilta_ts_libs.tavo.span_subspace_fit import SpanSubspaceFit
    from quilta_ts_libs.tavo.sparse_link_alarm import UnivariateSparseLinkAlarm

    # operator, how it scores, PyOD peer
    return [
        ("SpanNeighborDensity", SpanNeighborDensity(lookback_win=lookback), "LOF",
         lambda: LOF(n_neighbors=20)),
        ("SpanSubspaceFit", SpanSubspaceFit(lookback_win=lookback), "PCA",
         lambda: PCA(n_components=0.9, random_state=42)),
        ("SpanProximity", SpanProximity(lookback_win=lookback), "KNN",
         lambda: KNN(n_neighbors=1)),
        ("SpanOutlierTrees", SpanOutlierTrees(lookback_win=lookback), "IForest",
         lambda: IForest(random_state=42)),
        ("UnivariateSparseLinkAlarm", UnivariateSparseLinkAlarm(lookback_win=lookback), None, None),
    ]


def scores_of(trained):
    impl = trained.impl
    if hasattr(impl, "anomaly_score"):
        values = impl.anomaly_score(NEW)
    else:
        values = impl._wrapped_model.anomaly_score(NEW, prediction_type="sliding")
    values = np.asarray(values, dtype=float)
    return values.reshape(values.shape[0], -1)[:, 0]


def main():
    global NEW
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--lookback", type=int, default=24)
    args = parse_args(parser, rows=400)
    x, spikes, half = make_series(args.rows)
    L = args.lookback
    train, NEW = x[:half], x[half:]
    truth = np.zeros(NEW.shape[0], dtype=bool)
    for s in spikes - half:
        truth[s:s + L] = True  # the windows that hold the spike end on these rows
    train_windows = np.lib.stride_tricks.sliding_window_view(train[:, 0], L)
    new_windows = np.lib.stride_tricks.sliding_window_view(
        np.concatenate([train[-(L - 1):, 0], NEW[:, 0]]), L)
    print(f"{args.rows}-point series, {spikes.size} spikes, lookback {L}: "
          f"{train_windows.shape[0]} training windows, {new_windows.shape[0]} scored")
    print(f"  {'model':<28}{'fit s':>9}{'score s':>9}{'ROC AUC':>9}")
    for name, op, peer_name, make_peer in operators(L):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t_fit, trained = timed(lambda: op.fit(train))
            t_score, scores = timed(lambda: scores_of(trained))
        known = ~np.isnan(scores)
        auc = roc_auc_score(truth[known], scores[known])
        print(f"  {name:<28}{t_fit:9.3f}{t_score:9.3f}{auc:9.4f}")
        if make_peer is None:
            continue
        if IForest is None:
            print("    PyOD not installed: no peer")
            continue
        p_fit, peer = timed(lambda: make_peer().fit(train_windows))
        p_score, peer_scores = timed(lambda: peer.decision_function(new_windows))
        peer_auc = roc_auc_score(truth, peer_scores)
        print(f"  {'PyOD ' + peer_name:<28}{p_fit:9.3f}{p_score:9.3f}{peer_auc:9.4f}")
        print(f"    ratio operator / PyOD: fit {t_fit / p_fit:.2f}, score {t_score / p_score:.2f}, "
              f"fit + score {(t_fit + t_score) / (p_fit + p_score):.2f}")


if __name__ == "__main__":
    main()
