"""The window anomaly pipeline `SpanDetector`.

- labels per second for 1e4 to 1e6 new points, per scoring method and prediction type, with a
  detector that costs next to nothing (the pipeline's own work);
- the expanding-reference sweep beside the per-prefix loop over the `OutlierSearch` rules and
  beside PyThresh's thresholders applied to every prefix;
- the pipeline with `IsolationForest` and `ClosestPointAnomalyModel` beside PyOD's `IForest` and
  `KNN` on the same windows and stumpy's `stump` matrix profile as discord score (time, F1);
- reverse windowing at w = 500, n = 1e6: peak memory of the prefix-sum mapping beside the size
  of the windows-by-points matrix.

    PYTHONPATH=src python bench/bench_span_detector.py [--max-points 1000000]
"""

import argparse
import contextlib
import io
import time
import warnings

import numpy as np
from sklearn.ensemble import IsolationForest

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.time_series.pipeline import SpanDetector
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten
from _quick import interpret_numba, parse_args

interpret_numba()  # stumpy's kernel (PyOD, PyThresh and stumpy import numba in the functions)


class FirstColumn:
    """Detector whose score is the newest value of a window: the pipeline's cost alone."""

    def fit(self, X, y=None):
        return self

    def anomaly_score(self, X):
        return np.asarray(X, dtype=float)[:, -1]

    def predict(self, X):
        return np.where(self.anomaly_score(X) > 3.0, -1, 1)

    def get_params(self, deep=True):
        return {}

    def set_params(self, **params):
        return self


def timed(fn, *args, **kwargs):
    # the pipeline writes the lookback length each time it puts history in front of new data
    with contextlib.redirect_stdout(io.StringIO()):
        start = time.perf_counter()
        out = fn(*args, **kwargs)
        return time.perf_counter() - start, out


def cheap_detector(method, threshold, lookback=5):
    flatten = Flatten(feature_col_index=[0], target_col_index=[0], lookback_win=lookback)
    return SpanDetector([("flatten", flatten), ("d", FirstColumn())], lookback_win=lookback,
                        scoring_method=method, scoring_threshold=threshold,
                        store_lookback_history=True)


METHODS = [
    ("iid", 10), ("Chi-Square", 10), ("Q-Score", 1e-5), ("Sliding-Window", 4),
    ("Adaptive-Sliding-Window", 4), ("Contextual-Anomaly", 4), ("std_label", 3),
    ("qfunction_label", 0.01), ("max_label", 1.0), ("contamination_label", 0.01),
    ("medianabsolutedev_label", 3), ("otsu_label", 10), ("adaptivecontamination_label", 0.01),
    ("std_oneshot_label", 3), ("otsu_global_label", 10),
]
SLOW_SWEEPS = ("otsu_label", "adaptivecontamination_label")


def labels_per_second(max_points, train_rows=10_000):
    print("labels per second (cheap detector, lookback 5, %d training rows)" % train_rows)
    rng = np.random.default_rng(0)
    train = rng.normal(size=(train_rows, 1))
    sizes = [n for n in (10_000, 100_000, 1_000_000) if n <= max_points] or [max_points]
    for method, threshold in METHODS:
        det = cheap_detector(method, threshold).fit(train)
        row = []
        for n in sizes:
            if method in SLOW_SWEEPS and n > 100_000:
                row.append("      -")
                continue
            new = rng.normal(size=(n, 1))
            for prediction_type in ("batch", "sliding"):
                seconds, _ = timed(det.predict, new, prediction_type=prediction_type)
                row.append("%s %5.2e/s" % (prediction_type[0], n / seconds))
        seconds, _ = timed(det.predict, train[-1:], prediction_type="recent")
        row.append("recent %.1f ms" % (seconds * 1e3))
        print("  %-28s %s" % (method, "  ".join(row)), flush=True)


