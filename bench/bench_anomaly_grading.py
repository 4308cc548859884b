"""Grading and calibration of anomaly scores, and the automatic lookback choice.

- `AnomalyScoreEvaluator.score` on 1e5 rows x 10 columns beside scikit-learn's `roc_curve` and
  `precision_recall_curve` on the same columns and beside a per-candidate numpy sweep;
- excess-mass and mass-volume criteria per fold, with a detector whose `predict` costs nothing,
  beside their per-value numpy forms;
- conformal calibration of 1e6 scores (`get_ad_threshold`, ladder lookup);
- the six lookback approaches on 1e4 rows; "aic"/"bic" beside statsmodels' `ar_select_order`.

    PYTHONPATH=src python bench/bench_anomaly_grading.py [--rows 100000]
"""

import argparse
import time

import numpy as np
from sklearn.metrics import auc, precision_recall_curve, roc_curve
from statsmodels.tsa.ar_model import ar_select_order

from quilta_ts_libs.deps.vorn.anomaly_detection import unsupervised_detector_grading as ug
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_grading import AnomalyScoreEvaluator
from quilta_ts_libs.deps.vorn.anomaly_detection.quantile_calibration import (
    QuantileCalibration2Prob,
    get_ad_threshold,
)
from quilta_ts_libs.deps.vorn.time_series.utils.lookback import intelligent_lookback_window
from _quick import parse_args


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    out = fn(*args, **kwargs)
    return time.perf_counter() - start, out


def numpy_sweep(scores, labels, thresholds):
    """The candidate loop written with numpy: one pass over the rows per threshold."""
    anomalous, normal = labels == 1, labels == 0
    out = []
    for t in thresholds:
        flagged = scores >= t
        out.append(((~flagged & normal).sum() / normal.sum(), (flagged & anomalous).sum()
                    / anomalous.sum()))
    return np.array(out)


class Free:
    """Detector whose outputs are precomputed, so the criteria's own work is measured."""

    def __init__(self, rng):
        self.rng = rng

    def predict(self, X):
        return -np.sum(np.asarray(X) ** 2, axis=1)


def em_numpy(s_X, s_unif, t, volume, n_generated=10000):
    EM_t = np.zeros(t.shape[0])
    EM_t[0] = 1.0
    n = s_X.shape[0]
    for u in np.unique(s_X):
        EM_t = np.maximum(EM_t, 1.0 / n * (s_X > u).sum() - t * (s_unif > u).sum()
                          / n_generated * volume)
    return EM_t


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    args = parse_args(parser, rows=1000)
    rng = np.random.default_rng(0)

    n, cols = args.rows, 10
    labels = (rng.random(n) < 0.05).astype(float)
    scores = labels[:, None] * rng.normal(1.0, 1.0, (n, cols)) + rng.normal(size=(n, cols))
    ours, _ = timed(AnomalyScoreEvaluator().score, scores, labels)
    curves, _ = timed(lambda: [(roc_curve(labels, scores[:, c]),
                                precision_recall_curve(labels, scores[:, c]))
                               for c in range(cols)])
    thresholds = AnomalyScoreEvaluator._candidates(scores[:, 0])
    loop, _ = timed(numpy_sweep, scores[:, 0], labels, thresholds)
    print(f"score, {n} x {cols}: {ours:.3f} s; scikit-learn roc+pr curves {curves:.3f} s "
          f"(ratio {curves / ours:.2f}x); numpy per-candidate sweep of one column {loop:.3f} s "
          f"(x{cols} columns: ratio {loop * cols / ours:.1f}x)")

    fold = rng.normal(size=(2000, 3))
    em = ug._builtin_criteria(10000, 0.9, 0.9, 0.999)["em_score"]
    mv = ug._builtin_criteria(10000, 0.9, 0.9, 0.999)["mv_score"]
    t_em, _ = timed(em, Free(rng), x=fold)
    t_mv, _ = timed(mv, Free(rng), x=fold)
    volume = (fold.max() - fold.min()) ** 3
    t_grid = np.arange(0, 100 / volume, 0.01 / volume)
    s_X = Free(rng).predict(fold)
    s_unif = Free(rng).predict(rng.uniform(fold.min(), fold.max(), (10000, 3)))
    t_ref, _ = timed(em_numpy, s_X, s_unif, t_grid, volume)
    print(f"em_score per fold of 2000 rows: {t_em * 1e3:.1f} ms (per-value numpy curve alone "
          f"{t_ref * 1e3:.0f} ms, ratio {t_ref / t_em:.0f}x); mv_score {t_mv * 1e3:.1f} ms")

    calibrated = 2_000 if args.quick else 1_000_000
    train = rng.gamma(2.0, size=calibrated)
    t_thr, thr = timed(get_ad_threshold, train, 0.99)
    cal = QuantileCalibration2Prob().fit(train)
    t_tr, _ = timed(cal.transform, train)
    print(f"calibration of {calibrated} scores: get_ad_threshold {t_thr:.2f} s (threshold {thr:.3f}); "
          f"121-level ladder lookup of {calibrated} scores {t_tr * 1e3:.0f} ms")

    length = 200 if args.quick else 10_000
    series = np.sin(2 * np.pi * np.arange(length) / 24) + 0.3 * rng.normal(size=length)
    X = np.column_stack([series, rng.normal(size=length)])
    for approach in ["aic", "bic", "t-stat", "model-cv", "cv", "multi-stat"]:
        elapsed, chosen = timed(intelligent_lookback_window, X, approach=approach)
        line = f"lookback {approach}: {chosen} in {elapsed:.2f} s"
        if approach in ("aic", "bic"):
            ref_t, ref = timed(ar_select_order, series, maxlag=49, ic=approach)
            line += f"; statsmodels ar_select_order {ref_t:.2f} s -> {ref.ar_lags[-1] if ref.ar_lags else 0}"
        print(line)


if __name__ == "__main__":
    main()
