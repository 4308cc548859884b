"""Single-series features: dispersion and shape, autocorrelation length, spectral coefficients,
lag and trend, recurrence of values, location of extremes, runs above the mean and the sigma
ratio.

Each feature opens with the shared input convention (check, optional removal of NaN entries,
the result for an empty series) and hands the cleaned series to its C++ kernel in
``quilta_ts_libs._kernels.features`` (names prefixed ``ss_``). The FFT coefficients come from
numpy's ``rfft`` and the trend correlation from scipy's ``linregress``.
"""

import operator

import numpy as np
from scipy.stats import linregress

from quilta_ts_libs._kernels import features as _kernels

from ._series_input import open_series, quiet


__all__ = [
    "median_abs_dev",
    "small_kurtosis",
    "rate_of_cumulative_sum",
    "amplitude",
    "_tmp_acf",
    "autocor_length",
    "fft_coefficient_abs",
    "fft_coefficient_real",
    "past_value",
    "delta_diff",
    "corr_coefficient",
    "ratio_unique_value_number_to_time_series_length",
    "sum_of_reoccurring_data_points",
    "sum_of_reoccurring_values",
    "percentage_of_reoccurring_values_to_all_values",
    "percentage_of_reoccurring_datapoints_to_all_datapoints",
    "first_location_of_minimum",
    "first_location_of_maximum",
    "last_location_of_minimum",
    "last_location_of_maximum",
    "longest_strike_above_mean",
    "ratio_beyond_r_sigma",
]


_series = open_series


def _exact_values(x):
    """The series in the element type of the recurrence kernels.

    Integer and boolean series whose numpy sums stay int64 go to the int64 kernels, so that
    values are compared exactly and sums stay integers; everything else goes as float64.
    """
    if x.dtype.kind in "biu" and np.result_type(np.intp, x.dtype) == np.int64:
        return np.ascontiguousarray(x, dtype=np.int64)
    return _kernels.float_vector(x)


# ---------------------------------------------------------------- dispersion and shape


def median_abs_dev(x, ignore_nan=True):
    """
    Computes median absolute deviation of an array.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    return np.float64(_kernels.ss_median_abs_dev(_kernels.float_vector(x)))


def small_kurtosis(x, ignore_nan=True):
    """
    Computes small sample kurtosis of the array.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    # Fewer than four values leave the small-sample coefficients undefined: NaN.
    return np.float64(_kernels.ss_small_kurtosis(_kernels.float_vector(x)))


def rate_of_cumulative_sum(x, ignore_nan=True):
    """
    Computes range of cumulative sum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return np.float64(_kernels.ss_rate_of_cumulative_sum(_kernels.float_vector(x)))


def amplitude(x, ignore_nan=True):
    """
    Computes half the difference between the maximum and the minimum magnitude.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return np.float64(_kernels.ss_amplitude(_kernels.float_vector(x)))


# ---------------------------------------------------------------- autocorrelation length


def _tmp_acf(x, nlags):
    """
    Internal method as a helper method
    """
    return np.float64(_kernels.ss_tmp_acf(_kernels.float_vector(x), operator.index(nlags)))


def autocor_length(x, lags=None, ignore_nan=True):
    """
    Computes auto correlation length.

    Parameters:
        x (numpy array, required): array of numbers.
        lags (integer): integer.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    n = x.size
    if n == 0:
        return 0
    if lags is None:
        lags = min(n // 2, 100)
    return int(_kernels.ss_autocor_length(_kernels.float_vector(x), operator.index(lags)))


# ---------------------------------------------------------------- spectral coefficients


@quiet
def fft_coefficient_abs(x, ignore_nan=True):
    """
    Computes the absolute value of resulting fft coefficient.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        ndarray.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return np.abs(np.fft.rfft(x))


@quiet
def fft_coefficient_real(x, ignore_nan=True):
    """
    Computes the real part of resulting fft coefficient.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        ndarray.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return np.fft.rfft(x).real


# ---------------------------------------------------------------- lag and trend


def past_value(x, ignore_nan=True):
    """
    Computes the head, i.e., oldest value in the window

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    # The element itself, in the element type of the series.
    return x[0]


