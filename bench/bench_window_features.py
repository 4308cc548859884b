"""Window feature bundles beside tsfresh.

Cuts a random-walk series of C columns into W lookback windows of L rows (default 100 000
windows of 100 rows, 5 columns) and

1. times `AdvancedSummaryStatistics` and `TimeSeriesFeatureUnion` (`transform`, window cutting
   included) and prints the time per window per feature;
2. times the features the two bundles share with tsfresh, ours through
   `customTimeSeriesFeatures` with the shared lists and tsfresh's `extract_features` with the
   equivalent calculators on the same windows (a long table, one id per window, one kind per
   column), and prints the time per window per feature, the ratio tsfresh / ours and the
   largest absolute difference of the values.

The shared features come in groups, all computed by the C++ kernels of the feature name table:
the change, energy, location and count features; the linear trend (`trend_slop` and
`corr_coefficient`, as tsfresh's `linear_trend` gives both; their Python functions call SciPy's
`linregress`); the quartiles and the pandas aggregations; and the spectrum
(`fft_coefficient_real`, whose Python function calls numpy's `rfft`). `std` and `var` are left
out: tsfresh's are population statistics, ours pandas' sample statistics.

Usage: python bench/bench_window_features.py [--windows 100000] [--length 100] [--columns 5]
       [--n-jobs 1] [--tsfresh-windows N]
"""

import argparse
import time
import warnings

import numpy as np
import pandas as pd

from quilta_ts_libs.vorn.transformers.preprocessing import window_shapers as ws
from _quick import parse_args

try:
    from tsfresh import extract_features
except Exception:  # tsfresh is an optional benchmark dependency
    extract_features = None


def linear_trend(attrs):
    return {"linear_trend": [{"attr": a} for a in attrs]}


def groups(length):
    """(group name, our func_list, our pd_func_list, [(our name, tsfresh column)], fc params)."""
    change = [
        ("absoluate_sum_of_change", "absolute_sum_of_changes"),
        ("abs_energy", "abs_energy"),
        ("mean_abs_change", "mean_abs_change"),
        ("mean_change", "mean_change"),
        ("mean_second_derivate_central", "mean_second_derivative_central"),
        ("count_above_mean", "count_above_mean"),
        ("count_below_mean", "count_below_mean"),
        ("last_location_of_maximum", "last_location_of_maximum"),
        ("first_location_of_maximum", "first_location_of_maximum"),
    ]
    trend = [
        ("trend_slop", 'linear_trend__attr_"slope"'),
        ("corr_coefficient", 'linear_trend__attr_"rvalue"'),
    ]
    quartiles = [("quantile_25", "quantile__q_0.25"), ("quantile_75", "quantile__q_0.75")]
    aggregations = [
        ("mean", "mean"), ("max", "maximum"), ("min", "minimum"), ("median", "median"),
        ("sum", "sum_values"), ("skew", "skewness"), ("kurt", "kurtosis"),
    ]
    n_coefficients = length // 2 + 1
    fft = [(f"fft_coefficient_real_{k}", f'fft_coefficient__attr_"real"__coeff_{k}')
           for k in range(n_coefficients)]
    return [
        ("ASS, change and location", [n for n, _ in change], None, change,
         {t: None for _, t in change}),
        ("ASS, linear trend", [n for n, _ in trend], None, trend,
         linear_trend(["slope", "rvalue"])),
        ("union extra, quartiles, aggs", [n for n, _ in quartiles], [n for n, _ in aggregations],
         quartiles + aggregations,
         {"quantile": [{"q": 0.25}, {"q": 0.75}], "mean": None, "maximum": None,
          "minimum": None, "median": None, "sum_values": None, "skewness": None,
          "kurtosis": None}),
        ("union extra, spectrum", ["fft_coefficient_real"], None, fft,
         {"fft_coefficient": [{"coeff": k, "attr": "real"} for k in range(n_coefficients)]}),
    ]


def long_table(windows, column):
    """tsfresh's input for one window column: one row per (window, time step)."""
    n, length, _ = windows.shape
    return pd.DataFrame({"id": np.repeat(np.arange(n), length),
                         "time": np.tile(np.arange(length), n),
                         f"v{column}": windows[:, :, column].reshape(-1)})


def tsfresh_features(windows, fc, n_jobs):
    """tsfresh's features of every window column (one extraction per column, to bound the
    memory of its long tables), and the summed extraction time."""
    parts, seconds = [], 0.0
    for c in range(windows.shape[2]):
        table = long_table(windows, c)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            part, s = timed(lambda: extract_features(
                table, column_id="id", column_sort="time", default_fc_parameters=fc,
                n_jobs=n_jobs if n_jobs > 1 else 0, disable_progressbar=True))
        parts.append(part.sort_index())
        seconds += s
    return pd.concat(parts, axis=1), seconds


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - start


