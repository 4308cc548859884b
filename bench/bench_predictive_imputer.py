"""The learned gap filler (`transforms.imputers.predictive()`) beside scikit-learn's
IterativeImputer with a random forest.

A random-walk table of N rows x K columns with gaps in a few columns; both imputers fill it
with 10-tree forests for at most 10 sweeps. Printed: seconds of each, the number of sweeps
IterativeImputer ran, and the mean absolute error of both on the hidden cells.

    PYTHONPATH=src python bench/bench_predictive_imputer.py [--n 54] [--k 20] [--gap-cols 4]
"""

import argparse
import gc
import time
import warnings

import numpy as np
from sklearn.ensemble import RandomForestRegressor
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer

from quilta_ts_libs.transforms.imputers import predictive
from _quick import parse_args


def best_time(fn, repeats):
    best, out = float("inf"), None
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=54)
    parser.add_argument("--k", type=int, default=20)
    parser.add_argument("--gap-cols", type=int, default=4, help="columns that get gaps")
    parser.add_argument("--repeats", type=int, default=1)
    args = parse_args(parser, n=30, k=4, gap_cols=1, repeats=1)
    rng = np.random.default_rng(0)
    truth = rng.normal(size=(args.n, args.k)).cumsum(axis=0) + 100.0
    gapped = truth.copy()
    for c in range(min(args.gap_cols, args.k)):
        gapped[rng.choice(args.n, size=max(1, args.n // 10), replace=False), c] = np.nan
    hidden = np.isnan(gapped)
    print(f"{args.n} rows x {args.k} columns, {hidden.sum()} gaps in {min(args.gap_cols, args.k)} columns")

    forest = RandomForestRegressor(n_estimators=10, n_jobs=-1, random_state=33)
    ours_s, ours = best_time(lambda: predictive().fit_transform(gapped), args.repeats)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # IterativeImputer warns when it does not converge
        iterative = IterativeImputer(estimator=forest, max_iter=10, random_state=0)
        theirs_s, theirs = best_time(lambda: iterative.fit_transform(gapped), args.repeats)
    mae = lambda filled: float(np.mean(np.abs(filled[hidden] - truth[hidden])))  # noqa: E731
    print(f"{'imputer':<36}{'seconds':>10}{'MAE':>10}")
    print(f"{'predictive (lag windows, order 5)':<36}{ours_s:>10.2f}{mae(ours):>10.3f}")
    print(f"{'IterativeImputer(RandomForest)':<36}{theirs_s:>10.2f}{mae(theirs):>10.3f}"
          f"   ({iterative.n_iter_} sweeps)")


if __name__ == "__main__":
    main()
