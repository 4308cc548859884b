"""Forecast-residual anomaly pipelines `ResidualDetector` and `EnsembleDetector`.

- ensemble fit time on 1e4 and 1e5 rows with 1 to 5 members (Flatten + Ridge, different
  windows);
- per-point latency of "recent" in a streaming loop;
- "sliding" labels per second per scoring method;
- residuals beside skforecast's `ForecasterRecursive` in-sample one-step residuals with the same
  regressor and lags (time, agreement), and PyOD's `IForest` on the same windows (F1 on
  the injected spikes) beside the ensemble's "Chi-Square" labels.

    PYTHONPATH=src python bench/bench_residual_detectors.py [--max-rows 100000]
"""

import argparse
import time
import warnings

import numpy as np
import pandas as pd
from sklearn.linear_model import Ridge
from sklearn.metrics import f1_score

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import EnsembleDetector, ResidualDetector
from _quick import parse_args

SEASON = 24


def spiky_series(n, seed=0, spikes_every=97):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = np.sin(2 * np.pi * t / SEASON) + 0.05 * rng.standard_normal(n)
    spikes = np.arange(spikes_every // 2, n, spikes_every)
    x[spikes] += 3.0
    x[n // 4:] += 2.0
    return x.reshape(-1, 1), spikes


def member(lookback, **kw):
    kw.setdefault("store_lookback_history", True)
    return ResidualDetector([("flatten", Flatten()), ("model", Ridge(alpha=1e-3))],
                            lookback_win=lookback, feature_columns=[0], target_columns=[0],
                            pred_win=1, distance_metric="euclidean", observation_window=1, **kw)


MEMBER_WINDOWS = [12, [[24, 48]], [[12, 36]], 6, 18]


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    out = fn(*args, **kwargs)
    return time.perf_counter() - start, out


def bench_ensemble_fit(max_rows):
    print("## ensemble fit (seconds)")
    print("rows      members=1  2        3        4        5")
    for n in [n for n in (10_000, 100_000) if n <= max_rows] or [max_rows]:
        X, _ = spiky_series(n)
        cells = []
        for k in range(1, 6):
            seconds, _ = timed(EnsembleDetector([member(w) for w in MEMBER_WINDOWS[:k]]).fit, X)
            cells.append("%-8.3f" % seconds)
        print("%-9d %s" % (n, " ".join(cells)))


def bench_streaming(points=200, train=2_000):
    print("\n## streaming 'recent' latency (ms per point, %d points)" % points)
    X, _ = spiky_series(train + points)
    for kind, model in (("single", member(24)),
                        ("ensemble of 3", EnsembleDetector([member(w) for w in MEMBER_WINDOWS[:3]],
                                                           observation_window=1))):
        model.fit(X[:train])
        start = time.perf_counter()
        for i in range(points):
            model.predict(X[train + i:train + 1 + i], "recent")
        print("%-14s %.2f" % (kind, 1000 * (time.perf_counter() - start) / points))


def bench_sliding(n_new=5_000, train=5_000):
    print("\n## 'sliding' labels per second (%d new rows, ensemble of 3)" % n_new)
    X, _ = spiky_series(train + n_new)
    model = EnsembleDetector([member(w) for w in MEMBER_WINDOWS[:3]]).fit(X[:train])
    for method, threshold in (("iid", 1.0), ("Chi-Square", 10), ("Q-Score", 1e-5),
                              ("Sliding-Window", 4), ("Adaptive-Sliding-Window", 4),
                              ("Contextual-Anomaly", 3), ("std_label", 3),
                              ("std_oneshot_label", 3), ("otsu_label", 0)):
        model.set_anomaly_scoring_params(10 if method != "Chi-Square" else 1, method, threshold)
        seconds, _ = timed(model.predict, X[train:], "sliding")
        print("%-24s %12.0f" % (method, n_new / seconds))


def bench_peers(n=20_000):
    print("\n## beside skforecast and PyOD (%d rows, last half new)" % n)
    X, spikes = spiky_series(n)
    half = n // 2
    lags = 24
    seconds, det = timed(member(lags, store_lookback_history=False).fit, X)
    ours = det.training_error_[:, 0]
    try:
        from skforecast.recursive import ForecasterRecursive

        y = pd.Series(X[:, 0])
        forecaster = ForecasterRecursive(estimator=Ridge(alpha=1e-3), lags=lags)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            start = time.perf_counter()
            forecaster.fit(y)
            peer_seconds = time.perf_counter() - start
            X_train, y_train = forecaster.create_train_X_y(y)
            theirs = np.abs(y_train.to_numpy() - forecaster.estimator.predict(X_train))
        gap = np.max(np.abs(theirs - ours[-len(theirs):]))
        print("residuals: ours %.3f s, skforecast fit %.3f s, largest gap of the one-step "
              "absolute residuals %.2e" % (seconds, peer_seconds, gap))
    except ImportError as exc:
        print("skforecast not available: %s" % exc)

    truth = np.zeros(n - half, bool)
    truth[spikes[spikes >= half] - half] = True
    ensemble = EnsembleDetector([member(w) for w in MEMBER_WINDOWS[:3]], observation_window=1)
    seconds, _ = timed(ensemble.fit, X[:half])
    labels = ensemble.predict(X[half:], "sliding")[:, 0]
    print("ensemble Chi-Square: fit %.2f s, F1 %.3f" % (seconds, f1_score(truth, labels == -1)))
    try:
        from pyod.models.iforest import IForest

        windows = np.lib.stride_tricks.sliding_window_view(X[:, 0], lags + 1)
        start = time.perf_counter()
        model = IForest(random_state=0).fit(windows[: half - lags])
        flagged = model.predict(windows[half - lags:]) == 1
        print("PyOD IForest on the same windows: %.2f s, F1 %.3f"
              % (time.perf_counter() - start, f1_score(truth, flagged)))
    except ImportError as exc:
        print("PyOD not available: %s" % exc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max-rows", type=int, default=100_000)
    args = parse_args(parser, max_rows=1000)
    bench_ensemble_fit(args.max_rows)
    if args.quick:  # a smoke run: every part at a small size
        bench_streaming(20, 500)
        bench_sliding(1_000, 1_000)
        bench_peers(2_000)
    else:
        bench_streaming()
        bench_sliding()
        bench_peers()


if __name__ == "__main__":
    main()
