"""Gaussian graphical model and closest-point detector beside their peers.

1. Sliding-window structure-change scoring of ``GaussianGraphicalModel`` (``PenalizedPrecision``
   base learner, p = 10, window L = 50): rows per second of the whole score, and the per-column
   divergences of one window in C++ beside the numpy functions of ``divergence_scores``.
2. ``ClosestPointAnomalyModel`` scoring (mean distance to the k nearest training rows) beside
   PyOD's ``KNN`` with ``method="mean"`` on the same rows; the two scores are checked to agree
   (ours is the log of PyOD's).

Usage: python bench/bench_graphical_detectors.py [--quick]
"""

import argparse
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning

from quilta_ts_libs import _native
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.penalized_precision import (
    PenalizedPrecision,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.utils import divergence_scores as dmu
from _quick import parse_args


def _series(n, p, seed=0):
    rng = np.random.default_rng(seed)
    cov = 0.5 * np.eye(p) + 0.5 * np.ones((p, p)) / p
    return rng.multivariate_normal(np.zeros(p), cov, size=n)


def bench_sliding_window(rows, reps=2000):
    p, L = 10, 50
    model = GaussianGraphicalModel(base_learner=PenalizedPrecision(alpha=0.1),
                                   sliding_window_size=L).fit(_series(2000, p))
    batch = _series(rows, p, seed=1)
    start = time.perf_counter()
    out = model.predict(batch)
    elapsed = time.perf_counter() - start
    print(f"sliding-window KL score, p={p}, L={L}, {rows} rows: {elapsed:.2f} s "
          f"({rows / elapsed:.0f} rows/s), {np.isfinite(out).all(axis=1).sum()} rows scored")

    fitted = model.model_train
    win = PenalizedPrecision(alpha=0.1).fit(batch[:L])
    mats = [np.ascontiguousarray(m) for m in (fitted.covariance_, fitted.precision_,
                                               win.covariance_, win.precision_,
                                               model.train_sample_cov_, np.cov(batch[:L].T))]
    for name, fn in [("kl", dmu.compute_KL_divergence),
                     ("closest_points", dmu.compute_stochstic_closest_points)]:
        args = mats if name == "closest_points" else mats[:4]
        start = time.perf_counter()
        for _ in range(reps):
            native = _native.anomaly.window_column_divergences(name, *mats)
        t_native = (time.perf_counter() - start) / reps
        start = time.perf_counter()
        for _ in range(reps // 10):
            if name == "kl":
                ref = [fn(*args, j) for j in range(p)]
            else:
                ref = [fn(*mats[:4], j, *mats[4:]) for j in range(p)]
        t_numpy = (time.perf_counter() - start) / (reps // 10)
        gap = np.max(np.abs(native - np.array(ref)))
        print(f"  window divergences {name:15s}: C++ {t_native * 1e6:8.1f} us, numpy "
              f"{t_numpy * 1e6:8.1f} us, ratio {t_numpy / t_native:6.1f}x, max gap {gap:.1e}")


def bench_closest_point(rows, train_rows=5000):
    rng = np.random.default_rng(2)
    train, test = rng.normal(size=(train_rows, 8)), rng.normal(size=(rows, 8))
    model = ClosestPointAnomalyModel(n_neighbors=10).fit(train)
    start = time.perf_counter()
    ours = model.anomaly_score(test)
    t_ours = time.perf_counter() - start
    try:
        from pyod.models.knn import KNN
    except ImportError:
        print(f"closest-point score of {rows} rows: {t_ours:.2f} s (PyOD not installed)")
        return
    knn = KNN(n_neighbors=10, method="mean").fit(train)
    start = time.perf_counter()
    theirs = knn.decision_function(test)
    t_pyod = time.perf_counter() - start
    gap = np.max(np.abs(ours - np.log(theirs)))
    print(f"closest-point score of {rows} rows: ours {t_ours:.2f} s, PyOD KNN(mean) "
          f"{t_pyod:.2f} s, max gap of log scores {gap:.1e}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parse_args(parser)
    warnings.simplefilter("ignore", ConvergenceWarning)
    if args.quick:  # a smoke run: small sizes, few repeats
        bench_sliding_window(100, reps=200)
        bench_closest_point(1_000, train_rows=1_000)
    else:
        bench_sliding_window(10_000)
        bench_closest_point(100_000)


if __name__ == "__main__":
    main()
