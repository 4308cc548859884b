"""Imputation cross-validation: splitter folds, the driver, and masks beside pyampute.

1. Folds per second of every cell-masking splitter on one table (10 % of the cells hidden),
   with the peak memory that one fold allocates (tracemalloc).
2. `cross_validate_impute` of a mean imputer with one worker and with all cores (`--jobs`).
3. One MCAR, MAR and MNAR mask beside pyampute's `MultivariateAmputation` at the same share,
   with the share of cells each hides.
Ratios come from one run.

    PYTHONPATH=src python bench/bench_imputation_cv.py [--rows 1000000] [--cols 20] [--folds 3]
"""

import argparse
import logging
import os
import time
import tracemalloc

import numpy as np
from sklearn.impute import SimpleImputer

from quilta_ts_libs.deps.vorn.imputation.chain_tools import (
    ImputationKFold,
    MARImputationKFold,
    MCARImputationKFold,
    MNARImputationKFold,
    TsIIDConsecutiveKFold,
    TsVariableConsecutiveKFold,
    cross_validate_impute,
)
from _quick import parse_args


def fold_rate(splitter, X, folds):
    start = time.perf_counter()
    for fold in splitter.split(X):
        del fold
    elapsed = time.perf_counter() - start
    # memory apart from the timing: tracing slows every allocation down
    tracemalloc.start()
    fold = next(splitter.split(X))
    peak = tracemalloc.get_traced_memory()[1]
    del fold
    tracemalloc.stop()
    return folds / elapsed, peak / 2 ** 20


def bench_splitters(rows, cols, folds):
    X = np.random.default_rng(0).normal(size=(rows, cols))
    series = X[:, :1].copy()
    print(f"folds of {rows} x {cols} (single-column splitter: {rows} x 1), 10 % hidden; "
          f"the table is {X.nbytes / 2 ** 20:.0f} MB")
    print(f"{'splitter':28s} {'folds/s':>9s} {'peak MB per fold':>17s}")
    cases = [
        ("ImputationKFold", ImputationKFold(folds, 0), X),
        ("MCARImputationKFold", MCARImputationKFold(folds, 0), X),
        ("MARImputationKFold", MARImputationKFold(folds, 0), X),
        ("MNARImputationKFold", MNARImputationKFold(folds, 0), X),
        ("TsIIDConsecutiveKFold", TsIIDConsecutiveKFold(folds, 0), X),
        ("TsVariableConsecutiveKFold", TsVariableConsecutiveKFold(folds, 0), series),
    ]
    for name, splitter, data in cases:
        rate, peak = fold_rate(splitter, data, folds)
        print(f"{name:28s} {rate:9.3f} {peak:17.0f}")


def bench_driver(rows, cols, folds, jobs):
    X = np.random.default_rng(1).normal(size=(rows, cols))
    cv = MCARImputationKFold(folds, 0)
    print(f"\ncross_validate_impute(SimpleImputer) on {rows} x {cols}, {folds} folds")
    times = {}
    for n_jobs in (1, jobs):
        start = time.perf_counter()
        result = cross_validate_impute(SimpleImputer(), X, cv=cv, n_jobs=n_jobs,
                                       scoring="neg_mean_absolute_error")
        times[n_jobs] = time.perf_counter() - start
        print(f"n_jobs={n_jobs:>2d}: {times[n_jobs]:7.2f} s, scores "
              f"{np.round(result['test_score'], 4).tolist()}")
    workers = os.cpu_count() if jobs == -1 else jobs
    print(f"{workers} workers / one worker time: {times[jobs] / times[1]:.3f}")


def bench_masks(rows, cols):
    X = np.random.default_rng(2).normal(size=(rows, cols))
    print(f"\none mask of {rows} x {cols} at 10 %")
    try:
        logging.getLogger("pyampute").setLevel(logging.ERROR)
        logging.disable(logging.WARNING)
        from pyampute.ampute import MultivariateAmputation
    except ImportError:
        MultivariateAmputation = None
        print("pyampute is not installed: its comparison is skipped")
    print(f"{'mechanism':10s} {'ours s':>8s} {'share':>7s} {'pyampute s':>11s} {'share':>7s} "
          f"{'ours / pyampute':>16s}")
    ours = {"MCAR": MCARImputationKFold(1, 0), "MAR": MARImputationKFold(1, 0),
            "MNAR": MNARImputationKFold(1, 0)}
    for mechanism, splitter in ours.items():
        start = time.perf_counter()
        train, _ = next(splitter.split(X))
        ours_t = time.perf_counter() - start
        ours_share = np.isnan(train).mean()
        line = f"{mechanism:10s} {ours_t:8.3f} {ours_share:7.3f}"
        if MultivariateAmputation is not None:
            # pyampute's MAR needs an observed variable: the last one stays complete there
            columns = list(range(cols - 1)) if mechanism == "MAR" else list(range(cols))
            amputer = MultivariateAmputation(
                prop=0.1, seed=0,
                patterns=[{"incomplete_vars": columns, "mechanism": mechanism}])
            start = time.perf_counter()
            amputed = amputer.fit_transform(X)
            peer_t = time.perf_counter() - start
            line += f" {peer_t:11.3f} {np.isnan(amputed).mean():7.3f} {ours_t / peer_t:16.3f}"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cols", type=int, default=20)
    parser.add_argument("--folds", type=int, default=3)
    parser.add_argument("--driver-rows", type=int, default=200_000)
    parser.add_argument("--mask-rows", type=int, default=100_000)
    parser.add_argument("--jobs", type=int, default=-1, help="workers of the parallel run")
    args = parse_args(parser, rows=5_000, cols=5, folds=2, driver_rows=1_000, mask_rows=1_000,
                      jobs=2)
    bench_splitters(args.rows, args.cols, args.folds)
    bench_driver(args.driver_rows, args.cols, max(args.folds, 4), args.jobs)
    bench_masks(args.mask_rows, args.cols)


if __name__ == "__main__":
    main()
