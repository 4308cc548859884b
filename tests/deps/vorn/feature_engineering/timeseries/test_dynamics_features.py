import math
import re
import warnings
from collections import Counter

import numpy as np
import pandas as pd
import pytest
import pywt
import scipy.signal
import scipy.stats
from statsmodels.tsa.stattools import adfuller as sm_adfuller

from quilta_ts_libs import _native
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions as F

nan = np.nan
a = np.array


def same(got, want, rel=1e-10, abs_=1e-12):
    """Equal as numbers (NaN equals NaN), elementwise for arrays and lists."""
    g = np.asarray(got, dtype=float)
    w = np.asarray(want, dtype=float)
    assert g.shape == w.shape, (got, want)
    np.testing.assert_allclose(g, w, rtol=rel, atol=abs_, equal_nan=True)


def rng_series(seed, n, kind="normal"):
    rng = np.random.default_rng(seed)
    if kind == "ints":
        return rng.integers(-3, 4, size=n).astype(float)
    if kind == "walk":
        return np.cumsum(rng.normal(size=n))
    return rng.normal(size=n)


# ---------------------------------------------------------------------------------------------
# Worked values


WORKED = [
    # autocorrelation family
    ("auto_correlation", (a([1.0, 2, 3, 4]),), {}, -0.6),
    ("auto_correlation", (a([1.0, 2, 3, 4]), 1), {}, 1 / 3),
    ("auto_correlation", (a([1.0, 2, 3, 4]), 3), {}, -1.8),
    ("auto_correlation", (a([1.0, 2, 3, 4]), 0), {}, 1.0),
    ("auto_correlation", (a([1.0, 2, 3, 4]), 4), {}, nan),
    ("auto_correlation", (a([1.0, 2, 3, 4]), 5), {}, nan),
    ("auto_correlation", (a([1.0, nan, 3]),), {}, -1.0),
    ("auto_correlation", (a([7.0]),), {}, nan),
    ("auto_covariance", (a([1.0, 2, 3, 4]),), {}, [5 / 4, 5 / 16, -3 / 8, -9 / 16]),
    ("auto_covariance", (a([3.0]),), {}, [0.0]),
    ("partial_auto_correlation", (a([1.0, 2, 3, 4]), 1), {}, 1 / 3),
    ("partial_auto_correlation", (a([2.0]),), {}, nan),
    ("partial_auto_correlation", (a([2.0]), 5), {}, nan),
    ("partial_auto_correlation", (a([1.0, 2, 3]), 3), {}, nan),
    ("agg_auto_correlation_var", (a([2.0, 4, 1, 3]),), {}, 0.525**2),
    ("agg_auto_correlation_median", (a([2.0, 4, 1, 3]),), {}, -0.225),
    ("agg_auto_correlation_mean", (a([2.0, 4, 1, 3]),), {}, -0.225),
    ("agg_auto_correlation_std", (a([2.0, 4, 1, 3]),), {}, 0.525),
    ("agg_auto_correlation_median", (np.arange(1.0, 7),), {}, 2 / 35),
    ("agg_auto_correlation_mean", (np.arange(1.0, 7),), {}, 2 / 21),
    ("agg_auto_correlation_mean", (a([5.0, 5, 5, 5]),), {}, 0.0),
    ("agg_auto_correlation_mean", (a([5.0]),), {}, nan),
    ("agg_auto_correlation_mean", (a([5.0]), 3), {}, 0.0),
    ("agg_auto_correlation_mean", (a([2.0, 4, 1, 3]), 0), {}, nan),
    # lag products
    ("c3", (np.arange(1.0, 6),), {}, 15.0),
    ("time_reversal_asymmetry_statistic", (np.arange(1.0, 6),), {}, 72.0),
    ("c3", (np.arange(1.0, 6), 1), {}, 30.0),
    ("time_reversal_asymmetry_statistic", (np.arange(1.0, 6), 1), {}, 116 / 3),
    ("c3", (np.arange(1.0, 6), 0), {}, 45.0),
    ("time_reversal_asymmetry_statistic", (np.arange(1.0, 6), 0), {}, 0.0),
    ("c3", (np.arange(1.0, 6), -1), {}, 24.0),
    ("time_reversal_asymmetry_statistic", (np.arange(1.0, 6), -1), {}, -4.0),
    ("c3", (a([2.0]),), {}, 8.0),
    ("cid_ce", (a([1.0, 2, 4]),), {}, math.sqrt(5)),
    ("cid_ce", (a([1.0, 2, 4]), True), {}, 1.7928429140015905),
    ("cid_ce", (a([3.0, 3, 3]), True), {}, 0.0),
    ("cid_ce", (a([3.0]),), {}, 0.0),
    ("cid_ce", (a([1.0, nan, 3]),), {"ignore_nan": False}, nan),
    ("ar_coefficient", ("not even a series",), {}, 1.0),
    # energy and symmetry
    ("symmetry_looking", (a([1.0, 2, 3]),), {}, 1),
    ("symmetry_looking", (a([1.0, 2, 3, 4, 100]),), {}, 1),
    ("symmetry_looking", (a([1.0, 2, 10]), 0.1), {}, 0),
    ("symmetry_looking", (a([4.0, 4]),), {}, 0),
    ("energy_ratio_by_chunks", (np.arange(1.0, 11),), {}, 4 / 385),
    ("energy_ratio_by_chunks", (np.arange(1.0, 11), 5, 0), {}, 5 / 385),
    ("energy_ratio_by_chunks", (a([1.0, 2]), 4, 3), {}, 0.0),
    ("energy_ratio_by_chunks", (a([3.0, 4]), 2, -1), {}, 0.64),
    ("energy_ratio_by_chunks", (a([0.0, 0]),), {}, nan),
    ("energy_ratio_by_chunks", (a([1.0, 2]), 2, 2), {}, nan),
    ("energy_ratio_by_chunks", (a([1.0, 2]), 0, -1), {}, nan),
    ("index_mass_quantile", (a([1.0, 1, 1, 1]),), {}, 0.5),
    ("index_mass_quantile", (a([0.0, 0, 5]),), {}, 1.0),
    ("index_mass_quantile", (a([-3.0, 1]),), {}, 0.5),
    ("index_mass_quantile", (a([1.0, 1, 1, 1]), 1.5), {}, 0.25),
    ("index_mass_quantile", (a([1.0, 0, 0]), 1), {}, 1 / 3),
    ("index_mass_quantile", (a([0.0, 0]),), {}, nan),
    # Langevin drift on a halving series (bins {2,4}, {8,16}, {32,64}, {128,256})
    ("friedrich_coefficients", (2.0 ** np.arange(8, -1, -1),), {}, -0.5),
    ("friedrich_coefficients", (a([3.0, 3, 3, 3]),), {}, nan),
    ("friedrich_coefficients", (np.arange(5.0), 2, 4, -1), {}, nan),
    ("friedrich_coefficients", (np.arange(5.0), 2, 4, 3), {}, nan),
    ("max_langevin_fixed_point", (2.0 ** np.arange(8, -1, -1),), {"m": 1}, 0.0),
    ("max_langevin_fixed_point", (a([3.0, 3, 3, 3]),), {}, nan),
    # approximate entropy: self-matches counted, r absolute
    ("approximate_entropy", (a([1.0, 2, 1, 2, 1]),), {}, 0.020135513550688877),
    ("approximate_entropy", (a([2.0, 4, 2, 4, 2]), 1, 0.4), {}, 0.020135513550688877),
    ("approximate_entropy", (a([0.0, 1]), 1, 1.0), {}, 0.0),
    ("approximate_entropy", (a([0.0, 1]), 1, 0.999), {}, math.log(2)),
    ("approximate_entropy", (a([5.0, 5, 5, 5]),), {}, 0.0),
    ("approximate_entropy", (a([1.0, 2, 3]), 1, -1.0), {}, nan),
    # spectral entropies
    # the mean-removed zero-frequency bin is empty and adds nothing: shares 0, 0.8, 0.2
    (
        "fft_spectral_entropy",
        (a([1.0, 2, 3, 4]),),
        {},
        -(0.8 * math.log2(0.8) + 0.2 * math.log2(0.2)),
    ),
    ("fft_spectral_entropy", (a([3.0, 3, 3]),), {}, nan),
    ("welch_spectral_entropy", (a([3.0]),), {}, nan),
    # permutation and singular-value entropies
    ("perm_entropy", (a([4.0, 7, 9, 10, 6, 11, 3]),), {}, 1.5219280948873621),
    (
        "perm_entropy",
        (a([4.0, 7, 9, 10, 6, 11, 3]),),
        {"normalize": True},
        1.5219280948873621 / math.log2(6),
    ),
    ("perm_entropy", (a([1.0, 1, 2, 3]),), {}, 0.0),
    ("perm_entropy", (a([5.0, 4, 3, 2, 1]),), {}, 0.0),
    ("svd_entropy", (a([1.0, 0, -1]),), {"order": 2}, 1.0),
    ("svd_entropy", (a([1.0, 0, -1]),), {"order": 2, "normalize": True}, 1.0),
    ("svd_entropy", (a([0.0, 0, 0, 0]),), {}, nan),
    ("svd_entropy", (a([1.0, 5, 2]),), {}, 0.0),
    # fractal dimensions
    (
        "petrosian_fd",
        (a([0.0, 1, 0, 1]),),
        {},
        math.log10(4) / (math.log10(4) + math.log10(4 / 4.4)),
    ),
    ("petrosian_fd", (a([2.0]),), {}, nan),
    ("petrosian_fd", (a([2.0, 5, 1]),), {}, 1.0),
    ("petrosian_fd", (a([2.0, 2, 2, 2, 2]),), {}, 1.0),
    ("katz_fd", (a([0.0, 3, 1, 2]),), {}, math.log10(3) / math.log10(1.5)),
    ("katz_fd", (a([0.0, 1, 3, 6]),), {}, 1.0),
    ("katz_fd", (a([0.0, 1]),), {}, nan),
    ("katz_fd", (a([4.0, 4, 4]),), {}, nan),
    ("katz_fd", (a([0.0, nan, 2]),), {"ignore_nan": False}, nan),
    # spectrum moments
    ("fft_aggregated_centroid", (a([1.0, 0, 0, 0, 0, 0]),), {}, 1.5),
    ("fft_aggregated_variance", (a([1.0, 0, 0, 0, 0, 0]),), {}, 1.25),
    ("fft_aggregated_skew", (a([1.0, 0, 0, 0, 0, 0]),), {}, 0.0),
    ("fft_aggregated_kurtosis", (a([1.0, 0, 0, 0, 0, 0]),), {}, 1.64),
    ("fft_aggregated_centroid", (a([2.0, 2, 2, 2]),), {}, 0.0),
    ("fft_aggregated_skew", (a([2.0, 2, 2, 2]),), {}, nan),
    ("fft_aggregated_variance", (a([0.0, 0, 0]),), {}, nan),
    ("fft_aggregated_centroid", (a([1.0, nan, 0]),), {"ignore_nan": False}, nan),
    # simple values
    ("z_score", (a([1.0, 2, 3]),), {}, [-1.224744871391589, 0.0, 1.224744871391589]),
    ("z_score", (a([0.1, 0.1, 0.1]),), {}, [nan, nan, nan]),
    ("geometric_mean", (a([1.0, 4]),), {}, 2.0),
    ("geometric_mean", (a([0.0, 5]),), {}, 0.0),
    ("geometric_mean", (a([-1.0, 4]),), {}, nan),
    ("discrete_cosine", (a([1.0]),), {}, [2.0]),
    ("discrete_cosine", (a([1.0, 1]),), {}, [4.0, 0.0]),
    ("mode_abs_change", (a([1, 3, 1, 2]),), {}, [2]),
    ("mode_abs_change", (a([0.0, 1, 3]),), {}, [1.0]),
    ("sum_log_values", (a([1.0, math.e]),), {}, 1.0),
    ("sum_log_values", (a([0.0, 1]),), {}, 0.0),
    ("sum_log_values", (a([-1.0, 2]),), {}, nan),
    ("sum_log_values", (a([1.0, nan]),), {"ignore_nan": False}, nan),
    ("normalised_count_below_mean", (a([1.0, 2, 3, 10]),), {}, 0.75),
    ("normalised_count_above_mean", (a([1.0, 2, 3, 10]),), {}, 0.25),
    ("normalised_count_above_mean", (a([1.0, 1, 1, 1]),), {}, 0.0),
    ("normalised_count_below_mean", (a([1.0, nan, 3]),), {"ignore_nan": False}, 0.0),
    ("count_nan", (a([1.0, nan, nan]),), {}, 2),
    ("count_nan", (a([]),), {}, 0),
    ("count_nan", (pd.Series([1.0, None, 3.0]),), {}, 1),
    # checks
    ("has_duplicate", (a([1.0, 2, 3]),), {}, 0),
    ("has_duplicate", (a([1.0, 2, 1]),), {}, 1),
    ("has_duplicate_min", (a([1.0, 1, 2]),), {}, 1),
    ("has_duplicate_min", (a([1.0, 2, 2]),), {}, 0),
    ("has_duplicate_max", (a([1.0, 2, 2]),), {}, 1),
    ("has_duplicate_max", (a([1.0, 1, 2]),), {}, 0),
    ("has_duplicate_min", (a([1.0, 1, nan]),), {"ignore_nan": False}, 0),
    ("has_duplicate", (a([1.0, nan, nan]),), {"ignore_nan": False}, 1),
    ("variance_larger_than_standard_deviation", (a([0.0, 2]),), {}, 0),
    ("variance_larger_than_standard_deviation", (a([0.0, 4]),), {}, 1),
    ("variance_larger_than_standard_deviation", (a([0.0, 1]),), {}, 0),
    ("mle_uniform", (a([1.0, 3, 2]),), {}, [1.0, 2.0]),
    # Haar band statistics
    ("band_statistics", (a([3.0]),), {}, [0, 0, 0, 3, 3, 3, 3, 3, 3, 0, 0, 3]),
    ("band_statistics", (a([-2.0]),), {}, [0, 0, 0, -2, -2, -2, -2, -2, -2, 0, 0, 2]),
    # symbolic aggregation
    ("get_symbolicaggregation", (np.arange(1.0, 11),), {}, [0, 0, 1, 1, 2, 2, 3, 3, 4, 4]),
    ("get_symbolicaggregation", (a([7.0, 7, 7]),), {}, [0, 0, 0]),
    (
        "get_symbolicaggregation",
        (np.arange(1.0, 11).reshape(-1, 1),),
        {},
        [0, 0, 1, 1, 2, 2, 3, 3, 4, 4],
    ),
]


