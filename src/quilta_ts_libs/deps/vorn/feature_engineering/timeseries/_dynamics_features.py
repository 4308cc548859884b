"""Features of series dynamics and complexity.

Autocorrelation family, lag-product statistics, energy location, unit-root test values,
Langevin drift, entropies with the delay embeddings they rest on, fractal dimensions, spectrum
moments, simple value features and checks, Haar band statistics and quantile-bin symbols.

Loops over samples, lags and templates run in the C++ kernels ``_kernels.features.dyn_*``;
statsmodels, SciPy, PyWavelets and scikit-learn are called where a feature is defined by their
routine. Library names (``acf``, ``adfuller``, ``wavedec``, ...) are looked up in the
``functions`` module at each call, so a library that failed to load fails only the calls that
reach it.
"""

import importlib
import inspect
import operator
import sys

import numpy as np

from quilta_ts_libs._kernels import features as _k

from ._series_input import (
    check_single_dimensional_array,
    open_series,
    quiet,
    remove_nan_single_dimensional_array,
    remove_zero_single_dimensional_array,
)

_FUNCTIONS_MODULE = __package__ + ".functions"


def _lib(name):
    """The library name `name` as the functions module bound it at load."""
    module = sys.modules.get(_FUNCTIONS_MODULE) or importlib.import_module(_FUNCTIONS_MODULE)
    try:
        return getattr(module, name)
    except AttributeError:
        raise NameError(f"name '{name}' is not defined") from None


_series = open_series


def _lag(lag, n):
    """`lag`, or half the length when it is None; a non-negative integer."""
    if lag is None:
        return int(n * 0.5)
    lag = operator.index(lag)
    if lag < 0:
        raise ValueError("lag must be a non-negative integer")
    return lag


# --------------------------------------------------------------------------- autocorrelation


def auto_correlation(x, lag=None, ignore_nan=True):
    """
    Computes the autocorrelation of the series at one lag.

    The sum of products of deviations from the series mean, `lag` steps apart, divided by the
    number of pairs and by the population variance of the series.

    This is the adjusted estimator (divisor n - lag). The aggregated autocorrelation features
    (`agg_auto_correlation_var`, `_median`, `_mean`, `_std`) use the biased one of
    statsmodels' `acf` (divisor n at every lag), so the mean of this function over lags 1 to
    L is not `agg_auto_correlation_mean(x, lag=L)`: the two definitions are fixed as they
    are, each kept for its callers.

    Parameters:
        x (numpy array, required): array of numbers.
        lag (int, optional): lag; None stands for half the length of the series.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    n = x.size
    if n < 1:
        return np.nan
    return _k.dyn_auto_correlation(_k.float_vector(x), _lag(lag, n))


@quiet
def auto_covariance(x, ignore_nan=True):
    """
    Computes the autocovariance sequence of the series (divisor n at every lag).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of n floats.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _lib("stattools").acovf(x)


