"""The time-series imputers beside pandas / SciPy and scikit-learn.

1. The C++ column interpolation beside pandas' ``interpolate`` (SciPy behind it) per method on
   N rows with 5 % gaps (barycentric on 400 rows: its weights underflow for long columns in SciPy as here).
2. ``PreMLImputer.transform`` (eleven candidates scored, the winner refitted) on 1e5 x 10.
3. ``LearnedGapFiller``, ``PCAImputer`` and ``FlattenKNNImputer`` beside scikit-learn's
   ``IterativeImputer`` and ``KNNImputer`` on the same masked series: time and mean absolute
   error on the hidden cells.

    PYTHONPATH=src python bench/bench_imputers.py [--n 1000000]
"""

import argparse
import gc
import time
import warnings

import numpy as np
import pandas as pd
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer, KNNImputer
from sklearn.linear_model import BayesianRidge

from quilta_ts_libs.vorn.imputers._interpolation import interpolate_table
from quilta_ts_libs.vorn.imputers.interpolators import PreMLImputer
from quilta_ts_libs.vorn.imputers.lag_window_fillers import FlattenKNNImputer
from quilta_ts_libs.vorn.imputers.learned_gap_filler import LearnedGapFiller
from quilta_ts_libs.vorn.imputers.low_rank_fillers import PCAImputer
from _quick import parse_args


def timed(fn, repeats=3):
    best, out = float("inf"), None
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def series(rows, cols, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows, dtype=np.float64)[:, None]
    truth = 100 + 10 * np.sin(2 * np.pi * t / (50 + 7 * np.arange(cols))) + rng.normal(0, 0.5, (rows, cols)).cumsum(0) * 0.1
    gapped = truth.copy()
    mask = rng.random(truth.shape) < 0.05
    mask[0] = False
    gapped[mask] = np.nan
    return truth, gapped, mask


def kernels(n, repeats=3):
    print(f"-- interpolation kernels: {n} rows, 5 % gaps")
    _, gapped, _ = series(n, 1)
    table = pd.DataFrame(gapped)
    cases = [("linear", {}), ("polynomial", {"order": 1}), ("quadratic", {}), ("cubic", {}),
             ("polynomial", {"order": 5}), ("akima", {})]
    for method, kwargs in cases:
        ours, got = timed(lambda: interpolate_table(table, method, **kwargs), repeats)
        ref, want = timed(lambda: table.interpolate(method=method, **kwargs), repeats)
        diff = np.nanmax(np.abs(got.to_numpy() - want.to_numpy()))
        label = method + (f" {kwargs['order']}" if kwargs else "")
        print(f"{label:<14} ours {ours * 1e3:9.1f} ms   pandas {ref * 1e3:9.1f} ms   speed-up {ref / ours:7.1f}x   max |diff| {diff:.1e}")
    small = pd.DataFrame(series(400, 1)[1])
    ours, got = timed(lambda: interpolate_table(small, "barycentric"), repeats)
    ref, want = timed(lambda: small.interpolate(method="barycentric"), repeats)
    print(f"{'barycentric':<14} ours {ours * 1e3:9.1f} ms   pandas {ref * 1e3:9.1f} ms   speed-up {ref / ours:7.1f}x   (400 rows)")


def preml(rows=100_000):
    print(f"-- PreMLImputer.transform: {rows} x 10, 5 % gaps")
    truth, gapped, mask = series(rows, 10)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        imputer = PreMLImputer()
        elapsed, out = timed(lambda: imputer.transform(gapped), repeats=1)
    best = type(imputer.get_best_imputer()[0]).__name__
    print(f"transform {elapsed:.2f} s, winner {best}, MAE on hidden cells {np.abs(out - truth)[mask].mean():.4f}")


def fillers(rows=2000, max_iter=None):
    """`max_iter` caps the rounds of the learned gap filler (None: its own 10, and 3 with windows)."""
    cols = 4
    print(f"-- fillers beside scikit-learn: {rows} x {cols}, 5 % gaps (time of fit_transform, MAE on hidden cells)")
    truth, gapped, mask = series(rows, cols, seed=1)
    rounds = {} if max_iter is None else {"max_iter": max_iter}
    cases = [
        ("LearnedGapFiller (plain)", lambda: LearnedGapFiller(**rounds)),
        ("LearnedGapFiller (windows 5)", lambda: LearnedGapFiller(base_imputer=PreMLImputer(), order=5,
                                                                  max_iter=min(3, max_iter or 3))),
        ("PCAImputer (windows 5)", lambda: PCAImputer(base_imputer=PreMLImputer(), order=5, n_components=6)),
        ("FlattenKNNImputer (windows 5)", lambda: FlattenKNNImputer(order=5)),
        ("IterativeImputer", lambda: IterativeImputer(estimator=BayesianRidge(), random_state=0)),
        ("KNNImputer", lambda: KNNImputer()),
    ]
    for name, make in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            elapsed, out = timed(lambda: make().fit_transform(gapped), repeats=1)
        print(f"{name:<32} {elapsed:7.2f} s   MAE {np.abs(out - truth)[mask].mean():.4f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    args = parse_args(parser, n=2_000)
    kernels(args.n, 1 if args.quick else 3)  # a quick run times each call once
    preml(1000 if args.quick else 100_000)
    fillers(*((200, 1) if args.quick else (2000,)))


if __name__ == "__main__":
    main()
