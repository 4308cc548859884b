import inspect
import itertools
import math
import os
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.fft
import scipy.stats
from statsmodels.tsa.stattools import acf

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions as F

NAN = np.nan
RTOL = 1e-10


def close(got, want):
    if isinstance(want, float) and math.isnan(want):
        return isinstance(got, float) and math.isnan(got)
    return math.isclose(got, want, rel_tol=RTOL, abs_tol=1e-12)


def arr(*values):
    return np.array(values, dtype=float)


# ----------------------------------------------------------------------------------------------
# Worked values of each feature.

WORKED = [
    # dispersion and shape
    ("median_abs_dev", arr(1, 2, 3, 4, 100), {}, 1.0),
    ("median_abs_dev", arr(1, 2, 3, 4), {}, 1.0),
    ("median_abs_dev", arr(4, NAN, 6), {}, 1.0),
    ("median_abs_dev", arr(4, NAN, 6), {"ignore_nan": False}, NAN),
    ("small_kurtosis", arr(1, 2, 3, 4), {}, 20 / 6 * 6.56 - 13.5),
    ("small_kurtosis", arr(5, 5, 5, 5), {}, NAN),
    ("rate_of_cumulative_sum", arr(1, 2, 3, 4), {}, 1 / math.sqrt(5)),
    ("rate_of_cumulative_sum", arr(7), {}, NAN),
    ("rate_of_cumulative_sum", arr(3, 3, 3), {}, NAN),
    ("amplitude", np.arange(20, 0, -1.0), {}, 9.5),
    ("amplitude", np.arange(1, 22.0), {}, 9.5),
    ("amplitude", np.arange(1, 42.0)[::-1], {}, 19.0),
    ("amplitude", arr(3), {}, 0.0),
    ("amplitude", arr(1, NAN, 3), {}, 1.0),
    ("amplitude", arr(1, NAN, 3), {"ignore_nan": False}, NAN),
    # autocorrelation length
    ("autocor_length", arr(5), {}, 1),
    ("autocor_length", arr(1, 2), {}, 0),
    ("autocor_length", arr(1, 2, 3, 4), {}, 0),
    ("autocor_length", arr(0, 1, 0, 1), {}, 1),
    ("autocor_length", arr(3, 3, 3), {}, 1),
    ("autocor_length", arr(1, 2, 3, 4), {"lags": 1}, 0),
    ("autocor_length", arr(1, 2, 3, 4), {"lags": 0}, 1),
    ("autocor_length", arr(1, 2, 3, 4), {"lags": 4}, 1),
    ("_tmp_acf", arr(1, 2, 3, 4), {"nlags": 1}, 1 / 3),
    ("_tmp_acf", arr(1, 2, 3, 4), {"nlags": 0}, 1.0),
    ("_tmp_acf", arr(1, 2, 3, 4), {"nlags": 4}, NAN),
    # lag and trend
    ("past_value", arr(5, 7, 9), {}, 5.0),
    ("past_value", arr(NAN, 2, 3), {}, 2.0),
    ("past_value", arr(NAN, 2, 3), {"ignore_nan": False}, NAN),
    ("delta_diff", arr(5, 7, 9), {}, 4.0),
    ("delta_diff", arr(9, 1), {}, -8.0),
    ("delta_diff", arr(3), {}, 0.0),
    ("corr_coefficient", arr(1, 2, 3), {}, 1.0),
    ("corr_coefficient", arr(3, 2, 1), {}, -1.0),
    ("corr_coefficient", arr(1, 3, 2), {}, 0.5),
    ("corr_coefficient", arr(1, NAN, 3), {}, 1.0),
    ("corr_coefficient", arr(4), {}, NAN),
    # recurrence
    ("ratio_unique_value_number_to_time_series_length", arr(1, 1, 2, 3, 3, 3), {}, 0.5),
    ("sum_of_reoccurring_data_points", arr(1, 1, 2, 3, 3, 3), {}, 11.0),
    ("sum_of_reoccurring_values", arr(1, 1, 2, 3, 3, 3), {}, 4.0),
    ("percentage_of_reoccurring_values_to_all_values", arr(1, 1, 2, 3, 3, 3), {}, 5 / 6),
    ("percentage_of_reoccurring_datapoints_to_all_datapoints", arr(1, 1, 2, 3, 3, 3), {}, 2 / 3),
    ("ratio_unique_value_number_to_time_series_length", arr(4, 4, 4, 4), {}, 0.25),
    ("sum_of_reoccurring_data_points", arr(4, 4, 4, 4), {}, 16.0),
    ("sum_of_reoccurring_values", arr(4, 4, 4, 4), {}, 4.0),
    ("sum_of_reoccurring_data_points", arr(-2, -2, 5), {}, -4.0),
    ("sum_of_reoccurring_values", arr(-2, -2, 5), {}, -2.0),
    ("percentage_of_reoccurring_values_to_all_values", arr(1, 2, 3), {}, 0.0),
    ("sum_of_reoccurring_data_points", arr(NAN, 1, 1), {}, 2.0),
    ("sum_of_reoccurring_values", arr(NAN, 1, 1), {}, 1.0),
    ("percentage_of_reoccurring_values_to_all_values", arr(NAN, 1, 1), {}, 1.0),
    ("percentage_of_reoccurring_datapoints_to_all_datapoints", arr(NAN, 1, 1), {}, 1.0),
    ("ratio_unique_value_number_to_time_series_length", arr(NAN, 1, 1), {}, 2 / 3),
    ("percentage_of_reoccurring_values_to_all_values", arr(NAN, 1, 1), {"ignore_nan": False}, 2 / 3),
    # location of extremes
    ("first_location_of_maximum", arr(1, 5, 5, 2), {}, 0.25),
    ("last_location_of_maximum", arr(1, 5, 5, 2), {}, 0.75),
    ("first_location_of_minimum", arr(1, 5, 5, 2), {}, 0.0),
    ("last_location_of_minimum", arr(1, 5, 5, 2), {}, 0.25),
    ("first_location_of_minimum", arr(3), {}, 0.0),
    ("last_location_of_maximum", arr(3), {}, 1.0),
    ("first_location_of_minimum", arr(2, 0, 2), {}, 1 / 3),
    ("last_location_of_minimum", arr(2, 0, 2), {}, 2 / 3),
    ("last_location_of_maximum", arr(2, 0, 2), {}, 1.0),
    ("first_location_of_minimum", arr(4, NAN, 1), {}, 0.5),
    ("last_location_of_minimum", arr(4, NAN, 1), {}, 1.0),
    ("first_location_of_minimum", arr(4, NAN, 1), {"ignore_nan": False}, 1 / 3),
    ("last_location_of_minimum", arr(4, NAN, 1), {"ignore_nan": False}, 2 / 3),
    ("first_location_of_minimum", arr(NAN, NAN), {"ignore_nan": False}, 0.0),
    ("last_location_of_minimum", arr(NAN, NAN), {"ignore_nan": False}, 1.0),
    # runs and sigma ratio
    ("longest_strike_above_mean", arr(7), {}, 0),
    ("longest_strike_above_mean", arr(2, 2, 2), {}, 3),
    ("longest_strike_above_mean", arr(1, 2, 3, 4), {}, 2),
    ("longest_strike_above_mean", arr(3, 1, 3, 3, 1), {}, 2),
    ("longest_strike_above_mean", arr(1, NAN, 3), {}, 1),
    ("longest_strike_above_mean", arr(NAN), {"ignore_nan": False}, 0),
    ("ratio_beyond_r_sigma", arr(0, 0, 0, 0, 10), {}, 0.0),
    ("ratio_beyond_r_sigma", arr(0, 0, 0, 0, 10), {"r": 1.9}, 0.2),
    ("ratio_beyond_r_sigma", arr(5, 5, 5), {}, 0.0),
    ("ratio_beyond_r_sigma", arr(1, NAN, 3), {"ignore_nan": False}, 0.0),
    ("ratio_beyond_r_sigma", arr(1, 2, 3), {"r": 0}, 2 / 3),
    ("ratio_beyond_r_sigma", arr(1, 2, 3), {"r": -1}, 1.0),
]