@quiet
def partial_auto_correlation(x, lag=None, ignore_nan=True):
    """
    Computes the partial autocorrelation of the series at one lag (Levinson-Durbin).

    Parameters:
        x (numpy array, required): array of numbers.
        lag (int, optional): lag; None stands for half the length of the series.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    n = x.size
    if n < 1:
        return np.nan
    lag = _lag(lag, n)
    if n <= 1 or lag >= n:
        # No pair of values lies `lag` apart: the coefficient is undefined. The routine is not
        # asked for lags it may refuse (statsmodels accepts at most n // 2).
        return np.nan
    return _lib("pacf")(x, method="ld", nlags=lag)[lag]


@quiet
def _agg_auto_correlations(x, lag, ignore_nan):
    """The autocorrelations at lags 1 to `lag` that the aggregated autocorrelation features
    aggregate, or None for an empty series (their value is then NaN). The episode extractor
    computes them once for all four aggregates."""
    x = _series(x, ignore_nan)
    n = x.size
    if n < 1:
        return None
    variance = np.var(x)
    lag = _lag(lag, n)
    # A constant series has no autocorrelation: zeros. Its computed variance may be a
    # rounding residue instead of exactly 0 (0.1 repeated), so constancy is tested directly.
    if variance == 0 or n == 1 or np.ptp(x) == 0:
        coefficients = np.zeros(n)
    else:
        acf = _lib("acf")
        coefficients = acf(x, fft=n > _lib("THRESHOLD_TO_USE_FFT"), nlags=lag)[1:]
    return coefficients[:lag]


@quiet
def _agg_auto_correlation(x, lag, ignore_nan, aggregate):
    coefficients = _agg_auto_correlations(x, lag, ignore_nan)
    return np.nan if coefficients is None else aggregate(coefficients)


def agg_auto_correlation_var(x, lag=None, ignore_nan=True):
    """
    Computes the variance of the autocorrelations at lags 1 to `lag`.

    The autocorrelations are statsmodels' `acf` (the biased estimator: divisor n at every
    lag), not `auto_correlation`, which divides by the number of pairs (n - lag): both
    definitions are fixed as they are.

    Parameters:
        x (numpy array, required): array of numbers.
        lag (int, optional): number of lags; None stands for half the length of the series.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _agg_auto_correlation(x, lag, ignore_nan, np.var)


def agg_auto_correlation_median(x, lag=None, ignore_nan=True):
    """
    Computes the median of the autocorrelations at lags 1 to `lag`.

    The autocorrelations are statsmodels' `acf` (the biased estimator: divisor n at every
    lag), not `auto_correlation`, which divides by the number of pairs (n - lag): both
    definitions are fixed as they are.

    Parameters:
        x (numpy array, required): array of numbers.
        lag (int, optional): number of lags; None stands for half the length of the series.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _agg_auto_correlation(x, lag, ignore_nan, np.median)


def agg_auto_correlation_mean(x, lag=None, ignore_nan=True):
    """
    Computes the mean of the autocorrelations at lags 1 to `lag`.

    The autocorrelations are statsmodels' `acf` (the biased estimator: divisor n at every
    lag), not `auto_correlation`, which divides by the number of pairs (n - lag): both
    definitions are fixed as they are.

    Parameters:
        x (numpy array, required): array of numbers.
        lag (int, optional): number of lags; None stands for half the length of the series.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _agg_auto_correlation(x, lag, ignore_nan, np.mean)


def agg_auto_correlation_std(x, lag=None, ignore_nan=True):
    """
    Computes the standard deviation of the autocorrelations at lags 1 to `lag`.

    The autocorrelations are statsmodels' `acf` (the biased estimator: divisor n at every
    lag), not `auto_correlation`, which divides by the number of pairs (n - lag): both
    definitions are fixed as they are.

    Parameters:
        x (numpy array, required): array of numbers.
        lag (int, optional): number of lags; None stands for half the length of the series.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _agg_auto_correlation(x, lag, ignore_nan, np.std)


# --------------------------------------------------------------------------- lag products


def _roll(a, shift):
    """
    Internal method: circular shift of `a` by `shift` places toward higher positions.
    """
    idx = shift % len(a)
    return np.concatenate([a[-idx:], a[:-idx]])


def _lag_product(x, lag, ignore_nan, kernel):
    x = _series(x, ignore_nan)
    n = x.size
    if n < 1:
        return 0
    lag = int(n * 0.5) if lag is None else operator.index(lag)
    if 2 * lag >= n:
        return 0
    return kernel(_k.float_vector(x), lag)


def time_reversal_asymmetry_statistic(x, lag=None, ignore_nan=True):
    """
    Computes the time-reversal asymmetry statistic.

    The mean of x[t+2*lag]^2 * x[t+lag] - x[t+lag] * x[t]^2 over the positions where all three
    values exist.

    Parameters:
        x (numpy array, required): array of numbers.
        lag (int, optional): lag; None stands for half the length of the series.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float; the integer 0 for an empty series or when 2 * lag reaches the length.
    """
    return _lag_product(x, lag, ignore_nan, _k.dyn_time_reversal_asymmetry_statistic)


def c3(x, lag=None, ignore_nan=True):
    """
    Computes the lag-product statistic c3: the mean of x[t+2*lag] * x[t+lag] * x[t].

    Parameters:
        x (numpy array, required): array of numbers.
        lag (int, optional): lag; None stands for half the length of the series.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float; the integer 0 for an empty series or when 2 * lag reaches the length.
    """
    return _lag_product(x, lag, ignore_nan, _k.dyn_c3)


def cid_ce(x, normalize=False, ignore_nan=True):
    """
    Computes the complexity estimate: the root of the sum of squared successive differences.

    Parameters:
        x (numpy array, required): array of numbers.
        normalize (boolean, optional): if True, the series is z-normalised first.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _k.dyn_cid_ce(_k.float_vector(x), bool(normalize))


