"""Distribution features against independent numpy / scipy / pandas computations."""

import itertools
import math
import threading
import time
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.special
import scipy.stats as st

from quilta_ts_libs._native import features as native
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import _distribution_features
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions as F
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import feature_lookup
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries._series_input import quiet

NAN = float("nan")
pytestmark = pytest.mark.filterwarnings("ignore")


# ---------------------------------------------------------------------------------------------
# Reference computations, written from the definitions with numpy, scipy and pandas
# ---------------------------------------------------------------------------------------------


def nearest(x, q):
    return np.percentile(x, q, method="nearest")


def flux_ratio(lo, hi):
    return lambda x: (nearest(x, hi) - nearest(x, lo)) / (nearest(x, 95) - nearest(x, 5))


def at_least(k, fn):
    return lambda x: fn(x) if len(x) >= k else NAN


def longest_true_run(flags):
    runs = [len(list(g)) for key, g in itertools.groupby(flags) if key]
    return max(runs) if runs else 0


def ref_outlier_segment_count(x, consecutive=3):
    n = len(x)
    if n < consecutive:
        return 0
    mu, sig = np.mean(x), np.std(x)
    out = (x > mu + 2 * sig) | (x < mu - 2 * sig)
    hits = sum(all(out[i : i + consecutive]) for i in range(n - consecutive + 1))
    return hits / (n - consecutive + 1)


def ref_g_skew(x):
    m = np.median(x)
    p3, p97 = np.percentile(x, 3), np.percentile(x, 97)
    return np.median(x[x <= p3]) + np.median(x[x >= p97]) - 2 * m


def ref_histogram_mode(x):
    counts, edges = np.histogram(x, bins="auto")
    centres = (edges[:-1] + edges[1:]) / 2
    return np.mean(centres[counts == counts.max()])


def ref_bowley(x):
    q1, q2, q3 = np.quantile(x, [0.25, 0.5, 0.75])
    return (q3 + q1 - 2 * q2) / (q3 - q1)


def ref_improved_burstiness(x):
    n = len(x)
    r = np.std(x) / np.mean(x)
    return (math.sqrt(n + 1) * r - math.sqrt(n - 1)) / ((math.sqrt(n + 1) - 2) * r + math.sqrt(n - 1))


def ref_band(x, mu, sig, p=1):
    sel = x[(x >= mu - p * sig) & (x <= mu + p * sig)]
    return np.sum(sel) / len(x)


def ref_within_median(x, p=1):
    clean = x[~np.isnan(x)]
    iqr = np.quantile(clean, 0.75) - np.quantile(clean, 0.25) if len(clean) else NAN
    return ref_band(x, np.median(x), 1.35 * iqr, p)


def ref_p_left(x, th=0.1):
    d = np.abs(x - np.mean(x))
    d = d[~np.isnan(d)]
    return np.quantile(d, 1 - th) / np.std(x) if len(d) else NAN


def ref_high_low_mu(x):
    mu = np.mean(x)
    return (np.mean(x[x > mu]) - mu) / (mu - np.mean(x[x < mu]))


def ref_trimmed(x, per=2):
    lo, hi = np.percentile(x, per), np.percentile(x, 100 - per)
    return x[(x > lo) & (x < hi)]


def ref_relative_differencing(x, leps=1e-20):
    s = pd.Series(x).apply(lambda v: v if abs(v) > leps else leps)
    r = (s - s.shift(1)) / s.shift(1)
    r.iloc[0] = 0.0
    return r.clip(-1e8, 1e8).values


def ref_box_cox(x, lam=1, leps=1e-20):
    logs = pd.Series(x).apply(lambda v: np.log(leps if leps > v else v))
    return logs.values if abs(lam) <= 0.01 else ((np.exp(logs * lam) - 1) / lam).values


def ref_quantize(x, q=50):
    sig = pd.Series(x)
    curve = pd.Series(range(q)).apply(lambda i: sig.quantile(i / q)).to_dict()
    return sig.apply(lambda z: min(curve, key=lambda k: abs(float(curve[k]) - z))).values