@pytest.mark.parametrize("name,args,kwargs,want", WORKED, ids=[w[0] for w in WORKED])
def test_worked_values(name, args, kwargs, want):
    same(getattr(F, name)(*args, **kwargs), want)


def test_result_types():
    """Counts and checks are plain ints; the early exits of the lag products are the int 0."""
    x = a([1.0, 2.0, 2.0])
    for name in (
        "symmetry_looking",
        "has_duplicate",
        "has_duplicate_min",
        "has_duplicate_max",
        "variance_larger_than_standard_deviation",
        "count_nan",
    ):
        assert type(getattr(F, name)(x)) is int
    assert type(F.c3(a([1.0, 2.0]))) is int and F.c3(a([1.0, 2.0])) == 0
    assert type(F.time_reversal_asymmetry_statistic(np.arange(5.0), 3)) is int
    assert type(F.sum_log_values(a([0.0, 0.0]))) is int
    assert type(F.augmented_dickey_fuller_used_lag(rng_series(1, 60))) is int
    assert (
        F.get_Haar_Wavelet(a([1.0, 2.0, 3.0, 4.0]))[1] == 0
        and type(F.get_Haar_Wavelet(x)[1]) is int
    )


EMPTY_VALUE = {
    "symmetry_looking": 0,
    "time_reversal_asymmetry_statistic": 0,
    "c3": 0,
    "sum_log_values": 0,
    "has_duplicate": 0,
    "has_duplicate_min": 0,
    "has_duplicate_max": 0,
    "variance_larger_than_standard_deviation": 0,
}
SERIES_FEATURES = [
    "auto_correlation",
    "auto_covariance",
    "partial_auto_correlation",
    "agg_auto_correlation_var",
    "agg_auto_correlation_median",
    "agg_auto_correlation_mean",
    "agg_auto_correlation_std",
    "time_reversal_asymmetry_statistic",
    "c3",
    "cid_ce",
    "symmetry_looking",
    "energy_ratio_by_chunks",
    "index_mass_quantile",
    "augmented_dickey_fuller_teststat",
    "augmented_dickey_fuller_p_value",
    "augmented_dickey_fuller_used_lag",
    "friedrich_coefficients",
    "max_langevin_fixed_point",
    "approximate_entropy",
    "fft_spectral_entropy",
    "welch_spectral_entropy",
    "perm_entropy",
    "svd_entropy",
    "petrosian_fd",
    "katz_fd",
    "fft_aggregated_centroid",
    "fft_aggregated_variance",
    "fft_aggregated_skew",
    "fft_aggregated_kurtosis",
    "discrete_cosine",
    "normalised_count_above_mean",
    "normalised_count_below_mean",
    "sum_log_values",
    "mode_abs_change",
    "geometric_mean",
    "z_score",
    "mle_uniform",
    "variance_larger_than_standard_deviation",
    "has_duplicate_max",
    "has_duplicate_min",
    "has_duplicate",
    "band_statistics",
    "get_Haar_Wavelet",
    "get_symbolicaggregation",
]


