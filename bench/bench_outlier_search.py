"""Score thresholds and the anomaly detectors of the outlier search.

- every threshold rule of `OutlierSearch` on 1e6 scores;
- the iterated Grubbs test with a removal bound of 5 % of the values, beside outlier-utils'
  two-sided test (which removes until nothing is rejected) and beside the numpy loop that
  recomputes mean and deviation after each removal (both on fewer values: they cost O(n k));
- Otsu's split beside scikit-image's `threshold_otsu`;
- rolling refit windows per second (W = 137, 1e4 rows) on one thread and on all of them;
- the outlier committee on 1e4 rows beside its four members fitted and scored alone.

    PYTHONPATH=src python bench/bench_outlier_search.py [--rows 1000000]
"""

import argparse
import os
import time

import numpy as np
from scipy import stats
from sklearn.ensemble import IsolationForest
from sklearn.neighbors import LocalOutlierFactor
from sklearn.svm import OneClassSVM

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.outlier_committee import (
    OutlierCommittee,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.rolling_refit_detector import (
    RollingRefitDetector,
)
from quilta_ts_libs.deps.vorn.pipeline.outlier_search import OutlierSearch
from _quick import parse_args


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    out = fn(*args, **kwargs)
    return time.perf_counter() - start, out


def numpy_grubbs(y, alpha, max_outliers):
    """The test written with numpy: mean, deviation and argmax over all values per removal."""
    y = np.array(y, dtype=float)
    for _ in range(max_outliers):
        n = y.size
        t = stats.t.ppf(1 - alpha / (2 * n), n - 2)
        critical = (n - 1) * abs(t) / (np.sqrt(n) * np.sqrt(n - 2 + t * t))
        d = np.abs(y - y.mean())
        at = int(np.argmax(d))
        if not d[at] / y.std() > critical:
            break
        y = np.delete(y, at)
    return y.max()


def scores_with_outliers(rng, n, share):
    """Normal scores with a share of them replaced by scattered high ones."""
    y = rng.normal(size=n)
    k = int(n * share)
    y[rng.choice(n, k, replace=False)] = 6.0 + rng.exponential(4.0, k)
    return y


def bench_rules(rows, rng):
    search = OutlierSearch()
    x = np.abs(rng.standard_normal(rows))
    print(f"threshold rules on {rows:.0e} scores")
    for name, args in [
        ("_std_threshold", ()), ("_contamination_threshold", ()), ("_qfunction_threshold", ()),
        ("_medianabsolutedev_threshold", ()), ("_max_threshold", ()), ("_otsu_threshold", ()),
        ("_adaptive_contamination_threshold", ()), ("_conformal_anomaly_threshold", ()),
    ]:
        seconds, value = timed(getattr(search, name), x, *args)
        print(f"  {name:36s} {seconds * 1e3:9.1f} ms  threshold {value:.6g}")


def bench_grubbs(rows, rng):
    search = OutlierSearch()
    big = scores_with_outliers(rng, rows, 0.01)
    seconds, value = timed(search._get_anomaly_threshold_based_on_grubbs, big, 0.05,
                           int(rows * 0.05))
    print(f"Grubbs, bound 5 %, {rows:.0e} values: {seconds * 1e3:.1f} ms  threshold {value:.6g}")
    small_n = min(20000, rows)
    small = scores_with_outliers(rng, small_n, 0.01)
    k = int(small_n * 0.05)
    ours, v_ours = timed(search._get_anomaly_threshold_based_on_grubbs, small, 0.05, k)
    loop, v_loop = timed(numpy_grubbs, small, 0.05, k)
    print(f"Grubbs, bound 5 %, {small_n} values: ours {ours * 1e3:.2f} ms, numpy loop "
          f"{loop * 1e3:.0f} ms ({loop / ours:.0f}x), same threshold: {v_ours == v_loop}")
    try:
        from outliers import smirnov_grubbs
    except ImportError:
        print("  outlier-utils is not installed (extra 'bench'); skipped")
        return
    peer, kept = timed(smirnov_grubbs.test, small, alpha=0.05)
    print(f"  outlier-utils two-sided test (no bound): {peer * 1e3:.0f} ms ({peer / ours:.0f}x), "
          f"largest value kept {np.max(kept):.6g}")


def bench_otsu(rows, rng):
    search = OutlierSearch()
    x = np.r_[rng.normal(0, 1, rows // 2), rng.normal(6, 1, rows - rows // 2)]
    ours, value = timed(search._otsu_threshold, x)
    print(f"Otsu on {rows:.0e} values: ours {ours * 1e3:.1f} ms, threshold {value:.6g}")
    try:
        from skimage.filters import threshold_otsu
    except ImportError:
        print("  scikit-image is not installed (extra 'bench'); skipped")
        return
    peer, peer_value = timed(threshold_otsu, x, nbins=256)
    print(f"  scikit-image threshold_otsu: {peer * 1e3:.1f} ms ({peer / ours:.1f}x), "
          f"threshold {peer_value:.6g}")


def bench_rolling(rng, rows=10_000, jobs=None):
    series = rng.normal(size=(rows, 2))
    learner = IsolationForest(n_estimators=10, max_samples=64, random_state=0)
    for n_jobs in jobs or (1, os.cpu_count() or 1):
        detector = RollingRefitDetector(learner, jump=10, n_jobs=n_jobs)
        seconds, result = timed(detector.predict, series)
        windows = len(result) - int(np.ceil(137 / 10))
        print(f"rolling refit, W = 137, {rows} rows, jump 10, {n_jobs} thread(s): "
              f"{windows / seconds:.0f} windows/s")


def bench_committee(rng, rows=10_000):
    X = rng.normal(size=(rows, 4))
    seconds, committee = timed(OutlierCommittee().fit, X)
    score_seconds, _ = timed(committee.anomaly_score, X)
    members = 0.0
    for member in (IsolationForest(random_state=42), OneClassSVM(), ClosestPointAnomalyModel(),
                   LocalOutlierFactor(novelty=True)):
        fit_seconds, fitted = timed(member.fit, X)
        scored, _ = timed(fitted.decision_function, X)
        members += fit_seconds + scored
    total = seconds + score_seconds
    print(f"committee on {rows} rows: fit + score {total:.2f} s; members alone {members:.2f} s "
          f"({total / members:.2f}x)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    args = parse_args(parser, rows=2_000)
    rng = np.random.default_rng(0)
    bench_rules(args.rows, rng)
    bench_grubbs(args.rows, rng)
    bench_otsu(args.rows, rng)
    bench_rolling(rng, *((300, (2,)) if args.quick else ()))
    bench_committee(rng, *((300,) if args.quick else ()))


if __name__ == "__main__":
    main()