def ours_by_name(transformer, X, func_list, pd_func_list, window):
    """Our feature matrix with its column names (from the first window's named row)."""
    features, seconds = timed(lambda: transformer.fit(X).transform(X)[0])
    names = transformer._apply_transformer_func(pd.DataFrame(window), func_list=func_list,
                                                pd_func_list=pd_func_list).columns
    return pd.DataFrame(features, columns=names), seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--windows", type=int, default=100_000)
    parser.add_argument("--length", type=int, default=100)
    parser.add_argument("--columns", type=int, default=5)
    parser.add_argument("--n-jobs", type=int, default=1, help="jobs of ours and of tsfresh")
    parser.add_argument("--tsfresh-windows", type=int, default=None,
                        help="compare with tsfresh on the first N windows only (default: all)")
    args = parse_args(parser, windows=100, length=20, columns=1)
    W, L, C = args.windows, args.length, args.columns

    # An AR(1) series (coefficient 0.9): values stay of order 1, so that sums of squares over a
    # window are compared at a fixed scale.
    rng = np.random.default_rng(0)
    noise = rng.standard_normal((W + L, C + 1))
    X = np.empty_like(noise)
    X[0] = noise[0]
    for i in range(1, len(X)):
        X[i] = 0.9 * X[i - 1] + noise[i]
    columns = list(range(1, C + 1))
    print(f"{W} windows of {L} rows, {C} columns, n_jobs {args.n_jobs}")

    print("\nbundles (transform, window cutting included)")
    print(f"{'bundle':28s} {'features':>9s} {'seconds':>9s} {'us/window/feature':>18s}")
    for cls in (ws.AdvancedSummaryStatistics, ws.TimeSeriesFeatureUnion):
        t = cls(columns, [0], lookback_win=L, n_jobs=args.n_jobs).fit(X)
        features, seconds = timed(lambda: t.transform(X)[0])
        per = seconds / features.size * 1e6
        print(f"{cls.__name__:28s} {features.shape[1]:9d} {seconds:9.2f} {per:18.3f}")
        del features

    if extract_features is None:
        print("\ntsfresh is not importable: comparison skipped")
        return 0

    n_ts = min(W, args.tsfresh_windows or W)
    X_ts = X[: n_ts + L]
    windows = ws.TimeTensorTransformer(columns, [0], lookback_win=L).fit(X_ts).transform(X_ts)[0]
    print(f"\nshared features, ours beside tsfresh on {n_ts} windows")
    header = (f"{'group':28s} {'features':>9s} {'ours s':>8s} {'tsfresh s':>10s} "
              f"{'ours us/w/f':>12s} {'tsfresh us/w/f':>15s} {'ratio':>7s} {'max |diff|':>11s}")
    print(header)
    totals = {"ASS": [0.0, 0.0, 0], "union": [0.0, 0.0, 0]}
    worst = 0.0
    for name, func_list, pd_func_list, pairs, fc in groups(L):
        t = ws.customTimeSeriesFeatures(columns, [0], func_list, pd_func_list, lookback_win=L,
                                        n_jobs=args.n_jobs)
        ours, ours_s = ours_by_name(t, X_ts, func_list, pd_func_list, windows[0])
        theirs, ts_s = tsfresh_features(windows, fc, args.n_jobs)
        diff = 0.0
        for c in range(C):
            for our_name, ts_name in pairs:
                a = ours[f"c{c}_{our_name}"].to_numpy()
                b = theirs[f"v{c}__{ts_name}"].to_numpy()
                diff = max(diff, float(np.nanmax(np.abs(a - b))))
        worst = max(worst, diff)
        n_features = len(pairs) * C
        ours_per = ours_s / (n_ts * n_features) * 1e6
        ts_per = ts_s / (n_ts * n_features) * 1e6
        print(f"{name:28s} {n_features:9d} {ours_s:8.2f} {ts_s:10.2f} {ours_per:12.3f} "
              f"{ts_per:15.3f} {ts_s / ours_s:7.1f} {diff:11.2e}")
        for key in ("union",) if "union" in name else ("ASS", "union"):
            totals[key][0] += ours_s
            totals[key][1] += ts_s
            totals[key][2] += n_features

    print("\nall shared features (groups summed)")
    for key, (ours_s, ts_s, n_features) in totals.items():
        print(f"{key:6s} {n_features:5d} features: ours {ours_s:8.2f} s, tsfresh {ts_s:8.2f} s, "
              f"ours {ours_s / (n_ts * n_features) * 1e6:.3f} us/window/feature, "
              f"ratio {ts_s / ours_s:.1f}")
    print(f"largest absolute difference of shared values: {worst:.2e}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