@quiet
def delta_diff(x, ignore_nan=True):
    """
    Computes the difference.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        number.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return x[-1] - x[0]


@quiet
def corr_coefficient(x, ignore_nan=True):
    """
    Computes coefficient.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    r_value = float("nan")
    if x.size < 2:
        return r_value
    x1 = list(range(x.size))
    try:
        _slope, _intercept, r_value, _p_value, _std_err = linregress(x1, x)
    except Exception:  # a failed regression has no coefficient: the result stays NaN
        r_value = float("nan")
    return r_value


# ---------------------------------------------------------------- recurrence of values


def ratio_unique_value_number_to_time_series_length(x, ignore_nan=True):
    """
    Computes a factor which is 1 if all values occur only once, and below one if this is not the case.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    # NaN entries are kept whatever ignore_nan says: each counts in the length, and all of
    # them together form one distinct value.
    x = _series(x, False)
    if x.size == 0:
        return 0
    return _kernels.ss_ratio_unique_value_number_to_time_series_length(_exact_values(x))


def sum_of_reoccurring_data_points(x, ignore_nan=True):
    """
    Computes the sum of all values, that are present more than once.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return 0
    values = _exact_values(x)
    return values.dtype.type(_kernels.ss_sum_of_reoccurring_data_points(values))


def sum_of_reoccurring_values(x, ignore_nan=True):
    """
    Computes the sum of all values, that are present more than once.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return 0
    values = _exact_values(x)
    return values.dtype.type(_kernels.ss_sum_of_reoccurring_values(values))


def percentage_of_reoccurring_values_to_all_values(x, ignore_nan=True):
    """
    Computes percentage of recurring values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return 0
    # NaN entries never count as recurring but do count in the length.
    return np.float64(
        _kernels.ss_percentage_of_reoccurring_values_to_all_values(_exact_values(x))
    )


def percentage_of_reoccurring_datapoints_to_all_datapoints(x, ignore_nan=True):
    """
    Computes the percentage of unique values, that are present more than once.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return 0
    return np.float64(
        _kernels.ss_percentage_of_reoccurring_datapoints_to_all_datapoints(_exact_values(x))
    )


# ---------------------------------------------------------------- location of extremes


def last_location_of_maximum(x, ignore_nan=True):
    """
    Computes last location of maximum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return np.float64(_kernels.ss_last_location_of_maximum(_kernels.float_vector(x)))


def last_location_of_minimum(x, ignore_nan=True):
    """
    Computes last location of minimum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return np.float64(_kernels.ss_last_location_of_minimum(_kernels.float_vector(x)))


def first_location_of_maximum(x, ignore_nan=True):
    """
    Computes first location of maximum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return np.float64(_kernels.ss_first_location_of_maximum(_kernels.float_vector(x)))


def first_location_of_minimum(x, ignore_nan=True):
    """
    Computes first location of minimum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return np.float64(_kernels.ss_first_location_of_minimum(_kernels.float_vector(x)))


# ---------------------------------------------------------------- runs and sigma ratio


def longest_strike_above_mean(x, ignore_nan=True):
    """
    Computes longest strike above mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        int.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return 0
    # A NaN kept among the values (ignore_nan false) makes the mean NaN: no value compares at
    # or above it, and the kernel raises ValueError.
    return int(_kernels.ss_longest_strike_above_mean(_kernels.float_vector(x)))


def ratio_beyond_r_sigma(x, r=2.0, ignore_nan=True):
    """
    Computes ratio of values that are more than r*std(x)     (so r sigma) away from the mean of x.

    Parameters:
        x (numpy array, required): array of numbers.
        r (float, required): float. Default 2.0.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        float.
    """
    x = _series(x, ignore_nan)
    if x.size == 0:
        return float("nan")
    return np.float64(_kernels.ss_ratio_beyond_r_sigma(_kernels.float_vector(x), r))
