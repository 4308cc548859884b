"""Time-series splitters and the active learner beside their peers.

1. Fold generation (every fold consumed) on one series: `TimeSeriesSlidingSplit` beside
   scikit-learn's `TimeSeriesSplit` (same folds through `max_train_size`) and sktime's
   `SlidingWindowSplitter`; `TimeSeriesKFoldSlidingSplit` and `TimeSeriesTumblingWindowSplit`
   beside the `TimeSeriesSplit` that cuts their folds. The folds are checked to agree.
2. Active learning on a simulated set with about 1 % positives: `ImbActiveLearner`
   (exploration once, then uncertainty batches, each followed by a refit) beside modAL's
   `uncertainty_sampling` with the same refit, both starting from the rows that the
   exploration labelled; rounds per second and positives found per query.
Ratios come from one run.

    PYTHONPATH=src python bench/bench_splitters.py [--rows 1000000] [--al-rows 100000] [--rounds 10]
"""

import argparse
import time

import numpy as np
import pandas as pd
from sklearn.datasets import make_classification
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import TimeSeriesSplit

from quilta_ts_libs.deps.vorn.label_querying import ImbActiveLearner, LabelOracle, LabelQueryStrategy
from quilta_ts_libs.deps.vorn.model_selection import (
    TimeSeriesKFoldSlidingSplit,
    TimeSeriesSlidingSplit,
    TimeSeriesTumblingWindowSplit,
)
from _quick import parse_args


def timed_folds(make_folds):
    start = time.perf_counter()
    folds = list(make_folds())
    return time.perf_counter() - start, folds


def same_folds(a, b):
    return len(a) == len(b) and all(
        np.array_equal(x[0], y[0]) and np.array_equal(x[1], y[1]) for x, y in zip(a, b))


