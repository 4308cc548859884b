"""Extended isolation forest and the window anomaly pipelines beside peer libraries.

- `ExtendedIsolationForest` (full extension and level 0) fit and score on Gaussian blobs with
  5 % far rows, 1e4 to 1e6 rows by 10 and 50 columns, beside scikit-learn's `IsolationForest`
  and, when installed, isotree's extended mode (`ndim` = columns); time and ROC AUC. Every
  forest has 100 trees of 256 rows and runs on one thread;
- fitting the 24 ranked window pipelines on a 1e4-row seasonal series with spikes, beside PyOD's
  `IForest`, `MCD` and `GMM` fitted on the same lookback windows.

Ratios are ours / theirs in time from this one run.

    PYTHONPATH=src python bench/bench_eif.py [--max-rows 1000000] [--series-rows 10000]
"""

import argparse
import os
import sys
import time

import numpy as np
from sklearn.ensemble import IsolationForest
from sklearn.metrics import roc_auc_score

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_isolation_forest import (
    ExtendedIsolationForest,
)
from quilta_ts_libs.deps.vorn.time_series.utils.spandetector_pipeline_collection import (
    get_spandetector_pipelines,
)
from _quick import parse_args

try:
    import isotree
except ImportError:  # optional peer
    isotree = None
try:
    from pyod.models.gmm import GMM
    from pyod.models.iforest import IForest
    from pyod.models.mcd import MCD
except ImportError:  # optional peer
    GMM = IForest = MCD = None


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    out = fn(*args, **kwargs)
    return time.perf_counter() - start, out


def blob(n, d, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d))
    k = n // 20
    X[:k] = rng.uniform(3.0, 5.0, size=(k, d)) * rng.choice([-1.0, 1.0], size=(k, d))
    y = np.zeros(n)
    y[:k] = 1
    return X, y


def fit_score(name, make, score, X, y):
    t_fit, model = timed(lambda: make().fit(X))
    t_score, s = timed(score, model, X)
    auc = roc_auc_score(y, s)
    print(f"  {name:<28} fit {t_fit:8.3f} s  score {t_score:8.3f} s  AUC {auc:.4f}")
    return t_fit + t_score


def forests(max_rows):
    print("isolation forests, 100 trees x 256 rows, one thread")
    n = min(10_000, max_rows)
    while n <= max_rows:
        for d in (10, 50):
            X, y = blob(n, d)
            print(f" {n} rows x {d} columns")
            ours = fit_score("ExtendedIsolationForest", lambda: ExtendedIsolationForest(random_state=0),
                             lambda m, A: m.anomaly_score(A), X, y)
            ours0 = fit_score("ExtendedIsolationForest lvl 0",
                              lambda: ExtendedIsolationForest(extension_level=0, random_state=0),
                              lambda m, A: m.anomaly_score(A), X, y)
            sk = fit_score("sklearn IsolationForest", lambda: IsolationForest(random_state=0, n_jobs=1),
                           lambda m, A: -m.score_samples(A), X, y)
            line = f"  ratio: full extension / sklearn {ours / sk:.2f}, level 0 / sklearn {ours0 / sk:.2f}"
            if isotree is not None:
                iso = fit_score(
                    "isotree extended",
                    lambda: isotree.IsolationForest(ndim=X.shape[1], sample_size=256, ntrees=100, ntry=1,
                                                    missing_action="fail", nthreads=1, random_seed=0),
                    lambda m, A: m.predict(A), X, y)
                line += f", full extension / isotree {ours / iso:.2f}"
            print(line)
        n *= 10


def agreement_with_isotree():
    """Share of isotree's extended-mode top 5 % that our full extension also ranks in its top
    5 % (the blob's far rows), on 2000 x 5. Below 0.8 the run fails: the check runs in CI's
    quick benchmark, whose set-up builds isotree. True when it holds or isotree is absent
    outside CI."""
    if isotree is None:
        print("isotree not installed: no agreement check")
        return os.environ.get("CI", "").strip().lower() not in ("true", "1")
    X, _ = blob(2000, 5, seed=2)
    ours = ExtendedIsolationForest(random_state=4).fit(X).anomaly_score(X)
    ref = isotree.IsolationForest(ndim=X.shape[1], sample_size=256, ntrees=100, ntry=1,
                                  missing_action="fail", random_seed=4, nthreads=1).fit(X).predict(X)
    k = len(X) // 20
    top = lambda s: set(np.argsort(-s, kind="stable")[:k])  # noqa: E731
    share = len(top(ours) & top(ref)) / k
    print(f"agreement with isotree's extended mode: {share:.2f} of its top 5 % (required 0.80)")
    return share >= 0.8


def windows(x, lookback):
    view = np.lib.stride_tricks.sliding_window_view(x[:, 0], lookback)
    return np.ascontiguousarray(view)


def pipelines(rows, count=None):
    print(f"{count or 24} of the 24 ranked window pipelines on a {rows}-row series, lookback 10")
    rng = np.random.default_rng(1)
    t = np.arange(rows, dtype=float)
    x = (np.sin(2 * np.pi * t / 24) + 0.1 * rng.normal(size=rows)).reshape(-1, 1)
    x[rng.choice(rows, rows // 200, replace=False), 0] += 5.0
    total = 0.0
    for p in get_spandetector_pipelines(None, 10, [0], None, "iid", 10, 10)[:count]:
        elapsed, _ = timed(p.fit, x)
        total += elapsed
        print(f"  {p.steps[2][0]:<70} {elapsed:8.3f} s")
    print(f"  all {count or 24} pipelines: {total:.2f} s")
    if IForest is None:
        print("  PyOD not installed: no peer timings")
        return
    W = windows(x, 10)
    peers = {}
    for name, make in (("IForest", lambda: IForest(random_state=0)), ("MCD", lambda: MCD(random_state=0)),
                       ("GMM", lambda: GMM(random_state=0))):
        peers[name], _ = timed(lambda: make().fit(W))
        print(f"  PyOD {name:<8} on the windows {peers[name]:8.3f} s")
    print(f"  ratio: all {count or 24} pipelines / (IForest + MCD + GMM) "
          f"{total / sum(peers.values()):.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max-rows", type=int, default=1_000_000)
    parser.add_argument("--series-rows", type=int, default=10_000)
    parser.add_argument("--pipelines", type=int, default=None, help="the first N pipelines only")
    args = parse_args(parser, max_rows=500, series_rows=200, pipelines=2)
    agrees = agreement_with_isotree()
    forests(args.max_rows)
    pipelines(args.series_rows, args.pipelines)
    if not agrees:
        sys.exit("the full extension disagrees with isotree's extended mode")


if __name__ == "__main__":
    main()
