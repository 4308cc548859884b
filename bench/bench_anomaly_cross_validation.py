"""Anomaly fold loop with injected outliers beside scikit-learn's cross_validate.

`cross_validate_anomaly` runs --folds repetitions of an `ExtremeOutlier` generator on a
(train, holdout) pair cut from a --rows x --cols array, with an isolation forest. scikit-learn's
`cross_validate` runs the same forest on folds of the same sizes (train rows, holdout rows) by
index, without injection, scoring its holdout predictions too. The ratio is the loop's overhead: injection, labelling and scoring.

    PYTHONPATH=src python bench/bench_anomaly_cross_validation.py [--rows 10000] [--cols 5] [--folds 5]
"""

import argparse
import time

import numpy as np
from sklearn.ensemble import IsolationForest
from sklearn.model_selection import cross_validate

from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import ExtremeOutlier
from quilta_ts_libs.deps.vorn.anomaly_detection.fold_results import cross_validate_anomaly
from _quick import parse_args


def best_of(repeats, fn):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--cols", type=int, default=5)
    parser.add_argument("--folds", type=int, default=5)
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=3)
    args = parse_args(parser, rows=1000, folds=2, trees=10, repeats=1)

    data = np.random.RandomState(0).normal(size=(args.rows, args.cols))
    half = args.rows // 2
    pair = (data[:half], data[half:])
    forest = IsolationForest(n_estimators=args.trees, random_state=0)
    generator = ExtremeOutlier(n_iteration=args.folds, random_state=0, anomaly_size=0.01)
    # The same train/holdout rows in every fold, by index.
    folds = [(np.arange(half), np.arange(half, args.rows))] * args.folds

    ours = best_of(args.repeats, lambda: cross_validate_anomaly(forest, pair, cv=generator))
    theirs = best_of(args.repeats, lambda: cross_validate(forest, data, cv=folds, scoring=lambda e, X, y=None: float(np.mean(e.predict(X) == -1))))
    print(f"rows={args.rows} cols={args.cols} folds={args.folds} trees={args.trees}")
    print(f"cross_validate_anomaly (injected): {ours * 1e3:9.1f} ms")
    print(f"sklearn cross_validate (plain):    {theirs * 1e3:9.1f} ms")
    print(f"overhead ratio: {ours / theirs:.2f}")


if __name__ == "__main__":
    main()