def ar_coefficient(x, coeff=1, k=None, ignore_nan=True):
    """
    Computes a fixed autoregressive coefficient placeholder: always 1.0.

    Parameters:
        x (numpy array, required): array of numbers.
        coeff (int, optional): not used.
        k (int, optional): not used.
        ignore_nan (boolean, optional): if True, then NaN are ignored (not used).

    Return:
        float.
    """
    return 1.0


# --------------------------------------------------------------------------- energy, symmetry


def symmetry_looking(x, r=0.5, ignore_nan=True):
    """
    Computes whether the series looks symmetric: |mean - median| < r * (max - min).

    Parameters:
        x (numpy array, required): array of numbers.
        r (float, optional): fraction of the range.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int, 1 or 0.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return 0
    return int(_k.dyn_symmetry_looking(_k.float_vector(x), float(r)))


def energy_ratio_by_chunks(x, num_segments=10, segment_focus=1, ignore_nan=True):
    """
    Computes the share of the sum of squares held by one of `num_segments` chunks.

    Parameters:
        x (numpy array, required): array of numbers.
        num_segments (int, optional): number of consecutive chunks.
        segment_focus (int, optional): chunk number, from 0; negative counts from the end.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    num_segments = operator.index(num_segments)
    segment_focus = operator.index(segment_focus)
    if segment_focus >= num_segments:
        return np.nan
    if num_segments <= 0:
        return np.nan
    focus = segment_focus + num_segments if segment_focus < 0 else segment_focus
    if focus < 0:
        raise IndexError("list index out of range")
    return _k.dyn_energy_ratio_by_chunks(_k.float_vector(x), num_segments, focus)


def index_mass_quantile(x, q=0.5, ignore_nan=True):
    """
    Computes the relative position at which the cumulative absolute mass first reaches q.

    Parameters:
        x (numpy array, required): array of numbers.
        q (float, optional): fraction of the mass.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _k.dyn_index_mass_quantile(_k.float_vector(x), float(q))


# --------------------------------------------------------------------------- unit-root test


@quiet
def _adf_result(x, ignore_nan):
    """The whole result of the unit-root test of the series, or None where each of its values
    is NaN (an empty series, or a documented failure of the test). The three test features
    read one element each; the episode extractor runs the test once for all three."""
    x = _series(x, ignore_nan)
    if x.size < 1:
        return None
    adfuller = _lib("adfuller")
    try:
        return adfuller(x)
    except (_lib("LinAlgError"), ValueError, _lib("MissingDataError")):
        # The documented failures of the test: a singular regression, a series too short or
        # constant, missing values. Anything else is a real error and reaches the caller.
        return None


def _adf_element(x, ignore_nan, k):
    result = _adf_result(x, ignore_nan)
    return np.nan if result is None else result[k]


def augmented_dickey_fuller_teststat(x, ignore_nan=True):
    """
    Computes the augmented Dickey-Fuller test statistic.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _adf_element(x, ignore_nan, 0)