def sweep_beside_loops(points):
    print("expanding reference, %d training + %d new scores" % (points, points))
    rng = np.random.default_rng(1)
    train = rng.gamma(2.0, size=(points, 1))
    new = rng.gamma(2.0, size=(points, 1))
    for method, threshold in [("std_label", 2.0), ("medianabsolutedev_label", 2.5),
                              ("contamination_label", 0.01), ("otsu_label", 1.0),
                              ("adaptivecontamination_label", 0.01)]:
        det = SpanDetector([("d", FirstColumn())], lookback_win=1, scoring_method=method,
                           scoring_threshold=threshold).fit(train)
        t_sweep, labels = timed(det.predict, new, prediction_type="batch")

        def per_prefix():
            reference = np.concatenate([det.training_error_[:, 0], new[:, 0]])
            keep = np.ones(reference.size, dtype=bool)
            out = np.ones(points, dtype=np.int64)
            for i in range(points):
                current = points + i + 1
                if det._get_threshold(reference[:current][keep[:current]]) <= new[i, 0]:
                    out[i] = -1
                    keep[current - 1] = False
            return out

        t_loop, loop_labels = timed(per_prefix)
        same = np.array_equal(labels.ravel(), loop_labels)
        print("  %-28s sweep %.4f s  per-prefix OutlierSearch %.2f s (%.0fx)  labels equal: %s"
              % (method, t_sweep, t_loop, t_loop / t_sweep, same), flush=True)
    try:
        from pythresh.thresholds.iqr import IQR
        from pythresh.thresholds.mad import MAD
        from pythresh.thresholds.zscore import ZSCORE
    except ImportError:
        print("  PyThresh not installed: its thresholders are left out")
        return
    reference = np.concatenate([train[:, 0], new[:, 0]])
    for name, thresholder in [("MAD", MAD()), ("ZSCORE", ZSCORE()), ("IQR", IQR())]:
        def per_prefix_pythresh():
            for i in range(points):
                thresholder.eval(reference[: points + i + 1])

        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t_py, _ = timed(per_prefix_pythresh)
        print("  PyThresh %-19s per-prefix eval %.2f s" % (name, t_py), flush=True)


def event_f1(labels, events, span):
    flagged = np.flatnonzero(np.asarray(labels).ravel() == -1)
    found = sum(any(e <= r < e + span for r in flagged) for e in events)
    runs = np.split(flagged, np.flatnonzero(np.diff(flagged) > 1) + 1) if flagged.size else []
    true_runs = sum(any(e <= r < e + span for r in run for e in events) for run in runs)
    precision = true_runs / len(runs) if runs else 0.0
    recall = found / len(events)
    return 0.0 if precision + recall == 0 else 2 * precision * recall / (precision + recall)


def top_k_labels(scores, k_rows):
    """-1 for the k highest scores: a fair label rule for detectors without a threshold."""
    labels = np.ones(scores.size, dtype=int)
    valid = np.where(np.isnan(scores), -np.inf, scores)
    labels[np.argsort(valid)[-k_rows:]] = -1
    return labels