@pytest.mark.parametrize("name", SERIES_FEATURES)
def test_empty_and_all_nan_series_give_the_empty_value(name):
    want = EMPTY_VALUE.get(name)
    for x in (a([]), a([nan, nan])):
        got = getattr(F, name)(x)
        if want is None:
            assert isinstance(got, float) and math.isnan(got)
        else:
            assert type(got) is int and got == want


@pytest.mark.parametrize(
    "name", [n for n in SERIES_FEATURES if n not in ("get_Haar_Wavelet", "get_symbolicaggregation")]
)
def test_inputs_that_are_not_one_series_are_rejected(name):
    with pytest.raises(ValueError, match="input is not numpy array"):
        getattr(F, name)([1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match="input is not single dimensional array"):
        getattr(F, name)(pd.DataFrame({"a": [1.0, 2.0, 3.0]}))


def test_pandas_series_and_keyword_arguments_are_accepted():
    s = pd.Series(rng_series(3, 40), index=pd.date_range("2020-01-01", periods=40))
    assert F.c3(s, lag=2) == F.c3(x=s.to_numpy(), lag=2, ignore_nan=True)
    assert F.friedrich_coefficients(s, 3, 5) == F.friedrich_coefficients(s.to_numpy(), m=3, r=5)
    assert F.max_langevin_fixed_point(s, 3, 5) == F.max_langevin_fixed_point(s.to_numpy(), r=3, m=5)


# ---------------------------------------------------------------------------------------------
# Independent references on random inputs


SEEDS = [(0, 7), (1, 40), (2, 101), (3, 64, "ints"), (4, 150, "walk")]


def ids_of(params):
    return [f"seed{p[0]}-n{p[1]}" + (f"-{p[2]}" if len(p) > 2 else "") for p in params]


def ref_auto_correlation(x, lag):
    d = x - x.mean()
    n = x.size
    return np.sum(d[: n - lag] * d[lag:]) / ((n - lag) * np.var(x))


def ref_acf(x, nlags):
    d = x - x.mean()
    full = np.correlate(d, d, mode="full")[x.size - 1 :] / x.size
    return (full / full[0])[: nlags + 1]


@pytest.mark.parametrize("params", SEEDS, ids=ids_of(SEEDS))
def test_autocorrelation_family_against_numpy(params):
    x = rng_series(*params)
    n = x.size
    for lag in range(0, n):
        same(F.auto_correlation(x, lag), ref_auto_correlation(x, lag), rel=1e-9)
    rho = ref_acf(x, n // 2)[1:]
    same(F.agg_auto_correlation_mean(x), rho.mean(), rel=1e-9)
    same(F.agg_auto_correlation_median(x), np.median(rho), rel=1e-9)
    same(F.agg_auto_correlation_std(x), rho.std(), rel=1e-9)
    same(F.agg_auto_correlation_var(x, 3), rho[:3].var(), rel=1e-9)
    d = x - x.mean()
    same(F.auto_covariance(x), np.correlate(d, d, mode="full")[n - 1 :] / n, rel=1e-9, abs_=1e-12)


def test_long_series_take_the_fourier_path_with_the_same_values():
    x = rng_series(9, 1251, "walk")
    rho = ref_acf(x, 625)[1:]
    same(F.agg_auto_correlation_mean(x), rho.mean(), rel=1e-8)
    same(F.agg_auto_correlation_mean(x[:1250]), ref_acf(x[:1250], 625)[1:].mean(), rel=1e-8)


def test_constant_series_has_zero_aggregated_autocorrelation_even_when_its_variance_rounds():
    x = np.full(37, 0.1)
    assert np.var(x) != 0  # the rounding residue that an exact zero test would miss
    for name in (
        "agg_auto_correlation_mean",
        "agg_auto_correlation_median",
        "agg_auto_correlation_var",
    ):
        assert getattr(F, name)(x) == 0.0
    assert math.isnan(F.auto_correlation(x))


@pytest.mark.parametrize("params", SEEDS, ids=ids_of(SEEDS))
def test_lag_products_and_complexity_against_numpy(params):
    x = rng_series(*params)
    n = x.size
    for lag in range(-3, (n + 1) // 2):
        one, two = np.roll(x, -lag), np.roll(x, -2 * lag)
        count = n - 2 * lag if lag >= 0 else n
        same(F.c3(x, lag), np.mean((two * one * x)[:count]), rel=1e-9)
        same(
            F.time_reversal_asymmetry_statistic(x, lag),
            np.mean((two * two * one - one * x * x)[:count]),
            rel=1e-9,
            abs_=1e-10,
        )
    same(F.cid_ce(x), np.sqrt(np.sum(np.diff(x) ** 2)), rel=1e-12)
    z = (x - x.mean()) / x.std()
    same(F.cid_ce(x, True), np.sqrt(np.sum(np.diff(z) ** 2)), rel=1e-9)
    for k in range(-n, 0):
        assert np.array_equal(F._roll(x, k), np.roll(x, k))
    assert np.array_equal(F._roll(x, n + 2), np.roll(x, 2))


@pytest.mark.parametrize("params", SEEDS, ids=ids_of(SEEDS))
def test_energy_and_mass_against_numpy(params):
    x = rng_series(*params)
    for segments, focus in [(10, 1), (3, 0), (3, -1), (x.size + 3, x.size + 1), (1, 0)]:
        chunk = np.array_split(x, segments)[focus]
        same(
            F.energy_ratio_by_chunks(x, segments, focus), np.sum(chunk**2) / np.sum(x**2), rel=1e-12
        )
    for q in (0.0, 0.1, 0.5, 0.9, 1.0):
        mass = np.cumsum(np.abs(x)) / np.cumsum(np.abs(x))[-1]
        assert F.index_mass_quantile(x, q) == (np.argmax(mass >= q) + 1) / x.size
    want = int(abs(x.mean() - np.median(x)) < 0.5 * (x.max() - x.min()))
    assert F.symmetry_looking(x) == want
    with pytest.raises(IndexError):
        F.energy_ratio_by_chunks(x, 3, -4)


def ref_friedrich(x, m, r):
    df = pd.DataFrame({"signal": x[:-1], "delta": np.diff(x)})
    try:
        df["quantiles"] = pd.qcut(df.signal, r)
    except ValueError:
        return np.full(m + 1, nan)
    group = df.groupby("quantiles", observed=False)
    table = pd.DataFrame({"x_mean": group.signal.mean(), "y_mean": group.delta.mean()}).dropna()
    return np.polyfit(table.x_mean, table.y_mean, deg=m)


def ref_fixed_point(c):
    try:
        return np.max(np.real(np.roots(c)))
    except (np.linalg.LinAlgError, ValueError):
        return nan


LANGEVIN = SEEDS + [(5, 30, "ints"), (6, 12)]


@pytest.mark.parametrize("params", LANGEVIN, ids=ids_of(LANGEVIN))
def test_langevin_drift_against_pandas_and_numpy(params):
    x = rng_series(*params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for m, r in [(2, 4), (1, 3), (3, 5), (4, 2), (2, 1)]:
            want = ref_friedrich(x, m, r)
            got = F._estimate_friedrich_coefficients(x, m, r)
            same(got, want, rel=1e-7, abs_=1e-9)
            for coeff in range(m + 1):
                same(F.friedrich_coefficients(x, m, r, coeff), want[coeff], rel=1e-7, abs_=1e-9)
            same(F.max_langevin_fixed_point(x, r, m), ref_fixed_point(want), rel=1e-6, abs_=1e-8)


def test_langevin_keeps_nan_out_of_bins_and_means():
    x = rng_series(7, 40)
    x[[3, 17, 18]] = nan
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        same(F.friedrich_coefficients(x, ignore_nan=False), ref_friedrich(x, 2, 4)[1], rel=1e-7)


def test_langevin_order_must_be_positive():
    for func in (F.friedrich_coefficients, F.max_langevin_fixed_point):
        with pytest.raises(ValueError, match="found 0$"):
            func(np.arange(10.0), m=0)
    assert math.isnan(F.friedrich_coefficients(a([]), m=0))


def ref_approximate_entropy(x, m, r):
    """Direct transcription of the definition: every ordered pair, a running-maximum distance."""
    n = x.size

    def maxdist(u, v):
        d = [abs(p - q) for p, q in zip(u, v)]
        best = d[0]
        for e in d[1:]:
            if e > best:
                best = e
        return best

    def phi(k):
        templates = [x[i : i + k] for i in range(n - k + 1)]
        counts = [
            sum(1 for t in templates if maxdist(s, t) <= r) / (n - k + 1.0) for s in templates
        ]
        return (n - k + 1.0) ** -1 * np.sum(np.log(counts))

    return abs(phi(m + 1) - phi(m))


@pytest.mark.parametrize("params", SEEDS[:4], ids=ids_of(SEEDS[:4]))
def test_approximate_entropy_against_the_definition(params):
    x = rng_series(*params)
    with np.errstate(divide="ignore", invalid="ignore"):
        for m, r in [(1, 0.2), (2, 0.5), (3, 1.0), (1, 0.0)]:
            if x.size > m:
                same(F.approximate_entropy(x, m, r), ref_approximate_entropy(x, m, r), rel=1e-10)
        # NaN kept in the series: a template starting with NaN matches nothing
        y = x.copy()
        y[2] = nan
        for m in (1, 2):
            same(
                F.approximate_entropy(y, m, 0.7, ignore_nan=False),
                ref_approximate_entropy(y, m, 0.7),
            )


@pytest.mark.parametrize("params", SEEDS, ids=ids_of(SEEDS))
def test_spectral_entropies_against_scipy(params):
    x = rng_series(*params)

    def entropy_bits(p):
        p = p / p.sum()
        p = p[p > 0]
        return -np.sum(p * np.log2(p))

    _, pxx = scipy.signal.periodogram(x, 2.0)
    same(F.fft_spectral_entropy(x), entropy_bits(pxx), rel=1e-9)
    same(F.fft_spectral_entropy(x, normalize=True), entropy_bits(pxx) / np.log2(pxx.size), rel=1e-9)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for nperseg in (None, 4, 16):
            if nperseg is not None and nperseg > x.size:
                continue
            _, pxx = scipy.signal.welch(x, fs=1.0, nperseg=nperseg)
            same(F.welch_spectral_entropy(x, nperseg=nperseg), entropy_bits(pxx), rel=1e-9)


def ref_perm_entropy(x, order, delay, normalize):
    n = x.size - (order - 1) * delay
    windows = np.array([x[j : j + (order - 1) * delay + 1 : delay] for j in range(n)])
    # ties by position, the earlier first
    codes = np.argsort(windows, kind="stable") @ (order ** np.arange(order))
    _, counts = np.unique(codes, return_counts=True)
    p = counts / counts.sum()
    h = -np.sum(p * np.log2(p))
    return h / np.log2(math.factorial(order)) if normalize else h


@pytest.mark.parametrize("params", SEEDS, ids=ids_of(SEEDS))
def test_embedding_entropies_against_numpy(params):
    x = rng_series(*params)
    for order, delay in [(3, 1), (2, 1), (4, 2), (5, 1)]:
        if order * delay > x.size:
            continue
        for normalize in (False, True):
            same(
                F.perm_entropy(x, order, delay, normalize),
                ref_perm_entropy(x, order, delay, normalize),
                rel=1e-12,
            )
            w = np.linalg.svd(
                np.array(
                    [
                        x[j : j + (order - 1) * delay + 1 : delay]
                        for j in range(x.size - (order - 1) * delay)
                    ]
                ),
                compute_uv=False,
            )
            w = w / w.sum()
            h = -np.sum(w * np.log2(w))
            same(
                F.svd_entropy(x, order, delay, normalize),
                h / np.log2(order) if normalize else h,
                rel=1e-10,
            )


def test_perm_entropy_ranks_nan_last_and_ties_by_position():
    x = a([1.0, nan, 0.0, 2.0, 2.0, 1.0, nan, 3.0])
    same(F.perm_entropy(x, ignore_nan=False), ref_perm_entropy(x, 3, 1, False))


@pytest.mark.parametrize("params", SEEDS, ids=ids_of(SEEDS))
def test_fractal_dimensions_against_numpy(params):
    x = rng_series(*params)
    n = x.size
    d = np.diff(x)
    n_delta = np.sum(d[1:-1] * d[:-2] < 0)
    same(
        F.petrosian_fd(x),
        np.log10(n) / (np.log10(n) + np.log10(n / (n + 0.4 * n_delta))),
        rel=1e-12,
    )
    dists = np.abs(d)
    ll = dists.sum()
    ln = np.log10(ll / dists.mean())
    same(F.katz_fd(x), ln / (ln + np.log10(np.max(np.abs(x[1:] - x[0])) / ll)), rel=1e-10)


@pytest.mark.parametrize("params", SEEDS, ids=ids_of(SEEDS))
def test_spectrum_moments_against_numpy(params):
    x = rng_series(*params)
    y = np.abs(np.fft.rfft(x))
    k = np.arange(y.size)
    m1, m2, m3, m4 = (np.sum(y * k**p) / y.sum() for p in (1, 2, 3, 4))
    v = m2 - m1**2
    same(F.fft_aggregated_centroid(x), m1, rel=1e-12)
    same(F.fft_aggregated_variance(x), v, rel=1e-10)
    same(F.fft_aggregated_skew(x), (m3 - 3 * m1 * v - m1**3) / v**1.5, rel=1e-8, abs_=1e-9)
    same(
        F.fft_aggregated_kurtosis(x),
        (m4 - 4 * m1 * m3 + 6 * m2 * m1**2 - 3 * m1**4) / v**2,
        rel=1e-8,
    )
    same(F.fft_aggregated_kurtosis(-2 * x), F.fft_aggregated_kurtosis(x), rel=1e-9)
    with pytest.raises(KeyError, match="median"):
        F._fft_aggregated(x, "median")


@pytest.mark.parametrize("params", SEEDS, ids=ids_of(SEEDS))
def test_simple_values_against_numpy_and_scipy(params):
    x = rng_series(*params)
    same(F.z_score(x), (x - x.mean()) / x.std(), rel=1e-9)
    same(F.discrete_cosine(x), scipy.fft.dct(x, type=2), rel=1e-9, abs_=1e-9)
    with np.errstate(divide="ignore"):
        same(F.geometric_mean(np.abs(x)), np.exp(np.mean(np.log(np.abs(x)))), rel=1e-12)
    same(F.sum_log_values(np.abs(x)), np.sum(np.log(np.abs(x[x != 0]))), rel=1e-12)
    assert F.normalised_count_below_mean(x) == np.mean(x < x.mean())
    assert F.normalised_count_above_mean(x) == np.mean(x > x.mean())
    assert F.has_duplicate(x) == int(np.unique(x).size != x.size)
    assert F.has_duplicate_min(x) == int(np.sum(x == x.min()) >= 2)
    assert F.has_duplicate_max(x) == int(np.sum(x == x.max()) >= 2)
    assert F.variance_larger_than_standard_deviation(3 * x) == int(np.var(3 * x) > np.std(3 * x))
    same(F.mle_uniform(x), [x.min(), x.max() - x.min()])
    changes = np.abs(np.diff(x))
    values, counts = np.unique(changes, return_counts=True)
    same(F.mode_abs_change(x), [values[np.argmax(counts)]])


def ref_band_statistics(band):
    n = band.size
    counts = Counter(band.tolist())
    p = np.array([c / n for c in counts.values()])
    p = p / p.sum()
    entropy = -np.sum(p * np.log(p))
    mean = np.nanmean(band)
    return [
        entropy,
        int(np.count_nonzero(np.diff(band > 0))),
        int(np.count_nonzero(np.diff(band > mean))),
        *np.nanpercentile(band, [5, 25, 75, 95, 50]),
        mean,
        np.nanstd(band),
        np.nanvar(band),
        np.nanmean(np.sqrt(band**2)),
    ]


@pytest.mark.parametrize(
    "params",
    SEEDS + [(8, 1), (8, 2), (8, 8), (8, 33, "ints")],
    ids=ids_of(SEEDS + [(8, 1), (8, 2), (8, 8), (8, 33, "ints")]),
)
def test_band_statistics_against_pywavelets_and_numpy(params):
    x = rng_series(*params)
    bands = pywt.wavedec(x, "haar")
    want = [v for band in bands for v in ref_band_statistics(band)]
    got = F.get_Haar_Wavelet(x)
    assert len(got) == 12 * (int(np.floor(np.log2(x.size))) + 1)
    same(got, want, rel=1e-12, abs_=1e-12)
    same(F.band_statistics(x), want, rel=1e-12, abs_=1e-12)


def test_band_statistics_of_one_band_follow_the_nan_rules():
    band = a([1.0, nan, -1.0, nan, 3.0])
    got = F.calculate_band_statistics_for_band(band)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        same(got, ref_band_statistics(band))
    assert got[0] == pytest.approx(np.log(5))  # every NaN is a value of its own
    same(
        F.calculate_band_statistics_for_band(a([1.0, -1, 1, -1])),
        [np.log(2), 3, 3, -1, -1, 1, 1, 0, 0, 1, 1, 1],
    )
    assert F.calculate_band_statistics_for_band(a([-3.0, 4.0]))[11] == 3.5
    assert F.calculate_band_statistics_for_band(a([-1.0, 0.0]))[1] == 0
    with pytest.raises(TypeError):
        F.calculate_band_statistics_for_band([1.0, 2.0])


def test_identity_returns_an_independent_copy():
    x = np.arange(6.0).reshape(2, 3)
    y = F.identity(x)
    y[0, 0] = 99.0
    assert y.shape == (2, 3) and x[0, 0] == 0.0


def test_symbolic_aggregation_against_linear_percentiles():
    x = rng_series(11, 57)
    edges = np.percentile(x, np.linspace(0, 100, 6))
    want = np.searchsorted(edges[1:-1], x, side="right").astype(float)
    got = F.get_symbolicaggregation(x)
    same(got, want)
    symbols, fitted = F.get_symbolicaggregation(x, return_trained_bins=True)
    assert symbols == got and fitted.transform(x.reshape(-1, 1)).ravel().tolist() == got
    # edges 1, 1, 1, 1.2, 1.6, 2: the repeated ones are dropped, bin numbers still start at 0
    assert F.get_symbolicaggregation(a([1.0, 1.0, 2.0]), n_bins=5) == [0.0, 0.0, 2.0]
    grid = np.arange(12.0).reshape(4, 3)
    assert F.get_symbolicaggregation(grid) == F.get_symbolicaggregation(grid.ravel())
    with pytest.raises(Exception, match="Not Implemented Error"):
        F.get_symbolicaggregation(grid, ignore_nan=False)


# ---------------------------------------------------------------------------------------------
# Unit-root test


def test_adf_features_are_the_statsmodels_test_values():
    x = rng_series(12, 80, "walk")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stat, p, lag = sm_adfuller(x)[:3]
    assert F.augmented_dickey_fuller_teststat(x) == stat
    assert F.augmented_dickey_fuller_p_value(x) == p
    assert F.augmented_dickey_fuller_used_lag(x) == lag and 0 <= p <= 1


@pytest.mark.parametrize(
    "x,ignore_nan",
    [
        (a([1.0]), True),
        (a([1.0, 2.0, 3.0]), True),
        (np.ones(20), True),
        (np.r_[rng_series(1, 15), nan, rng_series(2, 15)], False),
    ],
    ids=["one-value", "too-short", "constant", "missing-data"],
)
def test_adf_documented_failures_give_nan(x, ignore_nan):
    for name in (
        "augmented_dickey_fuller_teststat",
        "augmented_dickey_fuller_p_value",
        "augmented_dickey_fuller_used_lag",
    ):
        assert math.isnan(getattr(F, name)(x, ignore_nan=ignore_nan))


def test_adf_other_failures_reach_the_caller(monkeypatch):
    def broken(x):
        raise RuntimeError("solver crashed")

    monkeypatch.setattr(F, "adfuller", broken)
    with pytest.raises(RuntimeError, match="solver crashed"):
        F.augmented_dickey_fuller_teststat(np.arange(30.0))
    assert math.isnan(F.augmented_dickey_fuller_teststat(a([])))


@pytest.mark.parametrize(
    "name,missing",
    [
        ("agg_auto_correlation_mean", "acf"),
        ("partial_auto_correlation", "pacf"),
        ("auto_covariance", "stattools"),
        ("augmented_dickey_fuller_p_value", "adfuller"),
        ("band_statistics", "wavedec"),
    ],
)
def test_a_library_missing_at_load_fails_only_the_calls_that_reach_it(monkeypatch, name, missing):
    monkeypatch.delattr(F, missing)
    with pytest.raises(NameError, match=f"'{missing}'"):
        getattr(F, name)(rng_series(2, 20))
    assert math.isnan(getattr(F, name)(a([nan])))


# ---------------------------------------------------------------------------------------------
# Faults fixed


@pytest.mark.parametrize("n,m", [(1, 1), (2, 2), (1, 2), (3, 3), (2, 3), (1, 4)])
def test_approximate_entropy_of_a_series_too_short_is_nan_not_an_error(n, m):
    assert math.isnan(F.approximate_entropy(np.arange(float(n)), m=m))


def test_approximate_entropy_rejects_template_length_below_one():
    with pytest.raises(ValueError):
        F.approximate_entropy(np.arange(5.0), m=0)


def test_katz_fd_of_one_value_is_nan_not_an_error():
    assert math.isnan(F.katz_fd(a([2.5])))
    assert math.isnan(F.katz_fd(a([nan, 2.5, nan])))


def test_welch_spectral_entropy_passes_fs_to_the_spectrum(monkeypatch):
    seen = {}
    real = F.welch

    def spy(x, **kwargs):
        seen.update(kwargs)
        return real(x, **kwargs)

    monkeypatch.setattr(F, "welch", spy)
    x = rng_series(13, 64)
    h = F.welch_spectral_entropy(x, fs=8.0, nperseg=16)
    assert seen == {"fs": 8.0, "nperseg": 16}
    # density scaling by 1/fs cancels in the normalised spectrum: the entropy does not depend on fs
    same(h, F.welch_spectral_entropy(x, fs=0.1, nperseg=16), rel=1e-12)
    same(F.fft_spectral_entropy(x, nperseg=3), F.fft_spectral_entropy(x), rel=0)


def test_spectral_entropy_does_not_hinge_on_rounding_of_the_empty_zero_frequency_bin():
    # After the mean is removed the zero-frequency density is rounding noise: exactly 0 for some
    # windows, 1e-33 for others. Both must give the same, finite entropy.
    rng = np.random.default_rng(14)
    values = [F.fft_spectral_entropy(rng.normal(size=100)) for _ in range(200)]
    assert not np.isnan(values).any()
    x = a([1.0, 2.0, 3.0, 4.0])
    _, pxx = scipy.signal.periodogram(x, 2.0)
    assert pxx[0] == 0.0 and not math.isnan(F.fft_spectral_entropy(x))
    assert math.isnan(F.fft_spectral_entropy(a([2.0, 2.0, 2.0])))  # no power at all


def test_band_statistics_keeps_nan_when_told_to():
    x = np.arange(1.0, 9.0)
    x[2] = nan
    kept = F.band_statistics(x, ignore_nan=False)
    dropped = F.band_statistics(x, ignore_nan=True)
    assert kept.size == 48 and dropped.size == 36
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = [v for band in pywt.wavedec(x, "haar") for v in ref_band_statistics(band)]
    same(kept, want)
    all_nan = F.band_statistics(a([nan, nan, nan, nan]), ignore_nan=False)
    same(all_nan[24:27], [math.log(2), 0, 0])  # the finest band: two NaN details
    assert np.isnan(all_nan[3:12]).all()


def interleaved_with_middle(n):
    """0, m, 0.1, m, 0.2, m, ... with m the middle value: many values sit on the mean."""
    x = 0.1 * np.arange(n)
    band = np.empty(2 * n)
    band[0::2], band[1::2] = x, x[n // 2]
    return band


@pytest.mark.parametrize(
    "x",
    [
        0.1 * np.arange(17),
        0.1 * np.arange(49),
        interleaved_with_middle(5),
        interleaved_with_middle(9),
        np.r_[interleaved_with_middle(25), nan],
    ],
    ids=["ramp17", "ramp49", "interleaved5", "interleaved9", "interleaved25-nan"],
)
def test_values_on_the_mean_fall_on_the_side_numpy_puts_them(x):
    """Means are numpy's pairwise sums, so a value equal to the mean in exact arithmetic is
    compared with the same rounded mean as in numpy."""
    clean = x[~np.isnan(x)]
    assert F.normalised_count_above_mean(x) == np.mean(clean > clean.mean())
    assert F.normalised_count_below_mean(x) == np.mean(clean < clean.mean())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stats = F.calculate_band_statistics_for_band(x)
        mean = np.nanmean(x)
        assert stats[2] == np.count_nonzero(np.diff(x > mean))
        assert stats[8:] == [mean, np.nanstd(x), np.nanvar(x), np.nanmean(np.sqrt(x**2))]


@pytest.mark.parametrize("n,seed", [(9, 18), (17, 13), (20, 1)])
def test_variance_check_at_unit_variance_follows_numpy(n, seed):
    x = rng_series(seed, n)
    y = x / x.std()  # variance 1 up to the last bit
    assert F.variance_larger_than_standard_deviation(y) == int(np.var(y) > np.std(y))


@pytest.mark.parametrize("x", [np.full(37, 0.1), np.full(15, 0.1), np.full(300, 1 / 3)])
def test_constant_series_whose_mean_rounds_have_no_spectrum_and_no_z_scores(x):
    for name in ("fft_spectral_entropy", "welch_spectral_entropy"):
        assert math.isnan(getattr(F, name)(x))
        assert math.isnan(_native.features.dyn_feature(name, x)[0])
    assert np.isnan(F.z_score(x)).all()
    assert np.isnan(_native.features.dyn_feature("z_score", x)).all()


# ---------------------------------------------------------------------------------------------
# Delay embeddings


def test_time_delay_embed_examples_and_errors():
    x = a([0, 1, 2, 3, 4, nan, 6, 7, 8, 9])
    e = F._time_delay_embed(x, order=4, delay=1)
    assert e.shape == (7, 4) and e.dtype == np.float64
    same(e[2], [2, 3, 4, nan])
    same(e[6], [6, 7, 8, 9])
    same(F._time_delay_embed(np.arange(10), 5, 2), [[0, 2, 4, 6, 8], [1, 3, 5, 7, 9]])
    for args, message in [
        ((np.arange(10.0), 4, 3), "Error: order \\* delay should be lower than len\\(x\\)"),
        ((np.arange(10.0), 1, 1), "Order has to be at least 2."),
        ((np.arange(10.0), 3, 0), "Delay has to be at least 1."),
        ((a([]), 3, 1), "Error: order \\* delay"),
    ]:
        with pytest.raises(ValueError, match=message):
            F._time_delay_embed(*args)
    for func in (F.perm_entropy, F.svd_entropy):
        with pytest.raises(ValueError, match="order \\* delay"):
            func(a([1.0, 2.0]))


def test_reverse_embedding():
    m = a(
        [
            [0, 1, 2, 3],
            [1, 2, 3, 4],
            [2, 3, 4, 7.3],
            [3, 4, 5.2, 6],
            [4, 6.5, 6, 7],
            [5.5, 6, 7, 8],
            [6, 7, 8, 9],
        ]
    )
    same(F._revese_time_delay_embed(m, 10, 4), [0, 1, 2, 3, 4, 6.125, 6, 7, 8, 9])
    same(F._revese_time_delay_embed(m, 11, 4)[-1], nan)
    same(F._revese_time_delay_embed(m, 9), [0, 1, 2, 3, 4, 5.5, 6, nan, nan])
    with pytest.raises(ValueError, match="Time series has to be positive integer."):
        F._revese_time_delay_embed(m, 0, 4)
    with pytest.raises(IndexError):
        F._revese_time_delay_embed(m, 10, 5)
    with pytest.raises(ValueError, match="The number of columns has been dividable by order!"):
        F._multivariate_reverse_time_delay_embed(np.zeros((3, 8)), 5, 3)
    with pytest.raises(ValueError, match="Order has to be at least 2."):
        F._multivariate_reverse_time_delay_embed(np.zeros((3, 8)), 0, 1)


@pytest.mark.parametrize("order", [2, 3, 4, 10])
def test_multivariate_embedding_round_trip(order):
    X = np.column_stack([np.arange(10), np.arange(100, 110)])
    E = F._multivariate_time_delay_embed(X, order)
    assert E.shape == (10 - order + 1, 2 * order)
    same(E[0], np.r_[np.arange(order), 100 + np.arange(order)])
    same(F._multivariate_reverse_time_delay_embed(E, 10, order), X, rel=1e-12)


# ---------------------------------------------------------------------------------------------
# The C++ name table at default parameters agrees with the functions


TABLE_WINDOWS = [
    rng_series(20, 100),
    rng_series(21, 100, "walk"),
    rng_series(22, 37, "ints"),
    rng_series(23, 16),
    rng_series(24, 5),
    a([1.0, 2.0, 1.0]),
    a([4.0, 4.0, 4.0, 4.0]),
    np.full(37, 0.1),  # constant, with a mean that rounds
    0.1 * np.arange(17),  # the middle value sits on the mean
    a([2.0, 7.0]),
    a([3.5]),
]


def python_default(name, x):
    value = getattr(F, name)(x)
    if name == "mode_abs_change":
        value = np.asarray(value, dtype=float)
    return np.atleast_1d(np.asarray(value, dtype=float))


@pytest.mark.parametrize("name", _native.features.dyn_feature_names())
def test_table_kernels_match_the_functions(name):
    assert name in SERIES_FEATURES + [
        "ar_coefficient",
        "count_nan",
        "identity",
        "calculate_band_statistics_for_band",
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for x in TABLE_WINDOWS:
            try:
                want = python_default(name, x)
            except ValueError as exc:
                with pytest.raises(ValueError, match=re.escape(str(exc))):
                    _native.features.dyn_feature(name, x)
                continue
            got = _native.features.dyn_feature(name, x)
            same(got, want, rel=1e-7, abs_=1e-9)


def test_adf_has_no_table_kernel():
    names = _native.features.dyn_feature_names()
    assert not any(n.startswith("augmented_dickey_fuller") for n in names)
    with pytest.raises(ValueError, match="no dynamics feature kernel"):
        _native.features.dyn_feature("augmented_dickey_fuller_teststat", np.arange(5.0))


def test_table_kernels_reject_arrays_that_would_need_a_copy():
    with pytest.raises(TypeError):
        _native.features.dyn_feature("c3", np.arange(5))  # int64
    with pytest.raises(TypeError):
        _native.features.dyn_feature("c3", np.arange(10.0)[::2])  # strided


# ---------------------------------------------------------------------------------------------
# Warnings stay inside the call


def test_degenerate_inputs_raise_no_warnings_and_leave_filters_alone():
    before = list(warnings.filters)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        F.z_score(a([2.0, 2.0]))
        F.svd_entropy(np.zeros(5))
        F.fft_spectral_entropy(a([1.0, 2.0, 3.0, 4.0]))
        F.agg_auto_correlation_mean(a([1.0, 2.0]), 0)
        F.augmented_dickey_fuller_teststat(np.ones(30))
        F.mode_abs_change(a([1.0]))
        F.get_symbolicaggregation(a([3.0, 3.0, 3.0]))
        F.partial_auto_correlation(np.full(6, 0.5))
    assert warnings.filters == before