def augmented_dickey_fuller_p_value(x, ignore_nan=True):
    """
    Computes the p-value of the augmented Dickey-Fuller test.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _adf_element(x, ignore_nan, 1)


def augmented_dickey_fuller_used_lag(x, ignore_nan=True):
    """
    Computes the number of lagged differences the augmented Dickey-Fuller test chose.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int; NaN when the test fails.
    """
    return _adf_element(x, ignore_nan, 2)


# --------------------------------------------------------------------------- Langevin drift


def _estimate_friedrich_coefficients(x, m, r):
    """
    Internal method: coefficients, highest power first, of the degree-m polynomial fitted to the mean step per quantile bin of the current value; m + 1 NaN values when the bins or the fit fail.
    """
    if m <= 0:
        raise ValueError("Order of polynomial need to be positive integer, found {}".format(m))
    m = operator.index(m)
    r = operator.index(r)
    if r < 1:
        raise ValueError("Number of quantile bins need to be positive integer, found {}".format(r))
    return _k.dyn_friedrich_coefficients(_k.float_vector(x), m, r)


def friedrich_coefficients(x, m=2, r=4, coeff=1, ignore_nan=True):
    """
    Computes one coefficient of the Langevin drift polynomial fitted to the series.

    Parameters:
        x (numpy array, required): array of numbers.
        m (int, optional): order of the polynomial.
        r (int, optional): number of quantile bins.
        coeff (int, optional): position of the coefficient, highest power first.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1 or coeff < 0:
        return np.nan
    coefficients = _estimate_friedrich_coefficients(x, m, r)
    coeff = operator.index(coeff)
    if coeff >= len(coefficients):
        return np.nan
    return float(coefficients[coeff])


def max_langevin_fixed_point(x, r=4, m=2, ignore_nan=True):
    """
    Computes the largest fixed point of the Langevin drift: the largest real part of the roots of the fitted drift polynomial.

    Parameters:
        x (numpy array, required): array of numbers.
        r (int, optional): number of quantile bins.
        m (int, optional): order of the polynomial.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    coefficients = _estimate_friedrich_coefficients(x, m, r)
    return _k.dyn_max_real_root(_k.float_vector(coefficients))


# --------------------------------------------------------------------------- entropies


def approximate_entropy(x, m=1, r=0.2, ignore_nan=True):
    """
    Computes the approximate entropy of the series, self-matches included.

    Parameters:
        x (numpy array, required): array of numbers.
        m (int, optional): template length.
        r (float, optional): tolerance, in the units of the series.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float; NaN when the series has no template of length m + 1.
    """
    x = _series(x, ignore_nan)
    n = x.size
    if n <= 0:
        return np.nan
    m = operator.index(m)
    if m < 1:
        raise ValueError("Template length m has to be at least 1.")
    if n <= m:
        # Too short for a template of length m + 1: the measure is undefined.
        return np.nan
    return _k.dyn_approximate_entropy(_k.float_vector(x), m, float(r))


def _is_constant(x):
    """Whether every value equals the first (False as soon as a NaN is kept)."""
    return bool(np.all(x == x[0]))


def _spectral_entropy(densities, normalize):
    entropy = _k.dyn_shannon_entropy_bits(_k.float_vector(densities))
    if normalize:
        entropy = entropy / np.log2(len(densities))
    return float(entropy)


@quiet
def fft_spectral_entropy(x, fs=2.0, nperseg=None, normalize=False, ignore_nan=True):
    """
    Computes the Shannon entropy, in bits, of the periodogram of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        fs (float, optional): sampling frequency.
        nperseg (int, optional): not used.
        normalize (boolean, optional): if True, divide by log2 of the number of bins.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size <= 0:
        return np.nan
    if _is_constant(x):
        # No power once the mean is removed; the rounding residue of the mean would otherwise
        # leave noise densities whose entropy means nothing.
        return np.nan
    _, densities = _lib("periodogram")(x, fs)
    return _spectral_entropy(densities, normalize)