@pytest.mark.parametrize("name,x,kwargs,want", WORKED)
def test_worked_values(name, x, kwargs, want):
    fn = getattr(F, name)
    got = fn(x, **kwargs)
    assert close(float(got), want), (got, want)
    # The same by position, and from a pandas Series with a date index.
    params = list(inspect.signature(fn).parameters.values())[1:]
    given = [i for i, p in enumerate(params) if p.name in kwargs]
    positional = [kwargs.get(p.name, p.default) for p in params[: max(given, default=-1) + 1]]
    assert close(float(fn(x, *positional)), want)
    if name != "_tmp_acf":
        s = pd.Series(x, index=pd.date_range("2020-01-01", periods=len(x)))
        assert close(float(fn(s, **kwargs)), want)


@pytest.mark.parametrize(
    "x,real,magnitude",
    [
        (arr(-2.5), [-2.5], [2.5]),
        (arr(3, 1), [4, 2], [4, 2]),
        (arr(1, 2, 3, 4), [10, -2, -2], [10, 2 * math.sqrt(2), 2]),
        (arr(1, 2, 3, 4, 5), [15, -2.5, -2.5], [15, 4.2532540417602, 2.6286555605956]),
        (arr(1, NAN, 3), [4, -2], [4, 2]),
    ],
)
def test_fft_coefficients_worked_values(x, real, magnitude):
    np.testing.assert_allclose(F.fft_coefficient_real(x), real, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(F.fft_coefficient_abs(x), magnitude, rtol=1e-10, atol=1e-12)


def test_fft_coefficients_keep_nan_when_asked():
    assert np.isnan(F.fft_coefficient_real(arr(1, NAN, 3), ignore_nan=False)).all()
    assert np.isnan(F.fft_coefficient_abs(arr(1, NAN, 3), False)).all()


# ----------------------------------------------------------------------------------------------
# Random series against independent computations.


def ref_small_kurtosis(x):
    # scipy's unbiased excess kurtosis G2 standardises with the sample moments; the feature
    # standardises with the population std, which scales the fourth-moment term by n²/(n-1)².
    n = len(x)
    c2 = 3 * (n - 1) ** 2 / ((n - 2) * (n - 3))
    g2 = scipy.stats.kurtosis(x, fisher=True, bias=False)
    return (g2 + c2) * n**2 / (n - 1) ** 2 - c2


def ref_rate_of_cumulative_sum(x):
    s = (pd.Series(x) - x.mean()).cumsum() / (len(x) * x.std())
    return s.max() - s.min()


def ref_amplitude(x):
    k = math.ceil(len(x) / 20)
    s = pd.Series(x)
    return (s.nlargest(k).median() - s.nsmallest(k).median()) / 2


def ref_tmp_acf(x, lag):
    # statsmodels' acf with adjusted=True divides the lag-k autocovariance by n - k.
    return acf(x, nlags=lag, adjusted=True, fft=False)[lag]


def ref_autocor_length(x):
    lag = min(len(x) // 2, 100)
    return 0 if ref_tmp_acf(x, lag) < math.exp(-1) else 1


def ref_corr(x):
    return pd.Series(x).corr(pd.Series(np.arange(len(x), dtype=float)))


def value_counts(x):
    return pd.Series(x).value_counts(dropna=False)


def ref_sum_reoccurring_points(x):
    vc = value_counts(x)
    return float((vc[vc > 1] * vc[vc > 1].index).sum())


def ref_sum_reoccurring_values(x):
    vc = value_counts(x)
    return float(vc[vc > 1].index.to_numpy().sum())


def ref_pct_values(x):
    vc = pd.Series(x).value_counts()
    return vc[vc > 1].sum() / len(x)


def ref_pct_datapoints(x):
    vc = value_counts(x)
    return (vc > 1).sum() / len(vc)


def ref_longest_strike(x):
    runs = [len(list(g)) for above, g in itertools.groupby(x >= x.mean()) if above]
    return max(runs, default=0) if len(x) > 1 else 0


RANDOM_REFERENCES = {
    "median_abs_dev": lambda x: float(pd.Series(x).sub(pd.Series(x).median()).abs().median()),
    "small_kurtosis": ref_small_kurtosis,
    "rate_of_cumulative_sum": ref_rate_of_cumulative_sum,
    "amplitude": ref_amplitude,
    "autocor_length": ref_autocor_length,
    "past_value": lambda x: pd.Series(x).iloc[0],
    "delta_diff": lambda x: pd.Series(x).iloc[-1] - pd.Series(x).iloc[0],
    "corr_coefficient": ref_corr,
    "ratio_unique_value_number_to_time_series_length": lambda x: len(value_counts(x)) / len(x),
    "sum_of_reoccurring_data_points": ref_sum_reoccurring_points,
    "sum_of_reoccurring_values": ref_sum_reoccurring_values,
    "percentage_of_reoccurring_values_to_all_values": ref_pct_values,
    "percentage_of_reoccurring_datapoints_to_all_datapoints": ref_pct_datapoints,
    "first_location_of_minimum": lambda x: pd.Series(x).idxmin() / len(x),
    "first_location_of_maximum": lambda x: pd.Series(x).idxmax() / len(x),
    "last_location_of_minimum": lambda x: (pd.Series(x[::-1]).idxmin() * -1 + len(x)) / len(x),
    "last_location_of_maximum": lambda x: (pd.Series(x[::-1]).idxmax() * -1 + len(x)) / len(x),
    "longest_strike_above_mean": ref_longest_strike,
    "ratio_beyond_r_sigma": lambda x: np.count_nonzero(abs(x - x.mean()) > 2 * x.std()) / len(x),
}


def random_series(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.choice([4, 5, 7, 20, 21, 40, 41, 100, 129, 257, 1000]))
    x = rng.normal(size=n) * rng.exponential(3.0) + rng.normal()
    if seed % 3 == 0:  # ties, so that recurrence and runs have something to count
        x = np.round(x)
    return x


@pytest.mark.parametrize("name", sorted(RANDOM_REFERENCES))
def test_random_series_match_reference(name):
    fn = getattr(F, name)
    ref = RANDOM_REFERENCES[name]
    for seed in range(24):
        x = random_series(seed)
        want = float(ref(x))
        with_nan = np.insert(x, [0, len(x) // 2, len(x)], NAN)
        assert close(float(fn(x)), want), (seed, name)
        if name == "ratio_unique_value_number_to_time_series_length":
            want = float(ref(with_nan))  # keeps NaN entries whatever ignore_nan says
        assert close(float(fn(with_nan)), want), (seed, name, "ignore_nan")


@pytest.mark.parametrize("lag", [0, 1, 3, 17])
def test_tmp_acf_matches_statsmodels_adjusted_acf(lag):
    for seed in range(5):
        x = random_series(seed)[:60]
        assert close(float(F._tmp_acf(x, lag)), ref_tmp_acf(x, lag))


def test_fft_coefficients_match_scipy_on_random_series():
    for seed in range(8):
        x = random_series(seed)
        spectrum = scipy.fft.rfft(x)
        scale = np.abs(spectrum).max()
        np.testing.assert_allclose(F.fft_coefficient_real(x), spectrum.real, atol=1e-12 * scale)
        np.testing.assert_allclose(F.fft_coefficient_abs(x), np.abs(spectrum), atol=1e-12 * scale)


def test_mean_comparisons_agree_with_numpy_bit_for_bit():
    # Values at the mean count as above it; the kernel's mean must round as numpy's does.
    rng = np.random.default_rng(7)
    for n in (3, 8, 9, 127, 128, 129, 300, 1001):
        x = np.round(rng.normal(size=n), 1)
        for _ in range(4):
            x[::3] = np.mean(x)  # many values at (or next to) numpy's mean
        assert F.longest_strike_above_mean(x) == ref_longest_strike(x)
        r = 1.0 / np.std(x) * abs(x[1] - np.mean(x))  # one deviation sits exactly at r sigma
        want = np.count_nonzero(np.abs(x - np.mean(x)) > r * np.std(x)) / n
        assert F.ratio_beyond_r_sigma(x, r) == want


# ----------------------------------------------------------------------------------------------
# Empty and all-NaN series, result types.

EMPTY_RESULTS = {
    "median_abs_dev": NAN,
    "small_kurtosis": NAN,
    "rate_of_cumulative_sum": NAN,
    "amplitude": NAN,
    "autocor_length": 0,
    "fft_coefficient_abs": NAN,
    "fft_coefficient_real": NAN,
    "past_value": NAN,
    "delta_diff": NAN,
    "corr_coefficient": NAN,
    "ratio_unique_value_number_to_time_series_length": 0,
    "sum_of_reoccurring_data_points": 0,
    "sum_of_reoccurring_values": 0,
    "percentage_of_reoccurring_values_to_all_values": 0,
    "percentage_of_reoccurring_datapoints_to_all_datapoints": 0,
    "first_location_of_minimum": NAN,
    "first_location_of_maximum": NAN,
    "last_location_of_minimum": NAN,
    "last_location_of_maximum": NAN,
    "longest_strike_above_mean": 0,
    "ratio_beyond_r_sigma": NAN,
}


@pytest.mark.parametrize("name,want", sorted(EMPTY_RESULTS.items()))
def test_empty_and_all_nan_series(name, want):
    fn = getattr(F, name)
    inputs = [np.array([]), arr(NAN, NAN)]
    if name == "ratio_unique_value_number_to_time_series_length":
        inputs = inputs[:1]  # NaN entries are kept here: [NaN, NaN] is one value of two
        assert fn(arr(NAN, NAN)) == 0.5
    for x in inputs:
        got = fn(x)
        if isinstance(want, int):
            assert type(got) is int and got == want
        else:
            assert isinstance(got, float) and math.isnan(got)


def test_result_types_follow_the_values():
    ints = np.array([1, 1, 2, 3, 3, 3])
    assert isinstance(F.sum_of_reoccurring_data_points(ints), np.integer)
    assert F.sum_of_reoccurring_data_points(ints) == 11
    assert isinstance(F.sum_of_reoccurring_values(ints), np.integer)
    assert isinstance(F.sum_of_reoccurring_values(ints.astype(float)), np.floating)
    assert F.sum_of_reoccurring_data_points(np.array([True, True, False])) == 2
    big = 2**60 + 1  # distinct from its neighbour only as an integer
    assert F.sum_of_reoccurring_values(np.array([big, big, big - 1])) == big
    assert F.ratio_unique_value_number_to_time_series_length(np.array([big, big - 1])) == 1.0
    assert F.past_value(np.array([5, 7, 9])).dtype == np.int64
    assert F.delta_diff(np.array([5, 7, 9], dtype=np.int32)) == 4
    assert type(F.autocor_length(arr(1, 2, 3))) is int
    assert type(F.longest_strike_above_mean(arr(1, 2, 3))) is int
    assert isinstance(F.ratio_beyond_r_sigma(arr(1, 2, 3)), np.float64)
    # Object arrays become float64; None is NaN.
    assert F.amplitude(np.array([1, None, "3"], dtype=object)) == 1.0


# ----------------------------------------------------------------------------------------------
# Faults of degenerate windows.


@pytest.mark.parametrize("x", [arr(1), arr(1, 2), arr(1, 2, 3), arr(7, NAN, 8, 9)])
def test_small_kurtosis_of_fewer_than_four_values_is_nan(x):
    # Undefined rather than a ZeroDivisionError that would stop a whole window transform.
    assert math.isnan(F.small_kurtosis(x))


@pytest.mark.parametrize("value", [0.1, 1 / 3, 0.7, 1e-300, -2.675, 123456.789])
@pytest.mark.parametrize("n", [2, 3, 7, 100, 1001])
def test_longest_strike_above_mean_of_a_constant_window_is_its_length(value, n):
    # The rounded mean of equal values may lie above them; every value equals the true mean.
    assert F.longest_strike_above_mean(np.full(n, value)) == n


@pytest.mark.parametrize(
    "name,want", [("sum_of_reoccurring_data_points", 2.0), ("sum_of_reoccurring_values", 1.0)]
)
def test_reoccurring_sums_ignore_a_lone_infinite_value(name, want):
    # A value that occurs once takes no part in the sum, infinite or not (0 * inf is NaN).
    fn = getattr(F, name)
    assert fn(arr(np.inf, 1, 1)) == want
    assert fn(arr(-np.inf, 1, 1, 5)) == want
    assert fn(arr(np.inf, np.inf, 1)) == np.inf
    assert math.isnan(fn(arr(NAN, 1, 1), ignore_nan=False))


@pytest.mark.parametrize("name", sorted(EMPTY_RESULTS))
def test_degenerate_arithmetic_warns_nothing(name):
    # inf - inf, overflow and the like give NaN or inf as the value, silently.
    fn = getattr(F, name)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for x in (arr(np.inf, 1, np.inf), arr(-np.inf, np.inf), arr(1e308, 1e308, -1e308)):
            for ignore_nan in (True, False):
                try:
                    fn(x, ignore_nan=ignore_nan)
                except ValueError:  # the strike of a mean no value reaches
                    assert name == "longest_strike_above_mean"


def test_table_kernels_match_the_functions():
    # The C++ name table's entries at default parameters, on windows without NaN. Constant
    # windows whose numpy mean is exact (2.5 x 5) or not (0.1 x 6) take linregress's two
    # zero-spread outcomes (NaN, 0.0). Values are compared relative to the largest value of the
    # result, so that spectrum bins of rounding size compare at the spectrum's scale.
    from quilta_ts_libs._native import features as native

    rng = np.random.default_rng(3)
    windows = [arr(2), arr(-3), arr(1, 5), arr(4, 4), arr(3, 1, 2), np.arange(4.0),
               np.full(5, 2.5), np.full(6, 0.1), np.full(100, 0.1),
               rng.integers(0, 3, 30).astype(float), np.arange(100.0) * 0.3 - 7,
               rng.normal(size=100).cumsum(), rng.normal(size=257)]
    for name in NAMES:
        for x in windows:
            want = np.atleast_1d(np.asarray(getattr(F, name)(x), dtype=float))
            scale = np.nanmax(np.abs(want), initial=0.0)
            np.testing.assert_allclose(native.dist_table_eval(name, x), want, rtol=1e-12,
                                       atol=1e-14 + 1e-12 * scale, equal_nan=True,
                                       err_msg=f"{name} on {len(x)} values")


def test_help_text_summary_lines():
    summaries = {
        "ratio_beyond_r_sigma": "Computes ratio of values that are more than r*std(x)     "
        "(so r sigma) away from the mean of x.",
        "past_value": "Computes the head, i.e., oldest value in the window",
        "amplitude": "Computes half the difference between the maximum and the minimum "
        "magnitude.",
        "autocor_length": "Computes auto correlation length.",
    }
    # a leading line break, then the summary indented by four blanks
    for name, summary in summaries.items():
        assert getattr(F, name).__doc__.split("\n")[:2] == ["", "    " + summary]
    assert F._tmp_acf.__doc__.split("\n")[:2] == ["", "    Internal method as a helper method"]


def test_longest_strike_above_mean_with_kept_nan_raises():
    with pytest.raises(ValueError):
        F.longest_strike_above_mean(arr(1, NAN, 3), ignore_nan=False)


def test_tmp_acf_rejects_lags_outside_the_series():
    with pytest.raises(ValueError, match="outside"):
        F.autocor_length(arr(1, 2, 3), lags=4)
    with pytest.raises(ValueError, match="outside"):
        F._tmp_acf(arr(1, 2, 3), -1)
    with pytest.raises(TypeError):
        F.autocor_length(arr(1, 2, 3), lags=1.5)


# ----------------------------------------------------------------------------------------------
# Input convention and module binding.

NAMES = sorted(EMPTY_RESULTS)


@pytest.mark.parametrize("name", NAMES)
def test_input_convention(name):
    fn = getattr(F, name)
    with pytest.raises(ValueError, match="input is not numpy array"):
        fn([1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match="input is not single dimensional array"):
        fn(np.ones((3, 1)))
    with pytest.raises(ValueError, match="input is not single dimensional array"):
        fn(pd.DataFrame({"a": [1.0, 2.0]}))
    x = arr(3, 1, 4, 1, 5)
    before = x.copy()
    fn(x)
    np.testing.assert_array_equal(x, before)


def test_functions_module_binds_these_features_without_touching_warning_filters():
    from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import _series_stats

    for name in [*NAMES, "_tmp_acf"]:
        assert getattr(F, name) is getattr(_series_stats, name)
    order = [n for n in vars(F) if n in set(F._FUNCTION_ORDER)]
    assert order == [n for n in F._FUNCTION_ORDER if n in order]
    assert F.LEPS == 1e-20 and F.THRESHOLD_TO_USE_FFT == 1250
    assert "Additional functions for feature extraction." in F.__doc__
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        F.corr_coefficient(arr(2, 2, 2))
        warnings.warn("still shown", UserWarning)
    assert [str(w.message) for w in caught] == ["still shown"]


def test_missing_optional_packages_are_logged_and_their_names_left_unbound():
    script = """
import sys, logging, importlib.abc
class Block(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name.split('.')[0] in ('statsmodels', 'pywt'):
            raise ImportError(name)
sys.meta_path.insert(0, Block())
records = []
class Keep(logging.Handler):
    def emit(self, record):
        records.append((record.name, record.levelname, record.getMessage()))
logging.getLogger().addHandler(Keep())
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions as F
print(records)
print([hasattr(F, n) for n in ('stattools', 'acf', 'adfuller', 'pacf', 'MissingDataError', 'wavedec')])
"""
    import quilta_ts_libs

    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(quilta_ts_libs.__file__))
    out = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True, env=env
    ).stdout.splitlines()
    name = "quilta_ts_libs.deps.vorn.feature_engineering.timeseries.functions"
    assert eval(out[0]) == [
        (name, "ERROR", "ImportError in function : statsmodels is not installed "),
        (name, "ERROR", "ImportError in function : PyWavelets is not installed "),
    ]
    assert eval(out[1]) == [False] * 6