def detectors_beside_peers(n_train=2000, n_test=400, trees=200, warm=True):
    print("detectors on lookback windows (seasonal series of %d + %d rows, 3 spikes, lookback 5)"
          % (n_train, n_test))
    rng = np.random.default_rng(0)
    lookback = 5
    t = np.arange(float(n_train + n_test))
    x = (np.sin(2 * np.pi * t / 24) + 0.1 * rng.normal(size=t.size)).reshape(-1, 1)
    spikes = [n_train + n_test * k // 20 for k in (5, 9, 13)]  # at 0.25, 0.45, 0.65 of the test
    x[spikes] += 4.0
    train, test = x[:n_train], x[n_train:]
    events = [s - n_train for s in spikes]
    k_rows = len(events) * lookback

    for name, last in [
        ("IsolationForest", DetectorAdapter(IsolationForest(n_estimators=trees, random_state=0),
                                            predict_function="decision_function")),
        ("ClosestPointAnomalyModel", ClosestPointAnomalyModel()),
    ]:
        det = SpanDetector(
            [("flatten", Flatten(feature_col_index=[0], target_col_index=[0],
                                 lookback_win=lookback)), ("d", last)],
            lookback_win=lookback, observation_window=lookback, scoring_method="Chi-Square",
        )
        t_fit, _ = timed(det.fit, train)
        t_pred, labels = timed(det.predict, test, prediction_type="batch")
        print("  SpanDetector %-26s fit %.2f s  batch labels %.2f s  F1 %.2f"
              % (name, t_fit, t_pred, event_f1(labels, events, 2 * lookback)), flush=True)

    windows = Flatten(feature_col_index=[0], target_col_index=[0], lookback_win=lookback,
                      pred_win=0)
    w_train = windows.fit_transform(train)[0]
    w_test = windows.transform(test)[0]
    try:
        from pyod.models.iforest import IForest
        from pyod.models.knn import KNN

        for name, model in [("IForest", IForest(n_estimators=trees, random_state=0)),
                            ("KNN", KNN())]:
            t_fit, _ = timed(model.fit, w_train)
            t_pred, scores = timed(model.decision_function, w_test)
            padded = np.r_[np.full(lookback - 1, np.nan), scores]
            print("  PyOD %-34s fit %.2f s  scores %.2f s  F1 (top %d) %.2f"
                  % (name, t_fit, t_pred, k_rows,
                     event_f1(top_k_labels(padded, k_rows), events, 2 * lookback)), flush=True)
    except ImportError:
        print("  PyOD not installed")
    try:
        import stumpy

        series = np.ascontiguousarray(x[:, 0])
        stump = stumpy.stump
        if warm:  # the first call compiles
            stump(series[:200], m=lookback, normalize=False)
        t_mp, profile = timed(stump, series, m=lookback, normalize=False)  # raw distances
        # profile[j] belongs to the subsequence starting at j: the one ending at test row r
        # starts at n_train + r - lookback + 1
        first = n_train - lookback + 1
        padded = profile[first:first + n_test, 0].astype(float)
        print("  stumpy stump, not z-normalised (discord)   %.2f s  F1 (top %d) %.2f"
              % (t_mp, k_rows, event_f1(top_k_labels(padded, k_rows), events, 2 * lookback)))
    except ImportError:
        print("  stumpy not installed")


def peak_rss():
    """Peak resident memory of this process in bytes (Linux: VmHWM)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def reverse_windowing_memory(n, w, small=20_000):
    print("reverse windowing, w = %d, n = %d" % (w, n))
    det = SpanDetector([("d", FirstColumn())], lookback_win=w)
    scores = np.random.default_rng(2).normal(size=(n, 1))
    before = peak_rss()
    seconds, _ = timed(det._adjust_anomaly_score, scores)
    grown = peak_rss() - before
    matrix = (n + w - 1) * w * 8
    print("  prefix sums: %.3f s, peak resident memory grew by %.0f MB (input %.0f MB); the "
          "windows-by-points matrix alone would hold %.1f GB"
          % (seconds, grown / 1e6, scores.nbytes / 1e6, matrix / 1e9))
    col = scores[:small, 0]
    start = time.perf_counter()
    mapped = np.full((small + w - 1, w), np.nan)
    for k in range(w):
        mapped[k:k + small, k] = col
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        np.nanmean(mapped, axis=1)
    t_matrix = time.perf_counter() - start
    t_ours, _ = timed(det._adjust_anomaly_score, scores[:small])
    print("  n = %d: matrix %.3f s beside prefix sums %.4f s" % (small, t_matrix, t_ours))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max-points", type=int, default=1_000_000)
    parser.add_argument("--train-rows", type=int, default=10_000,
                        help="training rows of the labels-per-second detectors")
    parser.add_argument("--prefix-points", type=int, default=1000)
    parser.add_argument("--detector-rows", type=int, nargs=2, default=[2000, 400],
                        metavar=("TRAIN", "TEST"), help="rows of the detector comparison")
    parser.add_argument("--trees", type=int, default=200, help="trees of the isolation forests")
    # A quick run is a smoke run: small sizes, and stumpy's kernel is not compiled beforehand.
    args = parse_args(parser, max_points=2_000, train_rows=2_000, prefix_points=40,
                      detector_rows=[300, 120], trees=10)
    labels_per_second(args.max_points, args.train_rows)
    sweep_beside_loops(args.prefix_points)
    detectors_beside_peers(*args.detector_rows, trees=args.trees, warm=not args.quick)
    if args.quick:
        reverse_windowing_memory(100_000, 500, small=2_000)
    else:
        reverse_windowing_memory(1_000_000, 500)


if __name__ == "__main__":
    main()