def ref_tiled(x, width, stat):
    n = len(x)
    if n < 2 * width:
        return 0
    stats = [stat(x[k * width : (k + 1) * width]) for k in range(n // width)]
    return np.var(stats, ddof=1)


def ref_crossings(x, centre):
    if len(x) < 2:
        return 0
    flags = x <= centre(x)
    return int(np.sum(flags[:-1] != flags[1:]))


def ref_flat_spots(x):
    try:
        bins = pd.cut(x, 10, include_lowest=True, labels=False)
    except ValueError:
        return NAN
    return max(len(list(g)) for _, g in itertools.groupby(bins))


def ref_pair_slope_trend(x):
    n = int(len(x) * 0.25)
    if n == 0:
        return NAN
    d = np.diff(x[-n:])
    return (np.sum(d > 0) - np.sum(d <= 0)) / n


def ref_piecewise(agg):
    def ref(x):
        if len(x) < 3:
            return agg(x)
        return np.array([agg(s) for s in np.array_split(x, 3)])

    return ref


REFERENCES = {
    # basic statistics
    "length": len,
    "count": len,
    "mean": np.mean,
    "sum_values": np.sum,
    "minimum": np.min,
    "maximum": np.max,
    "median": np.median,
    "std": np.std,
    "variance": np.var,
    "skew": st.skew,
    "kurtosis": st.kurtosis,
    "quantile": lambda x: np.quantile(x, 0.5),
    "quantile_25": lambda x: np.quantile(x, 0.25),
    "quantile_75": lambda x: np.quantile(x, 0.75),
    "quantile_range": lambda x: np.quantile(x, 0.75) - np.quantile(x, 0.25),
    # change and slope
    "rate_of_change": at_least(2, lambda x: (x[-1] - x[0]) / len(x)),
    "sum_of_change": at_least(2, lambda x: np.sum(np.diff(x))),
    "absoluate_sum_of_changes": at_least(2, lambda x: np.sum(np.abs(np.diff(x)))),
    "absoluate_sum_of_change": at_least(2, lambda x: np.sum(np.abs(np.diff(x)))),
    "trend_slop": at_least(2, lambda x: st.linregress(np.arange(len(x)), x).slope),
    "abs_energy": lambda x: sum(v * v for v in x),
    "mean_abs_change": lambda x: np.mean(np.abs(np.diff(x))),
    "mean_change": lambda x: np.mean(np.diff(x)),
    "mean_second_derivative_central": lambda x: np.mean(
        ((np.roll(x, 1) - 2 * x + np.roll(x, -1)) / 2.0)[1:-1]
    ),
    "mean_second_derivate_central": at_least(
        2, lambda x: np.mean(((np.roll(x, 1) - 2 * x + np.roll(x, -1)) / 2.0)[1:-1])
    ),
    # mean-relative and runs
    "count_above_mean": lambda x: int(np.sum(x > np.mean(x))),
    "count_below_mean": lambda x: int(np.sum(x < np.mean(x))),
    "mean_variance": lambda x: np.std(x) / np.mean(x),
    "large_standard_deviation": lambda x: int(np.std(x) > 2.0 * (np.max(x) - np.min(x))),
    "longest_strike_below_mean": lambda x: longest_true_run(x <= np.mean(x)) if len(x) > 1 else 0,
    "outlier_segment_count": ref_outlier_segment_count,
    # light-curve percentiles
    "flux_percentile_ratio_mid20": flux_ratio(40, 60),
    "flux_percentile_ratio_mid35": flux_ratio(32.5, 67.5),
    "flux_percentile_ratio_mid50": flux_ratio(25, 75),
    "flux_percentile_ratio_mid65": flux_ratio(17.5, 82.5),
    "flux_percentile_ratio_mid80": flux_ratio(10, 90),
    "percent_difference_flux_percentile": lambda x: (nearest(x, 95) - nearest(x, 5)) / np.median(x),
    "percent_amplitude": lambda x: np.max(np.abs(x - np.median(x))) / np.median(x),
    "median_buffer_range_percentage": lambda x: np.sum(
        (x > np.median(x) - (np.max(x) - np.min(x)) / 10)
        & (x < np.median(x) + (np.max(x) - np.min(x)) / 10)
    )
    / len(x),
    "g_skew": ref_g_skew,
    "anderson_darling": lambda x: 1 / (1.0 + np.exp(-10 * (st.anderson(x).statistic - 0.3))),
    # shape and dispersion
    "coefficient_variation": lambda x: np.std(x) / np.mean(x),
    "mean_abs_dev": lambda x: np.mean(np.abs(x - np.mean(x))),
    "trimmed_mean": lambda x: st.trim_mean(x, 0.1),
    "moments": lambda x: st.moment(x, order=1) / np.std(x),
    "histogram_mode": ref_histogram_mode,
    "bowley_skewness": ref_bowley,
    "pearson_skewness": lambda x: 3 * (np.mean(x) - np.median(x)) / np.std(x),
    "burstiness": lambda x: (np.std(x) / np.mean(x) - 1) / (np.std(x) / np.mean(x) + 1),
    "improved_burstiness": ref_improved_burstiness,
    "mle_gaussian": lambda x: np.array(st.norm.fit(x)),
    # proportions and outlier tests
    "proportion_values_zero": lambda x: np.sum(x == 0) / len(x),
    "proportion_values_positive": lambda x: np.sum(x[x > 0]) / len(x),
    "proportion_within_std_mean": lambda x: ref_band(x, np.mean(x), np.std(x)),
    "proportion_within_std_median": ref_within_median,
    "unique_prop": lambda x: len(np.unique(x)) / len(x),
    "p_left": ref_p_left,
    "high_low_mu": ref_high_low_mu,
    "std_outlier_test": lambda x: np.std(ref_trimmed(x)) / np.std(x),
    "mean_outlier_test": lambda x: np.mean(ref_trimmed(x)),
    # transforms
    "fisher": lambda x: np.arctanh(np.clip(x, 1e-8 - 1, 1 - 1e-8)),
    "ans_combe": lambda x: 2 * np.sqrt(x + 0.375),
    "logit": scipy.special.logit,
    "differencing": np.diff,
    "relative_differencing": ref_relative_differencing,
    "box_cox": ref_box_cox,
    "cumsum": np.cumsum,
    "quantize": ref_quantize,
    # tiles, crossings, flat spots, pair slopes, piecewise
    "stability": lambda x: ref_tiled(x, 1, np.mean),
    "lumpiness": lambda x: ref_tiled(x, 2, lambda w: np.var(w, ddof=1)),
    "median_crossing_points": lambda x: ref_crossings(x, np.median),
    "mean_crossing_points": lambda x: ref_crossings(x, np.mean),
    "flat_spots": ref_flat_spots,
    "pair_slope_trend": ref_pair_slope_trend,
    "piecewise_aggregate_mean": ref_piecewise(np.mean),
    "piecewise_aggregate_median": ref_piecewise(np.median),
}


def _series_cases():
    rng = np.random.default_rng(20240611)
    cases = {
        "one": np.array([0.7]),
        "two": np.array([3.0, -1.0]),
        "three": np.array([0.2, 0.9, 0.4]),
        "constant": np.full(9, 2.5),
        "ramp": np.arange(1.0, 21.0),
        "ties": rng.integers(0, 4, size=40).astype(float),
        "unit_interval": rng.uniform(0, 1, size=37),
        "spiky": np.r_[np.zeros(20), [10.0, 10.0, 10.0], rng.normal(size=10)],
    }
    for n in (4, 7, 64, 100, 257):
        cases[f"normal_{n}"] = rng.normal(loc=1.0, size=n)
    cases["lognormal"] = rng.lognormal(size=150)
    return cases


SERIES = _series_cases()


def assert_same(got, want):
    if isinstance(want, np.ndarray):
        assert isinstance(got, np.ndarray), got
        assert got.shape == want.shape
        np.testing.assert_allclose(got, want, rtol=1e-10, atol=1e-12, equal_nan=True)
    else:
        assert not isinstance(got, np.ndarray), got
        np.testing.assert_allclose(got, want, rtol=1e-10, atol=1e-12, equal_nan=True)


def call_both(name, x, **kwargs):
    """Our result and the reference result, or the exception types when the reference fails."""
    try:
        want = REFERENCES[name](x)
    except Exception as exc:  # the feature must fail the same way
        with pytest.raises(type(exc)):
            getattr(F, name)(x, **kwargs)
        return None, None
    return getattr(F, name)(x, **kwargs), want


FEATURES = sorted(REFERENCES)


def test_every_feature_of_the_family_has_a_reference():
    public = {
        n for n in dir(_distribution_features)
        if not n.startswith("_") and getattr(getattr(_distribution_features, n), "__module__", "")
        == _distribution_features.__name__
    }
    assert public == set(REFERENCES)
    for name in public:  # published through `functions` as the same objects
        assert getattr(F, name) is getattr(_distribution_features, name)


@pytest.mark.parametrize("name", FEATURES)
def test_matches_reference(name):
    for case, x in SERIES.items():
        got, want = call_both(name, x)
        if want is not None:
            try:
                assert_same(got, want)
            except AssertionError as exc:
                raise AssertionError(f"{name} on series {case!r}") from exc


@pytest.mark.parametrize("name", FEATURES)
def test_nan_entries_removed_or_propagated(name):
    x = SERIES["normal_64"].copy()
    x[[3, 40]] = NAN
    got = getattr(F, name)(x)
    assert_same(got, REFERENCES[name](x[~np.isnan(x)]))
    # Kept, they take part in the computation as numpy lets them.
    got, want = call_both(name, x, ignore_nan=False)
    if want is not None:
        assert_same(got, want)


INTEGER_TYPED = {
    "sum_values": np.sum,
    "minimum": np.min,
    "maximum": np.max,
    "sum_of_change": lambda x: np.sum(np.diff(x)),
    "absoluate_sum_of_changes": lambda x: np.sum(np.abs(np.diff(x))),
    "abs_energy": lambda x: np.sum(x * x),
    "differencing": np.diff,
    "cumsum": np.cumsum,
}


@pytest.mark.parametrize("name", sorted(INTEGER_TYPED))
def test_integer_series_keep_integer_results(name):
    x = np.array([3, -7, 2, 2, 11, 0], dtype=np.int32)
    got = getattr(F, name)(x)
    want = INTEGER_TYPED[name](x.astype(np.int64))
    if isinstance(want, np.ndarray):
        assert got.dtype.kind == "i"
        np.testing.assert_array_equal(got, want)
    else:
        assert isinstance(got, int) and got == want
    assert isinstance(F.mean(x), float)


# ---------------------------------------------------------------------------------------------
# Empty and all-NaN series
# ---------------------------------------------------------------------------------------------

EMPTY_RESULT = {
    "length": 0,
    "count": 0,
    "sum_values": 0.0,
    "cumsum": 0,
    "large_standard_deviation": 0,
    "longest_strike_below_mean": 0,
    "outlier_segment_count": 0,
    "median_crossing_points": 0,
    "mean_crossing_points": 0,
}


@pytest.mark.parametrize("name", FEATURES)
@pytest.mark.parametrize("values", [[], [NAN, NAN]], ids=["empty", "all_nan"])
def test_empty_series(name, values):
    got = getattr(F, name)(np.array(values, dtype=float))
    want = EMPTY_RESULT.get(name, NAN)
    assert type(got) is type(want)
    assert got == want or (math.isnan(got) and math.isnan(want))


def test_empty_series_gives_nan_also_when_nan_is_kept():
    assert math.isnan(F.mean(np.array([]), ignore_nan=False))
    assert math.isnan(F.fisher(np.array([]), ignore_nan=False))
    assert F.length(np.array([NAN, 1.0]), ignore_nan=False) == 2


# ---------------------------------------------------------------------------------------------
# Input convention (once)
# ---------------------------------------------------------------------------------------------


class TestInputConvention:
    def test_rejections(self):
        with pytest.raises(ValueError, match="^input is not numpy array$"):
            F.mean([1.0, 2.0])
        with pytest.raises(ValueError, match="^input is not numpy array$"):
            F.check_single_dimensional_array(np.float64(1.0))
        with pytest.raises(ValueError, match="^input is not single dimensional array$"):
            F.mean(pd.DataFrame({"a": [1.0, 2.0]}))
        with pytest.raises(ValueError, match="^input is not single dimensional array$"):
            F.quantile_range(np.ones((3, 1)))
        with pytest.raises(TypeError):  # NaN removal of a string array
            F.mean(np.array(["a", "b"]))
        with pytest.raises(TypeError):  # kept, text is not parsed into numbers
            F.mean(np.array(["1.5", "2"]), ignore_nan=False)
        with pytest.raises(TypeError):
            F.variance(np.array([1 + 2j, 3]), ignore_nan=False)

    def test_object_elements_become_float(self):
        x = np.array([1, None, "2.5"], dtype=object)
        checked = F.check_single_dimensional_array(x)
        np.testing.assert_array_equal(checked, [1.0, NAN, 2.5])
        assert checked.dtype == np.float64
        np.testing.assert_array_equal(F.remove_nan_single_dimensional_array(checked), [1.0, 2.5])
        kept = F.remove_nan_single_dimensional_array(np.array([1, None, "a"], dtype=object))
        assert kept.dtype == object and list(kept) == [1, "a"]

    def test_arrays_pass_unchanged_and_removal_copies(self):
        x = np.array([3, 1, 2])
        assert F.check_single_dimensional_array(x) is x
        cleaned = F.remove_nan_single_dimensional_array(x)
        assert cleaned is not x and cleaned.dtype == x.dtype
        np.testing.assert_array_equal(cleaned, x)
        inf = F.remove_nan_single_dimensional_array(np.array([np.inf, NAN, 1.0]))
        np.testing.assert_array_equal(inf, [np.inf, 1.0])
        zeros = F.remove_zero_single_dimensional_array(np.array([0.0, -0.0, NAN, 2.0]))
        np.testing.assert_array_equal(zeros, [NAN, 2.0])

    def test_series_values_only(self):
        s = pd.Series([4.0, NAN, 1.0], index=pd.date_range("2020-01-01", periods=3))
        assert F.minimum(s) == 1.0
        assert F.rate_of_change(s) == (1.0 - 4.0) / 2
        assert F.rate_of_change(s, ignore_nan=False) == (1.0 - 4.0) / 3

    def test_zero_dimensional_array_counts_as_one_value(self):
        assert F.mean(np.array(5.0), ignore_nan=False) == 5.0
        assert F.mean(np.array(5.0)) == 5.0
        assert math.isnan(F.mean(np.array(NAN)))

    def test_warnings_stay_scoped(self):
        before = list(warnings.filters)
        F.anderson_darling(np.array([1.0]))  # degenerate: scipy and numpy warn inside
        F.histogram_mode(np.array([True, False, True]), num_bins=2)
        assert warnings.filters == before

    def test_overlapping_quiet_calls_in_threads_restore_the_filters(self):
        @quiet
        def noisy(i):
            warnings.warn("inside", UserWarning)
            time.sleep(0.001 * (i % 4))

        before = list(warnings.filters)
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            inner = list(warnings.filters)
            threads = [
                threading.Thread(target=lambda i=i: [noisy(i + k) for k in range(10)])
                for i in range(8)
            ]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            assert warnings.filters == inner
            assert seen == []
            warnings.warn("outside", UserWarning)
            assert [str(w.message) for w in seen] == ["outside"]
        assert warnings.filters == before


# ---------------------------------------------------------------------------------------------
# Worked numbers per group of features
# ---------------------------------------------------------------------------------------------

A = np.array
WORKED = [
    # basic statistics
    ("kurtosis", A([1.0, 2, 3, 4]), {}, -1.36),
    ("skew", A([2.0, 8, 0, 4, 1]), {}, 18 / 8**1.5),
    ("quantile", A([2.0, 8, 0, 4, 1]), {"q": [0.1, 0.9]}, A([0.4, 6.4])),
    ("quantile_range", A([5.0]), {}, 0.0),
    # change and slope
    ("mean_second_derivative_central", A([1.0, 3, 2]), {}, -1.5),
    ("rate_of_change", A([1.0, 4]), {}, 1.5),
    ("trend_slop", A([1.0, 4]), {}, 3.0),
    ("rate_of_change", A([1.0, NAN, 4]), {"ignore_nan": False}, 1.0),
    ("abs_energy", A([5.0]), {}, 25.0),
    # mean-relative and runs
    ("mean_variance", A([-1.0, 1]), {}, np.inf),
    ("large_standard_deviation", A([0.0, 1]), {"r": 0.4}, 1),
    ("large_standard_deviation", A([0.0, 1]), {"r": 0.5}, 0),
    ("longest_strike_below_mean", A([1.0, 2, 1, 5, 1, 1, 1]), {}, 3),
    ("longest_strike_below_mean", A([3.0]), {}, 0),
    ("outlier_segment_count", np.r_[np.zeros(30), np.full(4, 10.0)], {}, 2 / 32),
    ("outlier_segment_count", A([1.0, 2]), {}, 0),
    ("outlier_segment_count", np.full(5, 2.0), {}, 0.0),
    # light-curve percentiles: nearest rank with half-to-even positions
    ("flux_percentile_ratio_mid50", A([1.0, 2, 3]), {}, 1.0),
    ("flux_percentile_ratio_mid20", A([1.0, 2, 3]), {}, 0.0),
    ("flux_percentile_ratio_mid50", A([1.0, 2, 3, 4, 100]), {}, 2 / 99),
    ("flux_percentile_ratio_mid80", A([5.0, 5, 5]), {}, NAN),
    ("percent_difference_flux_percentile", A([-3.0, -2, -1]), {}, -1.0),
    ("percent_amplitude", A([-1.0, 0, 1]), {}, np.inf),
    ("percent_amplitude", A([-1.0, -0.0, 1]), {}, np.inf),  # a zero median is +0.0
    ("percent_difference_flux_percentile", A([-0.0, 2, -0.0, -1]), {}, np.inf),
    ("median_buffer_range_percentage", A([1.0, 2, 3, 4, 100]), {}, 0.8),
    ("median_buffer_range_percentage", A([1.0, NAN, 3]), {"ignore_nan": False}, 0.0),
    ("g_skew", A([1.0, 2, 3, 4, 100]), {}, 95.0),
    ("anderson_darling", A([5.0, 5, 5]), {}, NAN),
    # shape and dispersion
    ("coefficient_variation", A([1.0, 2, 3]), {"k": 2}, 1 / 6),
    ("coefficient_variation", A([-1.0, 1]), {"k": 0}, 1.0),
    ("coefficient_variation", A([1.0, 2, 3]), {"k": -1}, NAN),
    ("mean_second_derivate_central", A([1.0, 4, 9, 16]), {}, 1.0),
    ("mean_second_derivate_central", A([0.0, 1, 0]), {}, -1.0),
    ("moments", A([1.0, 2, 4, 7]), {"mom": 2}, np.std([1.0, 2, 4, 7])),
    ("moments", A([1.0, 2, 4, 7]), {"mom": 0}, 1 / np.std([1.0, 2, 4, 7])),
    ("histogram_mode", A([0.0, 0, 1, 3, 3]), {"num_bins": 3}, 1.5),
    ("histogram_mode", A([1.0, 2, 3, 4]), {"num_bins": 4}, 2.5),
    ("bowley_skewness", A([1.0, 2, 3, 4, 5]), {}, 0.0),
    ("bowley_skewness", A([2.0, 8, NAN, 0, 4, 1]), {}, 1 / 3),
    ("pearson_skewness", A([1.0, 2, 3, 10]), {}, 3 * 1.5 / math.sqrt(12.5)),
    ("burstiness", A([4.0, 4, 4]), {}, -1.0),
    ("burstiness", A([-1.0, 1]), {}, NAN),
    ("trimmed_mean", A([1.0, 2, 3, 4, 5, 6, 7, 8, 9, 100]), {}, 5.5),
    ("trimmed_mean", A([1.0, 2, 3, 4, 5, 6, 7, 8, 100]), {}, 136 / 9),
    ("mle_gaussian", A([1.0, 2, 3]), {}, A([2.0, math.sqrt(2 / 3)])),
    # proportions and outlier tests
    ("proportion_values_positive", A([-1.0, 0, 2, 3]), {}, 1.25),
    ("proportion_within_std_mean", A([0.0, 2]), {}, 1.0),
    ("proportion_within_std_mean", A([1.0, 2, 3, 4, 10]), {"p": 0.5}, 1.4),
    ("proportion_within_std_median", A([1.0, 2, 3, 4, 10]), {"p": 0.5}, 1.8),
    ("proportion_within_std_median", A([5.0, 5, 5]), {}, 5.0),
    ("proportion_within_std_mean", A([1.0, 2]), {"p": "1"}, NAN),
    ("proportion_within_std_median", A([1.0, 2]), {"p": None}, NAN),
    ("proportion_within_std_mean", A([1.0, NAN, 2]), {"ignore_nan": False}, 0.0),
    ("unique_prop", A([5.0, 5, 5]), {}, 1 / 3),
    ("p_left", A([0.0, 0, 0, 0, 10]), {}, 1.4),
    ("high_low_mu", A([1.0, 1, 1, 5]), {}, 3.0),
    ("std_outlier_test", A([0.0, 1, 2, 3, 4]), {}, math.sqrt(1 / 3)),
    ("mean_outlier_test", A([0.0, 1, 2, 3, 4]), {"per": 0}, 2.0),
    ("mean_outlier_test", A([0.0, 1, 2, 3, 4]), {"per": 60}, NAN),
    ("std_outlier_test", A([0.0, 1, 2, 3, 4]), {"per": 150}, NAN),
    ("mean_outlier_test", A([0.0, 1, 2, 3, 4]), {"per": "2"}, NAN),
    # transforms
    ("fisher", A([0.0, 0.5, 1, -3]), {}, np.arctanh(A([0.0, 0.5, 1 - 1e-8, -(1 - 1e-8)]))),
    ("ans_combe", A([0.0, -0.375, -1]), {}, A([2 * math.sqrt(0.375), 0.0, NAN])),
    ("logit", A([0.5, 0, 1, 2]), {}, A([0.0, -np.inf, np.inf, NAN])),
    ("differencing", A([1.0, 4, 9]), {}, A([3.0, 5.0])),
    ("differencing", A([1.0]), {}, A([], dtype=float)),
    ("relative_differencing", A([2.0, 4, 1]), {}, A([0.0, 1.0, -0.75])),
    ("relative_differencing", A([5.0, 0]), {}, A([0.0, -1.0])),
    ("relative_differencing", A([1.0, NAN]), {"ignore_nan": False}, A([0.0, -1.0])),
    ("box_cox", A([1.0, 4]), {"i_lambda": 0.5}, A([0.0, 2.0])),
    ("box_cox", A([1.0, 4, 0]), {"i_lambda": -0.01}, np.log(A([1.0, 4, 1e-20]))),
    ("box_cox", A([0.0, -2]), {}, A([-1.0, -1.0])),
    ("cumsum", A([1.0, NAN, 2]), {"ignore_nan": False}, A([1.0, NAN, NAN])),
    # quantization
    ("quantize", A([1.0, 1, 1, 5]), {"quantiles": 4}, A([0, 0, 0, 3])),
    ("quantize", A([0.0, 2, 2, 2, 1]), {"quantiles": 2}, A([0, 1, 1, 1, 0])),
    ("quantize", A([1.0, NAN, 3]), {"quantiles": 2, "ignore_nan": False}, A([0, 0, 1])),
    ("quantize", A([7.0, 7, 7]), {"quantiles": 1}, A([0, 0, 0])),
    # tiles
    ("stability", A([1.0, 3, 10, 12]), {"width": 2}, 40.5),
    ("lumpiness", A([1.0, 3, 10, 12]), {}, 0.0),
    ("lumpiness", A([1.0, 3, 10]), {}, 0),
    ("stability", A([1.0, 3, 10]), {"width": 0}, 0),
    ("lumpiness", A([1.0, 3, 10, 12]), {"width": 1}, NAN),
    ("stability", A([1.0, 3, 5, 2, 9, 4, 0, 8, 6, 1e6]), {"width": 3}, np.var([3, 5, 14 / 3], ddof=1)),
    ("stability", A([1.0, 3, NAN, 2, 9]), {"width": 2, "ignore_nan": False}, NAN),
    ("stability", A([1.0, 3, 2, 9, NAN]), {"width": 2, "ignore_nan": False}, 6.125),
    # crossings, flat spots, pair slopes
    ("median_crossing_points", A([1.0, 3, 1, 3]), {}, 3),
    ("median_crossing_points", A([1.0, 2, 3]), {}, 1),
    ("median_crossing_points", A([0.0, 10, 10, 10]), {}, 0),
    ("mean_crossing_points", A([0.0, 10, 10, 10]), {}, 1),
    ("mean_crossing_points", A([0.0, NAN, 1]), {"ignore_nan": False}, 0),
    ("flat_spots", A([1.0, 1, 1, 10, 1]), {}, 3),
    ("flat_spots", A([0.0, 0, 9, 0, 0, 0]), {}, 3),
    ("flat_spots", A([4.0, 4, 4, 4]), {}, 4),
    ("flat_spots", A([1.0, np.inf, 2]), {}, NAN),
    ("flat_spots", A([1.0, NAN, NAN, 1]), {"ignore_nan": False}, 1),
    ("pair_slope_trend", np.arange(1.0, 101), {}, 0.96),
    ("pair_slope_trend", np.full(9, 3.0), {"n": 5}, -0.8),
    ("pair_slope_trend", A([1.0, 2, 3]), {"n": 10}, 0.2),
    ("pair_slope_trend", A([1.0, 2, 3, 4, 5]), {}, 0.0),
    # piecewise aggregates: the first n % 3 segments hold one value more
    ("piecewise_aggregate_mean", A([1.0, 2, 3, 100, 5, 6, 7, 8, 9, 10]), {"n_segments": 2},
     A([22.2, 8.0])),
    ("piecewise_aggregate_median", A([1.0, 2, 3, 100, 5, 6, 7, 8, 9, 10]), {"n_segments": 3},
     A([2.5, 6.0, 9.0])),
    ("piecewise_aggregate_mean", A([4.0, 5, 6]), {}, A([4.0, 5.0, 6.0])),
    ("piecewise_aggregate_mean", A([4.0, 6]), {}, 5.0),
    ("piecewise_aggregate_median", A([4.0, 6, 1]), {"n_segments": 0}, A([], dtype=float)),
    ("piecewise_aggregate_mean", A([4.0, NAN, 6, 1]), {"n_segments": 2, "ignore_nan": False},
     A([NAN, 3.5])),
]


@pytest.mark.parametrize("name,x,kwargs,want", WORKED, ids=[f"{w[0]}-{i}" for i, w in enumerate(WORKED)])
def test_worked_numbers(name, x, kwargs, want):
    got = getattr(F, name)(x, **kwargs)
    if isinstance(want, np.ndarray):
        assert isinstance(got, np.ndarray) and got.shape == want.shape
        np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12, equal_nan=True)
    else:
        assert not isinstance(got, np.ndarray)
        np.testing.assert_allclose(got, want, rtol=1e-2 if name == "kurtosis" else 1e-12,
                                   equal_nan=True)
        assert isinstance(got, int) == isinstance(want, int)


def test_named_statistics_and_guarded_pair_slope():
    # Bowley's and Pearson's named statistics, not the precedence reading of their formulas.
    assert F.bowley_skewness(A([1.0, 2, 3, 4, 5])) == 0.0
    assert F.pearson_skewness(A([1.0, 2, 3, 10])) == pytest.approx(4.5 / math.sqrt(12.5))
    # A quarter of 1 to 3 values is 0 values: no divisor, NaN like the empty series.
    for n in (1, 2, 3):
        assert math.isnan(F.pair_slope_trend(np.arange(float(n))))
    assert math.isnan(F.pair_slope_trend(np.arange(6.0), n=0))


def test_histogram_mode_follows_numpy_bins_for_integer_series():
    # numpy widens "auto" bins of integer data to at least 1; float data keeps narrow bins.
    x = np.random.default_rng(5).integers(0, 4, size=200)
    assert F.histogram_mode(x) == pytest.approx(ref_histogram_mode(x), rel=1e-12)
    assert F.histogram_mode(x.astype(float)) == pytest.approx(
        ref_histogram_mode(x.astype(float)), rel=1e-12
    )
    assert F.histogram_mode(x) != F.histogram_mode(x.astype(float))
    assert F.histogram_mode(x, num_bins="sturges") == pytest.approx(
        (lambda c, e: np.mean(((e[:-1] + e[1:]) / 2)[c == c.max()]))(
            *np.histogram(x, bins="sturges")
        )
    )


def test_anderson_darling_statistic_and_score():
    x = SERIES["normal_100"]
    assert native.dist_anderson_darling_statistic(x) == pytest.approx(
        st.anderson(x).statistic, rel=1e-12
    )
    assert native.dist_anderson_darling_score(0.3) == 0.5
    assert native.dist_anderson_darling_score(0.0) == pytest.approx(1 / (1 + math.e**3))
    heavy = np.r_[np.zeros(40), np.full(3, 50.0)]
    assert F.anderson_darling(heavy) > 0.999


class TestParameterFailures:
    def test_library_errors_pass_through(self):
        x = A([1.0, 2, 3, 4])
        with pytest.raises(ValueError, match="Proportion too big"):
            F.trimmed_mean(x, n=0.8)
        with pytest.raises(ValueError):
            F.trimmed_mean(x, n=-0.6)
        with pytest.raises(ValueError, match="Quantiles must be in the range"):
            F.p_left(x, th=1.5)
        with pytest.raises(ValueError, match="Quantiles must be in the range"):
            F.quantile(x, q=1.2)
        with pytest.raises(ValueError, match="non-finite"):
            F.mle_gaussian(A([1.0, np.inf]))
        with pytest.raises(ValueError, match="not finite"):
            F.histogram_mode(A([1.0, np.inf]))
        with pytest.raises(ValueError, match="integral"):
            F.moments(x, mom=1.5)
        with pytest.raises(ValueError):
            F.histogram_mode(x, num_bins=0)

    @pytest.mark.parametrize(
        "name,kwargs",
        [
            ("outlier_segment_count", {"consecutive": 3.0}),
            ("stability", {"width": 1.5}),
            ("pair_slope_trend", {"n": 2.0}),
            ("quantize", {"quantiles": 5.0}),
            ("piecewise_aggregate_mean", {"n_segments": 3.0}),
            ("box_cox", {"i_lambda": "a"}),
            ("large_standard_deviation", {"r": "2"}),
        ],
    )
    def test_non_integer_counts_are_type_errors(self, name, kwargs):
        with pytest.raises(TypeError):
            getattr(F, name)(np.arange(10.0), **kwargs)

    def test_short_series_answer_before_the_type_check(self):
        assert F.piecewise_aggregate_mean(A([1.0, 3]), n_segments=3.0) == 2.0
        assert F.outlier_segment_count(A([1.0, 3]), consecutive=3.0) == 0
        with pytest.raises(ValueError, match="empty sequence"):
            F.quantize(A([1.0]), quantiles=0)


# ---------------------------------------------------------------------------------------------
# Percentile rules and the C++ feature table
# ---------------------------------------------------------------------------------------------


def test_percentile_rules_match_their_references():
    rng = np.random.default_rng(7)
    for _ in range(300):
        n = int(rng.integers(1, 40))
        x = np.round(rng.normal(size=n) * 4, int(rng.integers(0, 2)))
        q = float(rng.choice([rng.uniform(0, 100), 2.5 * rng.integers(0, 41)]))
        assert native.dist_percentile_nearest(x, q) == np.percentile(x, q, method="nearest")
        assert native.dist_percentile_linear(x, q) == np.percentile(x, q)
        assert native.dist_quantile_linear(x, q / 100) == np.quantile(x, q / 100)
        assert native.dist_quantile_pandas(x, q / 100) == pd.Series(x).quantile(q / 100)
    # Worked numbers: 1..11, positions 0.5 and 9.5 round to the even 0 and 10.
    ramp = np.arange(1.0, 12.0)
    assert [native.dist_percentile_nearest(ramp, q) for q in (5, 95, 25, 75)] == [1, 11, 3, 9]
    assert native.dist_percentile_linear(np.arange(5.0), 2) == pytest.approx(0.08)
    assert native.dist_quantile_pandas(np.arange(10.0), 3 / 5) == pytest.approx(5.4)


def test_table_kernels_match_the_functions():
    names = native.dist_table_names()
    assert len(names) == len(set(names))
    # Every table entry of this family has its kernel, under the table's key.
    family = {
        key for key, value in feature_lookup.MAPPING.items()
        if callable(value) and value.__module__ == _distribution_features.__name__
    }
    assert set(names) == family
    rng = np.random.default_rng(3)
    windows = [np.array([2.0]), np.array([1.0, 5.0]), np.array([3.0, 1.0, 2.0]),
               np.arange(4.0), np.full(6, 1.5), rng.integers(0, 3, 30).astype(float),
               rng.normal(size=100), rng.uniform(0.01, 0.99, size=100)]
    for name in names:
        fn = feature_lookup.mapper(name)
        for x in windows:
            want = np.atleast_1d(np.asarray(fn(x), dtype=float))
            got = native.dist_table_eval(name, x)
            np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-14, equal_nan=True,
                                       err_msg=f"{name} on {x[:5]}")