def bench_folds(rows, train_len, test_len):
    X = np.zeros((rows, 1))
    count = (rows - train_len) // test_len
    rows = train_len + count * test_len  # a whole number of test windows: all peers agree
    X = X[:rows]
    print(f"fold generation on {rows} rows")
    print(f"{'splitter':48s} {'folds':>7s} {'seconds':>9s} {'ours / peer':>12s}")
    ours_t, ours = timed_folds(lambda: TimeSeriesSlidingSplit(train_len, test_len).split(X))
    print(f"{'TimeSeriesSlidingSplit':48s} {len(ours):7d} {ours_t:9.4f}")
    peers = [("sklearn TimeSeriesSplit(max_train_size)", lambda: TimeSeriesSplit(
        count, test_size=test_len, max_train_size=train_len).split(X))]
    try:
        from sktime.split import SlidingWindowSplitter
        series = pd.Series(np.zeros(rows))
        peers.append(("sktime SlidingWindowSplitter", lambda: SlidingWindowSplitter(
            fh=np.arange(1, test_len + 1), window_length=train_len,
            step_length=test_len).split(series)))
    except ImportError:
        print("sktime is not installed: its comparison is skipped")
    for name, make in peers:
        peer_t, peer = timed_folds(make)
        assert same_folds(ours, peer), name
        print(f"{name:48s} {len(peer):7d} {peer_t:9.4f} {ours_t / peer_t:12.3f}")

    for n_splits in (3, 50):
        t, r = divmod(rows, n_splits + 1)
        ours_t, ours = timed_folds(lambda: TimeSeriesKFoldSlidingSplit(n_splits).split(X))
        peer_t, peer = timed_folds(lambda: TimeSeriesSplit(n_splits, max_train_size=t + r).split(X))
        assert same_folds(ours, peer)
        print(f"{'TimeSeriesKFoldSlidingSplit(%d)' % n_splits:48s} {len(ours):7d} {ours_t:9.4f}")
        print(f"{'  sklearn TimeSeriesSplit(max_train_size)':48s} {len(peer):7d} {peer_t:9.4f} "
              f"{ours_t / peer_t:12.3f}")
        size = min(test_len, (rows - 1) // (2 * n_splits))
        ours_t, ours = timed_folds(lambda: TimeSeriesTumblingWindowSplit(n_splits, size).split(X))
        peer_t, peer = timed_folds(lambda: TimeSeriesSplit(n_splits, test_size=size).split(X))
        assert same_folds(ours, peer)
        print(f"{'TimeSeriesTumblingWindowSplit(%d)' % n_splits:48s} {len(ours):7d} {ours_t:9.4f}")
        print(f"{'  sklearn TimeSeriesSplit(test_size)':48s} {len(peer):7d} {peer_t:9.4f} "
              f"{ours_t / peer_t:12.3f}")


def bench_active_learning(rows, rounds, batch):
    X, y = make_classification(n_samples=rows, n_features=6, n_informative=3, n_redundant=0,
                               weights=[0.99], flip_y=0, class_sep=1.0, random_state=0)
    print(f"\nactive learning on {rows} rows x {X.shape[1]} features, "
          f"{y.mean():.2%} positives, {rounds} rounds of {batch} labels")
    learner = ImbActiveLearner(LogisticRegression(max_iter=1000), X,
                               LabelQueryStrategy(LabelOracle(X, y)), random_state=0)
    start = time.perf_counter()
    drawn, _ = learner.get_init_labels(0.01)
    explore_t = time.perf_counter() - start
    seed_rows = np.flatnonzero(learner.queried_ix)
    print(f"exploration: {len(drawn)} draws ({len(seed_rows)} rows) in {explore_t:.2f} s, "
          f"{y[seed_rows].sum()} positive(s); random draws would need about "
          f"{1 / y.mean():.0f} per positive")
    learner.update_model(None, None)
    start = time.perf_counter()
    for _ in range(rounds):
        learner.query_labels(batch)
        learner.update_model(None, None)
    ours_t = time.perf_counter() - start
    new_rows = [i for ix in learner.sampling_history[1:] for i in ix]
    ours_found = y[new_rows].sum() / len(new_rows)

    try:
        from modAL.uncertainty import uncertainty_sampling
    except ImportError:
        print(f"{'ImbActiveLearner':24s} {rounds / ours_t:10.2f} rounds/s {ours_found:8.3f} "
              "positives/query; modAL is not installed: its comparison is skipped")
        return
    # modAL's query strategy with the same refit on every row labelled so far (its
    # ActiveLearner.teach calls a check_X_y keyword that current scikit-learn removed)
    peer = LogisticRegression(max_iter=1000).fit(X[seed_rows], y[seed_rows])
    labelled = np.zeros(rows, dtype=bool)
    labelled[seed_rows] = True
    found = asked = 0
    start = time.perf_counter()
    for _ in range(rounds):
        candidates = np.flatnonzero(~labelled)
        picked = uncertainty_sampling(peer, X[candidates], n_instances=batch)
        picked = picked[0] if isinstance(picked, tuple) else picked
        rows_asked = candidates[np.asarray(picked)]
        labelled[rows_asked] = True
        peer.fit(X[labelled], y[labelled])
        found += y[rows_asked].sum()
        asked += len(rows_asked)
    peer_t = time.perf_counter() - start
    print(f"{'learner':24s} {'rounds/s':>10s} {'positives/query':>16s}")
    print(f"{'ImbActiveLearner':24s} {rounds / ours_t:10.2f} {ours_found:16.3f}")
    print(f"{'modAL uncertainty':24s} {rounds / peer_t:10.2f} {found / asked:16.3f}")
    print(f"rounds/s ratio ours / modAL: {peer_t / ours_t:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--train-len", type=int, default=10_000)
    parser.add_argument("--test-len", type=int, default=1_000)
    parser.add_argument("--al-rows", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--batch", type=int, default=50)
    args = parse_args(parser, rows=5_000, train_len=1_000, test_len=500, al_rows=2_000, rounds=2)
    bench_folds(args.rows, args.train_len, args.test_len)
    bench_active_learning(args.al_rows, args.rounds, args.batch)


if __name__ == "__main__":
    main()
