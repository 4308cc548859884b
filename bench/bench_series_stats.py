"""Single-series statistics features over many short windows.

Computes each feature over W sliding windows (default 100 000 windows of 100 values) three ways
and prints the times and ratios:

* quilta: the feature function called once per window, as the window feature transformers do;
* numpy:  the same arithmetic in numpy over the whole (W, 100) sliding_window_view at once where
          numpy can vectorise it, else one numpy call per window (marked "rows");
* tsfresh: tsfresh's feature calculator of the same feature, once per window, where tsfresh has
          one (skipped when tsfresh is not importable). "~" marks a feature that tsfresh defines
          slightly differently (strictly above the mean instead of at or above).

The last column says whether quilta and the numpy reference agree on every window.

Usage: python bench/bench_series_stats.py [--windows 100000] [--length 100] [--only NAME ...]
"""

import argparse
import math
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions as F
from _quick import parse_args

try:
    from tsfresh.feature_extraction import feature_calculators as TS
except Exception:  # tsfresh is an optional benchmark dependency
    TS = None


def rows(fn):
    """A per-window numpy reference."""

    def run(w):
        return np.array([fn(r) for r in w])

    run.per_row = True
    return run


def _median_abs_dev(w):
    return np.median(np.abs(w - np.median(w, axis=1, keepdims=True)), axis=1)


def _small_kurtosis(w):
    n = w.shape[1]
    z = (w - w.mean(axis=1, keepdims=True)) / w.std(axis=1, keepdims=True)
    c1 = n * (n + 1) / ((n - 1) * (n - 2) * (n - 3))
    c2 = 3 * (n - 1) ** 2 / ((n - 2) * (n - 3))
    return c1 * (z**4).sum(axis=1) - c2


def _rate_of_cumulative_sum(w):
    s = np.cumsum(w - w.mean(axis=1, keepdims=True), axis=1)
    s = s / (w.shape[1] * w.std(axis=1, keepdims=True))
    return s.max(axis=1) - s.min(axis=1)


def _amplitude(w):
    k = math.ceil(0.05 * w.shape[1])
    s = np.sort(w, axis=1)
    return (np.median(s[:, -k:], axis=1) - np.median(s[:, :k], axis=1)) / 2.0