@quiet
def welch_spectral_entropy(x, fs=1.0, nperseg=None, normalize=False, ignore_nan=True):
    """
    Computes the Shannon entropy, in bits, of the Welch spectrum of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        fs (float, optional): sampling frequency.
        nperseg (int, optional): segment length; None for the library default.
        normalize (boolean, optional): if True, divide by log2 of the number of bins.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size <= 0:
        return np.nan
    if _is_constant(x):
        # No power once the mean is removed; the rounding residue of the mean would otherwise
        # leave noise densities whose entropy means nothing.
        return np.nan
    _, densities = _lib("welch")(x, fs=fs, nperseg=nperseg)
    return _spectral_entropy(densities, normalize)


# --------------------------------------------------------------------------- delay embeddings


def _time_delay_embed(x, order=3, delay=1):
    """
    Embedding matrix: row j is x[j], x[j + delay], ..., x[j + (order - 1) * delay].
    """
    return _k.dyn_time_delay_embed(_k.float_vector(x), operator.index(order), operator.index(delay))


def _multivariate_time_delay_embed(X, order=3, delay=1):
    """
    The embedding matrices of the columns of X, side by side in column order.
    """
    X = np.asarray(X)
    n_vars = X.shape[1]
    return np.hstack([_time_delay_embed(X[:, i], order, delay) for i in range(n_vars)])


def _revese_time_delay_embed(x, ts_len, order=1):
    """
    Series of `ts_len` values rebuilt from an embedding matrix by averaging each anti-diagonal of its first `order` columns (NaN where an anti-diagonal is empty).
    """
    ts_len = operator.index(ts_len)
    if ts_len < 1:
        raise ValueError("Time series has to be positive integer.")
    x = np.ascontiguousarray(x, dtype=np.float64)
    if x.ndim != 2:
        raise IndexError(
            f"too many indices for array: array is {x.ndim}-dimensional, but 2 were indexed"
        )
    return _k.dyn_reverse_time_delay_embed(x, ts_len, operator.index(order))


def _multivariate_reverse_time_delay_embed(X, ts_len, order):
    """
    The series of every variable rebuilt from a multivariate embedding matrix, one column per variable.
    """
    if order < 2:
        raise ValueError("Order has to be at least 2.")
    if ts_len < 1:
        raise ValueError("Time series has to be positive integer.")
    X = np.asarray(X)
    if X.shape[1] % order != 0:
        raise ValueError("The number of columns has been dividable by order!")
    n_vars = int(X.shape[1] / order)
    columns = [
        _revese_time_delay_embed(X[:, i * order : (i + 1) * order], ts_len, order).reshape(-1, 1)
        for i in range(n_vars)
    ]
    return np.hstack(columns)


def perm_entropy(x, order=3, delay=1, normalize=False, ignore_nan=True):
    """
    Computes the permutation entropy, in bits, of the ordinal patterns of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        order (int, optional): embedding dimension.
        delay (int, optional): delay between the values of a window.
        normalize (boolean, optional): if True, divide by log2(order!).
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _k.dyn_perm_entropy(
        _k.float_vector(x), operator.index(order), operator.index(delay), bool(normalize)
    )


@quiet
def svd_entropy(x, order=3, delay=1, normalize=False, ignore_nan=True):
    """
    Computes the singular-value entropy, in bits, of the delay embedding of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        order (int, optional): embedding dimension.
        delay (int, optional): delay between the values of a window.
        normalize (boolean, optional): if True, divide by log2(order).
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    embedded = _time_delay_embed(x, order=order, delay=delay)
    singular_values = np.linalg.svd(embedded, compute_uv=False)
    entropy = _k.dyn_shannon_entropy_bits(_k.float_vector(singular_values))
    if normalize:
        entropy = entropy / np.log2(order)
    return float(entropy)


# --------------------------------------------------------------------------- fractal dimensions


def petrosian_fd(x, ignore_nan=True):
    """
    Computes the Petrosian fractal dimension of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _k.dyn_petrosian_fd(_k.float_vector(x))


