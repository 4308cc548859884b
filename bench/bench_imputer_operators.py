"""Gap filling through the fill, next and previous operators beside pandas, and the operator
overhead beside the bare catalogue classes.

Default size: a table of 100 000 rows x 10 columns with 5 % of its cells missing (gaps at the
start and the end of columns included). Columns:
  operator  seconds of fit + transform through the operator (schema check included)
  bare      seconds of fit + transform of the catalogue class used directly
  pandas    seconds of the pandas equivalent on a DataFrame of the same table:
            fill -> fillna(0.0), next -> bfill().fillna(0.0), previous -> ffill().fillna(0.0)
  equal     whether the operator's result equals pandas' exactly
Ratios are taken within one run.

    PYTHONPATH=src python bench/bench_imputer_operators.py [--rows 100000] [--columns 10]
"""

import argparse
import time

import numpy as np
import pandas as pd

from _quick import parse_args
import quilta_ts_libs.transforms.imputers as catalogue
from quilta_ts_libs.tavo.fill import fill
from quilta_ts_libs.tavo.next import next as next_op
from quilta_ts_libs.tavo.previous import previous


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def gapped_table(rows, columns, share, rng):
    X = rng.normal(size=(rows, columns)).cumsum(axis=0)
    X[rng.random(size=X.shape) < share] = np.nan
    X[0, 0] = X[-1, -1] = np.nan
    return X


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--columns", type=int, default=10)
    parser.add_argument("--gaps", type=float, default=0.05)
    args = parse_args(parser, rows=2000, columns=3)

    X = gapped_table(args.rows, args.columns, args.gaps, np.random.default_rng(0))
    frame = pd.DataFrame(X)
    cases = [
        ("fill", fill, catalogue.fill, lambda f: f.fillna(0.0)),
        ("next", next_op, catalogue.next, lambda f: f.bfill().fillna(0.0)),
        ("previous", previous, catalogue.previous, lambda f: f.ffill().fillna(0.0)),
    ]
    print(f"{args.rows} rows x {args.columns} columns, {args.gaps:.0%} gaps")
    print(f"{'imputer':>9} {'operator':>10} {'bare':>10} {'pandas':>10} {'op/bare':>8}"
          f" {'op/pandas':>10} {'equal':>6}")
    for name, op, bare, reference in cases:
        op(default_value=0.0).fit(X[:100]).transform(X[:100])  # warm-up: first engine calls
        bare(default_value=0.0).fit(X[:100]).transform(X[:100])
        t_op, got = timed(lambda: op(default_value=0.0).fit(X).transform(X))
        t_bare, _ = timed(lambda: bare(default_value=0.0).fit(X).transform(X))
        t_pd, want = timed(lambda: reference(frame).to_numpy())
        equal = bool(np.array_equal(got, want))
        print(f"{name:>9} {t_op:>10.4f} {t_bare:>10.4f} {t_pd:>10.4f} {t_op / t_bare:>8.2f}"
              f" {t_op / t_pd:>10.1f} {str(equal):>6}")


if __name__ == "__main__":
    main()