def _autocor_length(w):
    n = w.shape[1]
    lag = min(n // 2, 100)
    d = w - w.mean(axis=1, keepdims=True)
    ac = (d[:, : n - lag] * d[:, lag:]).sum(axis=1) / ((n - lag) * w.var(axis=1))
    return np.where(ac < np.exp(-1), 0, 1)


def _corr_coefficient(w):
    t = np.arange(w.shape[1]) - (w.shape[1] - 1) / 2
    d = w - w.mean(axis=1, keepdims=True)
    return (d @ t) / np.sqrt((d * d).sum(axis=1) * (t @ t))


def _sorted_runs(w):
    """Per row: sorted values, run starts and run lengths of equal values (flattened)."""
    s = np.sort(w, axis=1)
    new = np.ones_like(s, dtype=bool)
    new[:, 1:] = s[:, 1:] != s[:, :-1]
    return s, new


def _ratio_unique(w):
    _, new = _sorted_runs(w)
    return new.sum(axis=1) / w.shape[1]


def _run_lengths(w):
    s, new = _sorted_runs(w)
    starts = np.flatnonzero(new.ravel())
    lengths = np.diff(np.append(starts, s.size))
    row = starts // w.shape[1]
    return s.ravel()[starts], lengths, row


def _sum_reoccurring_points(w):
    v, c, row = _run_lengths(w)
    return np.bincount(row, weights=np.where(c > 1, c * v, 0.0), minlength=len(w))


def _sum_reoccurring_values(w):
    v, c, row = _run_lengths(w)
    return np.bincount(row, weights=np.where(c > 1, v, 0.0), minlength=len(w))


def _pct_values(w):
    _, c, row = _run_lengths(w)
    return np.bincount(row, weights=np.where(c > 1, c, 0), minlength=len(w)) / w.shape[1]


def _pct_datapoints(w):
    _, c, row = _run_lengths(w)
    return np.bincount(row, weights=c > 1, minlength=len(w)) / np.bincount(row, minlength=len(w))


def _longest_strike(x):
    flags = np.concatenate(([0], (x >= x.mean()).astype(np.int8), [0]))
    edges = np.flatnonzero(np.diff(flags))
    return (edges[1::2] - edges[::2]).max() if len(x) > 1 else 0


def _ratio_beyond(w):
    d = np.abs(w - w.mean(axis=1, keepdims=True))
    return (d > 2.0 * w.std(axis=1, keepdims=True)).sum(axis=1) / w.shape[1]


def _last_loc(arg):
    return lambda w: 1.0 - arg(w[:, ::-1], axis=1) / w.shape[1]


CASES = [
    # name, numpy reference, tsfresh calculator (or None), tsfresh marker
    ("median_abs_dev", _median_abs_dev, None),
    ("small_kurtosis", _small_kurtosis, None),
    ("rate_of_cumulative_sum", _rate_of_cumulative_sum, None),
    ("amplitude", _amplitude, None),
    ("autocor_length", _autocor_length, None),
    ("fft_coefficient_abs", lambda w: np.abs(np.fft.rfft(w, axis=1)), None),
    ("fft_coefficient_real", lambda w: np.fft.rfft(w, axis=1).real, None),
    ("past_value", lambda w: w[:, 0], None),
    ("delta_diff", lambda w: w[:, -1] - w[:, 0], None),
    ("corr_coefficient", _corr_coefficient, None),
    (
        "ratio_unique_value_number_to_time_series_length",
        _ratio_unique,
        "ratio_value_number_to_time_series_length",
    ),
    ("sum_of_reoccurring_data_points", _sum_reoccurring_points, "sum_of_reoccurring_data_points"),
    ("sum_of_reoccurring_values", _sum_reoccurring_values, "sum_of_reoccurring_values"),
    # tsfresh swaps these two names: its "datapoints" share is our "values" share.
    (
        "percentage_of_reoccurring_values_to_all_values",
        _pct_values,
        "percentage_of_reoccurring_datapoints_to_all_datapoints",
    ),
    (
        "percentage_of_reoccurring_datapoints_to_all_datapoints",
        _pct_datapoints,
        "percentage_of_reoccurring_values_to_all_values",
    ),
    ("first_location_of_minimum", lambda w: np.argmin(w, axis=1) / w.shape[1], "first_location_of_minimum"),
    ("first_location_of_maximum", lambda w: np.argmax(w, axis=1) / w.shape[1], "first_location_of_maximum"),
    ("last_location_of_minimum", _last_loc(np.argmin), "last_location_of_minimum"),
    ("last_location_of_maximum", _last_loc(np.argmax), "last_location_of_maximum"),
    ("longest_strike_above_mean", rows(_longest_strike), "~longest_strike_above_mean"),
    ("ratio_beyond_r_sigma", _ratio_beyond, "ratio_beyond_r_sigma"),
]


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def agree(ours, ref):
    ours = [np.asarray(v, dtype=float) for v in ours]
    ref = np.asarray(ref, dtype=float)
    ours = np.stack(ours) if ours[0].ndim else np.array(ours)
    scale = np.abs(ref).max() or 1.0
    return bool(np.allclose(ours, ref, rtol=1e-9, atol=1e-9 * scale, equal_nan=True))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", type=int, default=100_000)
    parser.add_argument("--length", type=int, default=100)
    parser.add_argument("--only", nargs="*")
    args = parse_args(parser, windows=200, length=30)

    rng = np.random.default_rng(0)
    # A random walk rounded to one decimal: ties for the recurrence features, trends for the rest.
    series = np.round(np.cumsum(rng.normal(size=args.windows + args.length - 1)), 1)
    windows = sliding_window_view(series, args.length)
    print(
        f"{args.windows} windows of {args.length} values; "
        f"tsfresh {'available' if TS is not None else 'not importable: skipped'}"
    )
    header = f"{'feature':<55}{'quilta s':>10}{'numpy s':>10}{'q/np':>8}{'tsfresh s':>11}{'ts/q':>8}  ok"
    print(header)
    print("-" * len(header))
    for name, ref, ts_name in CASES:
        if args.only and name not in args.only:
            continue
        fn = getattr(F, name)
        t_ours, ours = timed(lambda: [fn(w) for w in windows])
        t_np, want = timed(lambda: ref(windows))
        np_tag = " rows" if getattr(ref, "per_row", False) else ""
        line = f"{name:<55}{t_ours:>10.3f}{t_np:>10.3f}{t_ours / t_np:>8.1f}"
        if TS is not None and ts_name is not None:
            marker = "~" if ts_name.startswith("~") else " "
            ts_fn = getattr(TS, ts_name.lstrip("~"))
            call = (lambda w: ts_fn(w, 2.0)) if name == "ratio_beyond_r_sigma" else ts_fn
            t_ts, _ = timed(lambda: [call(w) for w in windows])
            line += f"{t_ts:>10.3f}{marker}{t_ts / t_ours:>8.1f}"
        else:
            line += f"{'-':>11}{'-':>8}"
        line += f"  {'yes' if agree(ours, want) else 'NO'}{np_tag}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