def katz_fd(x, ignore_nan=True):
    """
    Computes the Katz fractal dimension of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float; NaN for fewer than two values.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _k.dyn_katz_fd(_k.float_vector(x))


# --------------------------------------------------------------------------- spectrum moments


def _fft_aggregated(x, type):
    """ """
    fft_abs = _k.float_vector(np.abs(np.fft.rfft(x)))
    calculation = {
        "centroid": lambda y: _k.dyn_spectrum_moment(y, "centroid"),
        "variance": lambda y: _k.dyn_spectrum_moment(y, "variance"),
        "skew": lambda y: _k.dyn_spectrum_moment(y, "skew"),
        "kurtosis": lambda y: _k.dyn_spectrum_moment(y, "kurtosis"),
    }
    return calculation[type](fft_abs)


def _spectrum_feature(x, ignore_nan, aggregate):
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _fft_aggregated(_k.float_vector(x), aggregate)


def fft_aggregated_centroid(x, ignore_nan=True):
    """
    Computes the centroid (mean bin index) of the Fourier amplitude spectrum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _spectrum_feature(x, ignore_nan, "centroid")


def fft_aggregated_variance(x, ignore_nan=True):
    """
    Computes the variance of the bin index under the Fourier amplitude spectrum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    return _spectrum_feature(x, ignore_nan, "variance")


def fft_aggregated_skew(x, ignore_nan=True):
    """
    Computes the skew of the bin index under the Fourier amplitude spectrum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float; NaN when the spectral variance is below 0.5.
    """
    return _spectrum_feature(x, ignore_nan, "skew")


def fft_aggregated_kurtosis(x, ignore_nan=True):
    """
    Computes the kurtosis of the bin index under the Fourier amplitude spectrum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float; NaN when the spectral variance is below 0.5.
    """
    return _spectrum_feature(x, ignore_nan, "kurtosis")


# --------------------------------------------------------------------------- simple values


@quiet
def discrete_cosine(x, ignore_nan=True):
    """
    Computes the unnormalised type-2 discrete cosine transform of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array, one entry per value.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _lib("dct")(x)


def normalised_count_above_mean(x, ignore_nan=True):
    """
    Computes the share of values strictly above the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _k.dyn_normalised_count_above_mean(_k.float_vector(x))


def normalised_count_below_mean(x, ignore_nan=True):
    """
    Computes the share of values strictly below the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _k.dyn_normalised_count_below_mean(_k.float_vector(x))


def sum_log_values(x, ignore_nan=True):
    """
    Computes the sum of the natural logarithms of the non-zero values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float; the integer 0 when no non-zero value is left.
    """
    x = _series(x, ignore_nan)
    x = remove_zero_single_dimensional_array(x)
    if x.size < 1:
        return 0
    return _k.dyn_sum_log_values(_k.float_vector(x))


@quiet
def mode_abs_change(x, ignore_nan=True):
    """
    Computes the most frequent absolute change between successive values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of one value (the smallest of equally frequent changes).
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _lib("mode")(np.abs(np.diff(x)), keepdims=True)[0]


@quiet
def geometric_mean(x, ignore_nan=True):
    """
    Computes the geometric mean of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return _lib("gmean")(x)


def count_nan(x):
    """
    Computes the number of NaN entries of the series.

    Parameters:
        x (numpy array, required): array of numbers.

    Return:
        int.
    """
    x = check_single_dimensional_array(x)
    return int(_k.dyn_count_nan(_k.float_vector(x)))


