"""The ten ready-made anomaly pipelines beside PyOD.

Each pipeline is fitted with its defaults on the first half of a seasonal series with planted
spikes and level shifts and scores the second half: fit time, scoring time (decision values and
"otsu_label" labels), ROC AUC of the decision values and point-adjusted F1 (PA%K, K = 0.2) of
the labels. PyOD's `IForest` and `OCSVM` run on the same flattened windows (10 rows, history
in front of the second half) with their own labels. XGBoost runs on one thread, so that the
numbers do not depend on how busy the machine's other cores are.

    PYTHONPATH=src python bench/bench_anomaly_pipelines.py [--points 10000] [--quick]
"""

import argparse
import contextlib
import importlib
import io
import time
import warnings

import numpy as np
from sklearn.base import clone
from sklearn.metrics import f1_score
from xgboost import XGBRegressor

from _quick import parse_args
from quilta_ts_libs.anomaly_detection.utils.metrics import get_pa_metric, roc_auc_score

PKG = "quilta_ts_libs.anomaly_detection.estimators.belcar_ts."
PIPELINES = [
    ("residual_detector._boosted_alarm", "BoostedAlarm"),
    ("residual_detector._bootstrap_alarm", "BootstrapAlarm"),
    ("residual_detector._tree_vote_alarm", "TreeVoteAlarm"),
    ("residual_detector._curve_deviation_predictor_ad", "CurveDeviationPredictorAD"),
    ("residual_detector._mcurve_deviation_predictor_ad", "MCurveDeviationPredictorAD"),
    ("span_detector._extended_span_outlier_trees", "ExtendedSpanOutlierTrees"),
    ("span_detector._extended_span_outlier_trees", "DSExtendedSpanOutlierTrees"),
    ("span_detector._broad_span_boundary", "BroadSpanBoundary"),
    ("span_detector._span_sequence_trees", "WindowedTSIsolationForest"),
    ("coupling_detector._univariate_sparse_link_alarm", "UnivariateSparseLinkAlarm"),
]
PEER_WINDOW = 10
PA_F1 = get_pa_metric(f1_score, K=0.2)


def planted_series(n, seed=0):
    """Period-24 sine with noise, spikes at 0.5 % of the rows, and level shifts of 3 lasting
    about 1 % of the series each, in the second half; labels -1 there."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = np.sin(2 * np.pi * t / 24) + 0.1 * rng.standard_normal(n)
    labels = np.ones(n, dtype=int)
    half = n // 2
    spikes = rng.choice(np.arange(half + 30, n), size=max(n // 200, 2), replace=False)
    x[spikes] += rng.choice([-1.0, 1.0], size=spikes.size) * rng.uniform(3, 5, size=spikes.size)
    labels[spikes] = -1
    length = max(n // 100, 5)
    for start in rng.choice(np.arange(half + 30, n - length), size=2, replace=False):
        x[start:start + length] += 3.0
        labels[start:start + length] = -1
    return x.reshape(-1, 1), labels


def scores_of(values):
    values = np.asarray(values, dtype=np.float64).reshape(-1)
    finite = values[np.isfinite(values)]
    return np.where(np.isfinite(values), values, finite.min() if finite.size else 0.0)


def quality(labels, scores, predicted):
    auc = roc_auc_score(labels, scores_of(scores), pos_label=-1)
    pa = PA_F1(labels.reshape(-1, 1), np.asarray(predicted).reshape(-1, 1), pos_label=-1)
    return auc, pa


def one_thread(pipe):
    steps = [(name, clone(step)) for name, step in pipe.steps]
    for _, step in steps:
        if isinstance(step, XGBRegressor):
            step.set_params(n_jobs=1)
    return pipe.set_params(steps=steps)


def run_pipeline(module, name, train, test, labels):
    pipe = one_thread(getattr(importlib.import_module(PKG + module), name)())
    # the window pipeline writes its lookback length whenever it puts history in front of data
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter()
        pipe.fit(train)
        fitted = time.perf_counter()
        scores = pipe.decision_function(test)
        predicted = pipe.predict(test)
        scored = time.perf_counter()
    return fitted - start, scored - fitted, quality(labels, scores, predicted)


def windows(series, length):
    return np.lib.stride_tricks.sliding_window_view(series.reshape(-1), length)


def run_peer(model, train, test, labels):
    history = np.concatenate([train[-(PEER_WINDOW - 1):], test])
    start = time.perf_counter()
    model.fit(windows(train, PEER_WINDOW))
    fitted = time.perf_counter()
    rows = windows(history, PEER_WINDOW)
    scores = model.decision_function(rows)
    predicted = np.where(model.predict(rows) == 1, -1, 1)  # PyOD marks outliers 1
    scored = time.perf_counter()
    return fitted - start, scored - fitted, quality(labels, scores, predicted)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=10_000)
    args = parse_args(parser, argv, points=400)
    X, labels = planted_series(args.points)
    half = args.points // 2
    train, test, truth = X[:half], X[half:], labels[half:]
    print(f"{args.points} points: fit on {half}, score {len(test)} "
          f"({int((truth == -1).sum())} anomalous rows)")
    print(f"{'model':32s} {'fit s':>8s} {'score s':>8s} {'ROC AUC':>8s} {'PA F1':>7s}")
    rows = [(name, run_pipeline(module, name, train, test, truth)) for module, name in PIPELINES]
    try:
        from pyod.models.iforest import IForest
        from pyod.models.ocsvm import OCSVM
    except ImportError:
        print("PyOD is not installed: no peer rows")
    else:
        rows.append(("PyOD IForest", run_peer(IForest(random_state=42), train, test, truth)))
        rows.append(("PyOD OCSVM", run_peer(OCSVM(), train, test, truth)))
    for name, (fit_s, score_s, (auc, pa)) in rows:
        print(f"{name:32s} {fit_s:8.3f} {score_s:8.3f} {auc:8.3f} {pa:7.3f}")


if __name__ == "__main__":
    main()
