"""The gap-filling transformer beside pandas and sktime.

`TessMarInterpolator.transform` on N rows x K columns with 5 % gaps, for every interpolator type,
against pandas `interpolate` / `ffill` / `bfill` / `fillna` on the same table and, where it has the
same method, sktime's `Imputer`.

    PYTHONPATH=src python bench/bench_gap_filler.py [--n 100000] [--k 10]
"""

import argparse
import gc
import time
import warnings

import numpy as np
import pandas as pd

from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator
from _quick import parse_args

try:
    from sktime.transformations.series.impute import Imputer
except ImportError:  # the bench extra brings it
    Imputer = None


def best_time(fn, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


CASES = [
    # name, settings, pandas reference, sktime Imputer method (None: no counterpart)
    ("linear", {"interpolator_type": "linear"}, lambda d: d.interpolate(limit_direction="both"), "linear"),
    ("cubic", {"interpolator_type": "cubic"}, lambda d: d.interpolate(method="cubic"), None),
    ("prev", {"interpolator_type": "prev"}, lambda d: d.ffill().fillna(0.0), "ffill"),
    ("next", {"interpolator_type": "next"}, lambda d: d.bfill().fillna(0.0), "bfill"),
    ("nearest", {"interpolator_type": "nearest"}, lambda d: d.interpolate(method="nearest"), "nearest"),
    ("fill mean", {"interpolator_type": "fill", "imputer_fill_type": "mean"}, lambda d: d.fillna(d.mean()), "mean"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--k", type=int, default=10)
    parser.add_argument("--repeats", type=int, default=3, help="timed runs of each call, best kept")
    args = parse_args(parser, n=1000, k=3, repeats=1)
    rng = np.random.default_rng(0)
    x = rng.normal(size=(args.n, args.k)).cumsum(axis=0)
    x[rng.random(x.shape) < 0.05] = np.nan
    frame = pd.DataFrame(x)
    print(f"{args.n} rows x {args.k} columns, 5 % gaps")
    for name, settings, reference, sk_method in CASES:
        ours = best_time(lambda: TessMarInterpolator(**settings).transform(x), args.repeats)
        ref = best_time(lambda: reference(frame), args.repeats)
        line = f"{name:<10} transform {ours * 1e3:9.1f} ms   pandas {ref * 1e3:9.1f} ms   ratio {ours / ref:6.2f}"
        if Imputer is not None and sk_method is not None:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                sk = best_time(lambda: Imputer(method=sk_method).fit_transform(frame), args.repeats)
            line += f"   sktime {sk * 1e3:9.1f} ms"
        print(line, flush=True)


if __name__ == "__main__":
    main()
