"""Distribution features over many windows, beside numpy and tsfresh.

Every feature function is called once per window, as the window feature transformers call it.
Beside each feature the script times the same quantity written with numpy (called per window,
and vectorised over all windows where numpy can do that in one call) and, where tsfresh has the
same feature, tsfresh's calculator per window. Speed-ups are the other time divided by ours:
above 1 means our function is faster.

    PYTHONPATH=src python bench/bench_distribution_features.py [--windows 100000] [--length 100]

The per-window references run over --reference-windows windows (default 10000) and are scaled
to a per-window time, so the script finishes in a few minutes.
"""

import argparse
import time

import numpy as np
import scipy.stats as st

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions as F
from _quick import parse_args

try:
    import tsfresh.feature_extraction.feature_calculators as fc
except ImportError:  # tsfresh is an optional benchmark dependency
    fc = None


def nearest(x, q):
    return np.percentile(x, q, method="nearest")


def flux(lo, hi):
    return lambda x: (nearest(x, hi) - nearest(x, lo)) / (nearest(x, 95) - nearest(x, 5))


def trimmed(x, per=2):
    lo, hi = np.percentile(x, [per, 100 - per])
    return x[(x > lo) & (x < hi)]


# Per-window numpy / scipy formulations of the same quantities (default parameters).
NUMPY = {
    "mean": np.mean,
    "median": np.median,
    "std": np.std,
    "variance": np.var,
    "sum_values": np.sum,
    "minimum": np.min,
    "maximum": np.max,
    "skew": st.skew,
    "kurtosis": st.kurtosis,
    "quantile": lambda x: np.quantile(x, 0.5),
    "quantile_range": lambda x: np.subtract(*np.quantile(x, [0.75, 0.25])),
    "rate_of_change": lambda x: (x[-1] - x[0]) / len(x),
    "sum_of_change": lambda x: np.sum(np.diff(x)),
    "absoluate_sum_of_changes": lambda x: np.sum(np.abs(np.diff(x))),
    "trend_slop": lambda x: st.linregress(np.arange(len(x)), x).slope,
    "abs_energy": lambda x: np.dot(x, x),
    "mean_abs_change": lambda x: np.mean(np.abs(np.diff(x))),
    "mean_change": lambda x: np.mean(np.diff(x)),
    "mean_second_derivative_central": lambda x: np.mean((x[:-2] - 2 * x[1:-1] + x[2:]) / 2.0),
    "count_above_mean": lambda x: np.count_nonzero(x > np.mean(x)),
    "count_below_mean": lambda x: np.count_nonzero(x < np.mean(x)),
    "mean_variance": lambda x: np.std(x) / np.mean(x),
    "flux_percentile_ratio_mid20": flux(40, 60),
    "flux_percentile_ratio_mid50": flux(25, 75),
    "percent_difference_flux_percentile": lambda x: (nearest(x, 95) - nearest(x, 5))
    / np.median(x),
    "percent_amplitude": lambda x: np.max(np.abs(x - np.median(x))) / np.median(x),
    "anderson_darling": lambda x: 1 / (1 + np.exp(-10 * (st.anderson(x).statistic - 0.3))),
    "coefficient_variation": lambda x: np.std(x) / np.mean(x),
    "mean_abs_dev": lambda x: np.mean(np.abs(x - np.mean(x))),
    "trimmed_mean": lambda x: st.trim_mean(x, 0.1),
    "histogram_mode": lambda x: (lambda c, e: np.mean(((e[:-1] + e[1:]) / 2)[c == c.max()]))(
        *np.histogram(x, bins="auto")
    ),
    "bowley_skewness": lambda x: (lambda q: (q[2] + q[0] - 2 * q[1]) / (q[2] - q[0]))(
        np.quantile(x, [0.25, 0.5, 0.75])
    ),
    "pearson_skewness": lambda x: 3 * (np.mean(x) - np.median(x)) / np.std(x),
    "mle_gaussian": lambda x: np.array(st.norm.fit(x)),
    "proportion_values_positive": lambda x: np.sum(x[x > 0]) / len(x),
    "unique_prop": lambda x: len(np.unique(x)) / len(x),
    "std_outlier_test": lambda x: np.std(trimmed(x)) / np.std(x),
    "mean_outlier_test": lambda x: np.mean(trimmed(x)),
    "fisher": lambda x: np.arctanh(np.clip(x, 1e-8 - 1, 1 - 1e-8)),
    "ans_combe": lambda x: 2 * np.sqrt(x + 0.375),
    "differencing": np.diff,
    "cumsum": np.cumsum,
    "stability": lambda x: np.var(x, ddof=1),
    "lumpiness": lambda x: np.var(np.var(x[: len(x) // 2 * 2].reshape(-1, 2), axis=1, ddof=1),
                                  ddof=1),
    "mean_crossing_points": lambda x: np.count_nonzero(np.diff(x <= np.mean(x))),
    "median_crossing_points": lambda x: np.count_nonzero(np.diff(x <= np.median(x))),
    "piecewise_aggregate_mean": lambda x: np.array([s.mean() for s in np.array_split(x, 3)]),
}

# The same quantities over all windows (rows of W) in one numpy call.
VECTORISED = {
    "mean": lambda W: W.mean(axis=1),
    "median": lambda W: np.median(W, axis=1),
    "std": lambda W: W.std(axis=1),
    "variance": lambda W: W.var(axis=1),
    "sum_values": lambda W: W.sum(axis=1),
    "minimum": lambda W: W.min(axis=1),
    "maximum": lambda W: W.max(axis=1),
    "skew": lambda W: st.skew(W, axis=1),
    "kurtosis": lambda W: st.kurtosis(W, axis=1),
    "quantile": lambda W: np.quantile(W, 0.5, axis=1),
    "quantile_range": lambda W: np.subtract(*np.quantile(W, [0.75, 0.25], axis=1)),
    "absoluate_sum_of_changes": lambda W: np.abs(np.diff(W, axis=1)).sum(axis=1),
    "abs_energy": lambda W: np.einsum("ij,ij->i", W, W),
    "mean_abs_change": lambda W: np.abs(np.diff(W, axis=1)).mean(axis=1),
    "count_above_mean": lambda W: (W > W.mean(axis=1, keepdims=True)).sum(axis=1),
    "flux_percentile_ratio_mid50": lambda W: np.subtract(
        *np.percentile(W, [75, 25], axis=1, method="nearest")
    )
    / np.subtract(*np.percentile(W, [95, 5], axis=1, method="nearest")),
    "trimmed_mean": lambda W: st.trim_mean(W, 0.1, axis=1),
    "mean_abs_dev": lambda W: np.abs(W - W.mean(axis=1, keepdims=True)).mean(axis=1),
    "fisher": lambda W: np.arctanh(np.clip(W, 1e-8 - 1, 1 - 1e-8)),
    "cumsum": lambda W: np.cumsum(W, axis=1),
    "mean_crossing_points": lambda W: np.count_nonzero(
        np.diff(W <= W.mean(axis=1, keepdims=True), axis=1), axis=1
    ),
}

TSFRESH = {}
if fc is not None:
    TSFRESH = {
        "mean": fc.mean,
        "median": fc.median,
        "std": fc.standard_deviation,
        "variance": fc.variance,
        "sum_values": fc.sum_values,
        "minimum": fc.minimum,
        "maximum": fc.maximum,
        "length": fc.length,
        "quantile": lambda x: fc.quantile(x, 0.5),
        "abs_energy": fc.abs_energy,
        "absoluate_sum_of_changes": fc.absolute_sum_of_changes,
        "mean_abs_change": fc.mean_abs_change,
        "mean_change": fc.mean_change,
        "mean_second_derivative_central": fc.mean_second_derivative_central,
        "count_above_mean": fc.count_above_mean,
        "count_below_mean": fc.count_below_mean,
        "large_standard_deviation": lambda x: fc.large_standard_deviation(x, 2.0),
        "longest_strike_below_mean": fc.longest_strike_below_mean,
        "mean_variance": fc.variation_coefficient,
        "mean_crossing_points": lambda x: fc.number_crossing_m(x, np.mean(x)),
        "trend_slop": lambda x: next(v for _, v in fc.linear_trend(x, [{"attr": "slope"}])),
    }

FEATURES = sorted(
    set(NUMPY) | set(TSFRESH)
    | {
        "length", "count", "quantile_25", "quantile_75", "large_standard_deviation",
        "longest_strike_below_mean", "outlier_segment_count", "flux_percentile_ratio_mid35",
        "flux_percentile_ratio_mid65", "flux_percentile_ratio_mid80",
        "median_buffer_range_percentage", "g_skew", "mean_second_derivate_central", "moments",
        "burstiness", "improved_burstiness", "proportion_values_zero",
        "proportion_within_std_mean", "proportion_within_std_median", "p_left", "high_low_mu",
        "logit", "relative_differencing", "box_cox", "quantize", "flat_spots",
        "pair_slope_trend", "piecewise_aggregate_median", "absoluate_sum_of_change",
    }
)


def per_window_seconds(fn, windows):
    start = time.perf_counter()
    for w in windows:
        fn(w)
    return (time.perf_counter() - start) / len(windows)


def whole_seconds(fn, W):
    start = time.perf_counter()
    fn(W)
    return (time.perf_counter() - start) / len(W)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", type=int, default=100_000)
    parser.add_argument("--length", type=int, default=100)
    parser.add_argument("--reference-windows", type=int, default=10_000)
    args = parse_args(parser, windows=200, length=30, reference_windows=40)

    rng = np.random.default_rng(0)
    # Values in (0, 1) keep every transform (logit, fisher) inside its domain.
    W = rng.beta(2.0, 5.0, size=(args.windows, args.length))
    windows = list(W)
    ref_windows = windows[: args.reference_windows]

    print(f"{args.windows} windows of {args.length} values; per-window references on "
          f"{len(ref_windows)} windows; times in microseconds per window; speed-up = other / ours")
    if fc is None:
        print("tsfresh is not installed: its column stays empty")
    header = (f"{'feature':40s} {'ours':>8s} {'numpy':>8s} {'x':>6s} {'np-vec':>8s} {'x':>6s}"
              f" {'tsfresh':>8s} {'x':>6s}")
    print(header)
    print("-" * len(header))
    total = 0.0
    for name in FEATURES:
        ours = per_window_seconds(getattr(F, name), windows)
        total += ours * len(windows)
        cells = [f"{name:40s}", f"{ours * 1e6:8.2f}"]
        for table, timer, data in (
            (NUMPY, per_window_seconds, ref_windows),
            (VECTORISED, whole_seconds, W),
            (TSFRESH, per_window_seconds, ref_windows),
        ):
            if name in table:
                other = timer(table[name], data)
                cells += [f"{other * 1e6:8.2f}", f"{other / ours:6.2f}"]
            else:
                cells += [f"{'':8s}", f"{'':6s}"]
        print(" ".join(cells), flush=True)
    print(f"all {len(FEATURES)} features over {args.windows} windows: {total:.1f} s")


if __name__ == "__main__":
    main()
