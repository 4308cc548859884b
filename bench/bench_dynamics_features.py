"""Dynamics features over many short windows, beside tsfresh where it has the same feature.

For every feature three timings per window are taken:
  functions  the public feature function, called once per window (the window transformers'
             path through the feature-name table);
  table      the feature's C++ kernel at default parameters through the name table
             (_native.features.dyn_feature), one call per window;
  tsfresh    tsfresh's feature calculator with the same parameters, one call per window.
Slow calculators are timed on a sample of windows and scaled to the full count (marked "~").
Ratios are tsfresh time / our time: above 1 means ours is faster.

    python bench/bench_dynamics_features.py [--windows 100000] [--length 100] [--sample 2000]
"""

import argparse
import time
import warnings

import numpy as np

from quilta_ts_libs import _native
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions as F
from _quick import parse_args

try:
    import tsfresh.feature_extraction.feature_calculators as fc
except ImportError:  # tsfresh is an optional benchmark peer
    fc = None


def features():
    """(name, ours, tsfresh-or-None, table-name-or-None, slow) with matching parameters."""
    ours = [
        (
            "approximate_entropy",
            lambda x: F.approximate_entropy(x, 1, 0.2),
            (lambda x: fc.approximate_entropy(x, 1, 0.2)) if fc else None,
            "approximate_entropy",
            False,
        ),
        # at the default lag (n // 2) both return 0 at once for even n: compare at lag 1
        ("c3", lambda x: F.c3(x, 1), (lambda x: fc.c3(x, 1)) if fc else None, None, False),
        (
            "cid_ce",
            lambda x: F.cid_ce(x, False),
            (lambda x: fc.cid_ce(x, False)) if fc else None,
            "cid_ce",
            False,
        ),
        (
            "symmetry_looking",
            F.symmetry_looking,
            (lambda x: fc.symmetry_looking(x, [{"r": 0.5}])) if fc else None,
            "symmetry_looking",
            False,
        ),
        (
            "energy_ratio_by_chunks",
            F.energy_ratio_by_chunks,
            (
                (lambda x: fc.energy_ratio_by_chunks(x, [{"num_segments": 10, "segment_focus": 1}]))
                if fc
                else None
            ),
            "energy_ratio_by_chunks",
            False,
        ),
        (
            "index_mass_quantile",
            F.index_mass_quantile,
            (lambda x: fc.index_mass_quantile(x, [{"q": 0.5}])) if fc else None,
            "index_mass_quantile",
            False,
        ),
        (
            "friedrich_coefficients",
            F.friedrich_coefficients,
            (
                (lambda x: fc.friedrich_coefficients(x, [{"m": 2, "r": 4, "coeff": 1}]))
                if fc
                else None
            ),
            "friedrich_coefficients",
            True,
        ),
        (
            "max_langevin_fixed_point",
            F.max_langevin_fixed_point,
            (lambda x: fc.max_langevin_fixed_point(x, 4, 2)) if fc else None,
            "max_langevin_fixed_point",
            True,
        ),
        (
            "augmented_dickey_fuller_teststat",
            F.augmented_dickey_fuller_teststat,
            (lambda x: fc.augmented_dickey_fuller(x, [{"attr": "teststat"}])) if fc else None,
            None,
            True,
        ),
    ]
    return ours


def per_window_seconds(func, windows):
    start = time.perf_counter()
    for w in windows:
        func(w)
    return (time.perf_counter() - start) / len(windows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", type=int, default=100_000)
    parser.add_argument("--length", type=int, default=100)
    parser.add_argument(
        "--sample", type=int, default=2000, help="windows timed for slow calculators"
    )
    args = parse_args(parser, windows=100, length=30, sample=10)

    rng = np.random.default_rng(0)
    series = np.cumsum(rng.normal(size=args.windows + args.length))
    windows = np.lib.stride_tricks.sliding_window_view(series, args.length)[: args.windows]
    windows = [np.ascontiguousarray(w) for w in windows]
    sample = windows[: min(args.sample, len(windows))]
    print(
        f"{len(windows)} windows of {args.length} values; "
        f"tsfresh: {'yes' if fc else 'not installed'}"
    )
    header = (
        f"{'feature':34s} {'functions':>11s} {'table':>11s} {'tsfresh':>12s} "
        f"{'tsfresh/functions':>18s} {'tsfresh/table':>14s}"
    )
    print(header)
    print("-" * len(header))

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, ours, peer, table_name, slow in features():
            timed = sample if slow else windows
            mark = "~" if slow else " "
            t_ours = per_window_seconds(ours, timed) * len(windows)
            t_table = (
                per_window_seconds(lambda w: _native.features.dyn_feature(table_name, w), windows)
                * len(windows)
                if table_name
                else float("nan")
            )
            t_peer = per_window_seconds(peer, timed) * len(windows) if peer else float("nan")
            print(
                f"{name:34s} {mark}{t_ours:9.2f} s {t_table:9.2f} s {mark}{t_peer:9.2f} s "
                f"{t_peer / t_ours:17.1f}x {t_peer / t_table:13.1f}x"
            )


if __name__ == "__main__":
    main()