@quiet
def z_score(x, ignore_nan=True):
    """
    Computes the z-scores of the series (population standard deviation).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array, one entry per value.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    if _is_constant(x):
        # No spread: the rounding residue of the mean must not turn into scores of +-1.
        return np.full(x.size, np.nan)
    return _lib("zscore")(x)


# --------------------------------------------------------------------------- checks


def mle_uniform(x, ignore_nan=True):
    """
    Computes the maximum-likelihood fit of a uniform distribution.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array [loc, scale].
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return np.array(_lib("uniform").fit(x))


def variance_larger_than_standard_deviation(x, ignore_nan=True):
    """
    Computes whether the population variance exceeds the standard deviation.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int, 1 or 0.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return 0
    return int(_k.dyn_variance_larger_than_standard_deviation(_k.float_vector(x)))


def has_duplicate_max(x, ignore_nan=True):
    """
    Computes whether the maximum occurs more than once.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int, 1 or 0.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return 0
    return int(_k.dyn_has_duplicate_max(_k.float_vector(x)))


def has_duplicate_min(x, ignore_nan=True):
    """
    Computes whether the minimum occurs more than once.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int, 1 or 0.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return 0
    return int(_k.dyn_has_duplicate_min(_k.float_vector(x)))


def has_duplicate(x, ignore_nan=True):
    """
    Computes whether any value occurs more than once.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int, 1 or 0.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return 0
    return int(_k.dyn_has_duplicate(_k.float_vector(x)))


# --------------------------------------------------------------------------- Haar bands


def band_statistics(x, ignore_nan=True):
    """
    Computes twelve statistics of every band of the Haar wavelet decomposition.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array of 12 values per band.
    """
    x = _series(x, ignore_nan)
    if x.size < 1:
        return np.nan
    return np.asarray(get_Haar_Wavelet(x, ignore_nan=ignore_nan), dtype=np.float64)


def identity(x):
    """
    A new array holding the values of `x`, shape unchanged.
    """
    return np.array(x)


def calculate_band_statistics_for_band(list_values):
    """
    The twelve statistics of one band: entropy, zero crossings, mean crossings, the 5th, 25th, 75th and 95th percentiles, median, mean, std, var and mean absolute value.
    """
    if not hasattr(list_values, "__array__"):
        raise TypeError(
            f"unsupported operand type(s) for ** or pow(): '{type(list_values).__name__}' and 'int'"
        )
    return _k.statistics_of_bands([np.asarray(list_values)])


def get_Haar_Wavelet(x, ignore_nan=True):
    """
    The band statistics of every band of the multilevel Haar decomposition of x.
    """
    if ignore_nan:
        x = remove_nan_single_dimensional_array(x)
    if len(x) < 1:
        return np.nan
    return _k.statistics_of_bands(_lib("wavedec")(x, "haar"))


# --------------------------------------------------------------------------- symbolic aggregation


def _linear_quantile_option(discretizer_class):
    # Bin edges are linear-interpolation percentiles; releases that offer a choice of
    # percentile method default to another one.
    if "quantile_method" in inspect.signature(discretizer_class).parameters:
        return {"quantile_method": "linear"}
    return {}


@quiet
def get_symbolicaggregation(
    x, n_bins=5, encode="ordinal", ignore_nan=True, return_trained_bins=False
):
    """
    Symbols of the series: the equal-frequency bin number of every value, with `n_bins` bins learnt from the series itself; with `return_trained_bins`, also the fitted discretizer.
    """
    if ignore_nan:
        x = remove_nan_single_dimensional_array(x)
    if x.shape[0] < 1:
        return np.nan
    from sklearn.preprocessing import KBinsDiscretizer

    discretizer = KBinsDiscretizer(
        n_bins=n_bins, encode=encode, **_linear_quantile_option(KBinsDiscretizer)
    )
    if x.ndim == 1 or x.shape[1] == 1:
        column = x.reshape(-1, 1)
    else:
        raise Exception("Not Implemented Error")
    discretizer.fit(column)
    symbols = discretizer.transform(column).flatten().tolist()
    if return_trained_bins:
        return symbols, discretizer
    return symbols
