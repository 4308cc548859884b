"""Features of the value distribution of one series, and value transforms.

Basic statistics, change and slope features, mean-relative and run features, light-curve
percentile features, shape and dispersion measures, proportions and outlier tests, array-valued
transforms, quantization, tiled-window variability, crossing counts, flat spots, pair slopes and
piecewise aggregates. Every function opens with the shared input convention (check, optional
removal of NaN, empty test) and hands the series to its C++ kernel in
``quilta_ts_libs._kernels.features`` (prefix ``dist_``). The functions are published through
``functions``.
"""

import inspect
import numbers
import operator

import numpy as np
from scipy.stats import anderson, moment

from quilta_ts_libs._kernels import features as _features

from ._series_input import open_series, quiet

_NAN = float("nan")

# Newer scipy warns unless anderson is told how to compute a p-value; the statistic, the only
# part used here, does not depend on that choice.
_ANDERSON_OPTIONS = (
    {"method": "interpolate"} if "method" in inspect.signature(anderson).parameters else {}
)


# ---------------------------------------------------------------------------------------------
# Helpers of the input convention and of the kernel calls
# ---------------------------------------------------------------------------------------------


_open = open_series


def _typed(kernel, x):
    """Call a type-preserving kernel: integer series stay integer, float series are double."""
    kind = x.dtype.kind
    if kind == "f":
        return kernel(_features.float_vector(x))
    if kind in "biu":
        return kernel(np.ascontiguousarray(x, dtype=np.int64))
    raise TypeError(f"expected real numbers, got elements of type {x.dtype}")


def _scalar(kernel, x, ignore_nan, *args):
    """Opening, NaN for an empty series, then the kernel on the values."""
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    return kernel(_features.float_vector(x), *args)


def _real(value, name):
    """A parameter that the arithmetic needs as a real number."""
    if not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def _leps():
    # The floor of the ratio and logarithm transforms, read from `functions` at call time.
    from . import functions

    return functions.LEPS


# ---------------------------------------------------------------------------------------------
# Basic statistics
# ---------------------------------------------------------------------------------------------


def length(x, ignore_nan=True):
    """
    Computes the number of values of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored and not counted.
            Default is True.

    Return:
        int.
    """
    return int(_open(x, ignore_nan).size)


def mean(x, ignore_nan=True):
    """
    Computes the arithmetic mean of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_mean, x, ignore_nan)


def sum_values(x, ignore_nan=True):
    """
    Computes the sum of the values of the series (0 for an empty series).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        number of the element type of the series.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return 0.0 if x.dtype.kind == "f" else 0
    return _typed(_features.dist_sum_values, x)


def minimum(x, ignore_nan=True):
    """
    Computes the smallest value of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        number of the element type of the series.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    return _typed(_features.dist_minimum, x)


def maximum(x, ignore_nan=True):
    """
    Computes the largest value of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        number of the element type of the series.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    return _typed(_features.dist_maximum, x)


def median(x, ignore_nan=True):
    """
    Computes the median of the series (mean of the two middle values for an even count).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_median, x, ignore_nan)


def std(x, ignore_nan=True):
    """
    Computes the population standard deviation of the series (divisor n).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_std, x, ignore_nan)


def variance(x, ignore_nan=True):
    """
    Computes the population variance of the series (divisor n).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_variance, x, ignore_nan)


def count(x, ignore_nan=True):
    """
    Computes the number of values of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored and not counted.
            Default is True.

    Return:
        int.
    """
    return int(_open(x, ignore_nan).size)


def skew(x, ignore_nan=True):
    """
    Computes the biased sample skewness m3 / m2^1.5 of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_skew, x, ignore_nan)


def kurtosis(x, ignore_nan=True):
    """
    Computes Fisher's excess kurtosis m4 / m2^2 - 3 of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_kurtosis, x, ignore_nan)


def quantile(x, q=0.5, ignore_nan=True):
    """
    Computes the quantile of the series at level q (linear interpolation).

    Parameters:
        x (numpy array, required): array of numbers.
        q (float or sequence of floats, optional): quantile level(s) between 0 and 1.
            Default is 0.5.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float, or an array of floats when q is a sequence.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    levels = np.asarray(q)
    if levels.dtype.kind not in "biuf":
        raise TypeError(f"quantile levels must be numbers, not {levels.dtype}")
    levels = levels.astype(np.float64)
    values = _features.dist_quantiles(_features.float_vector(x), _features.float_vector(levels))
    if levels.ndim == 0:
        return float(values[0])
    return values.reshape(levels.shape)


def quantile_25(x, ignore_nan=True):
    """
    Computes the first quartile (quantile at level 0.25) of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return quantile(x, 0.25, ignore_nan)


def quantile_75(x, ignore_nan=True):
    """
    Computes the third quartile (quantile at level 0.75) of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return quantile(x, 0.75, ignore_nan)


def quantile_range(x, ignore_nan=True):
    """
    Computes the interquartile range, quantile 0.75 minus quantile 0.25, of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_quantile_range, x, ignore_nan)


# ---------------------------------------------------------------------------------------------
# Change and slope features
# ---------------------------------------------------------------------------------------------


def rate_of_change(x, ignore_nan=True):
    """
    Computes the last value minus the first value, divided by the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    x = _open(x, ignore_nan)
    if x.size < 2:
        return _NAN
    return _features.dist_rate_of_change(_features.float_vector(x))


def sum_of_change(x, ignore_nan=True):
    """
    Computes the sum of the first differences of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        number of the element type of the series.
    """
    x = _open(x, ignore_nan)
    if x.size < 2:
        return _NAN
    return _typed(_features.dist_sum_of_change, x)


def absoluate_sum_of_changes(x, ignore_nan=True):
    """
    Computes the sum of the absolute first differences of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        number of the element type of the series.
    """
    x = _open(x, ignore_nan)
    if x.size < 2:
        return _NAN
    return _typed(_features.dist_absolute_sum_of_changes, x)


def absoluate_sum_of_change(x, ignore_nan=True):
    """
    Computes the sum of the absolute first differences (same as absoluate_sum_of_changes).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        number of the element type of the series.
    """
    return absoluate_sum_of_changes(x, ignore_nan)


def trend_slop(x, ignore_nan=True):
    """
    Computes the slope of the least-squares line of the values against their positions.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    x = _open(x, ignore_nan)
    if x.size < 2:
        return _NAN
    try:
        return _features.dist_trend_slope(_features.float_vector(x))
    except (TypeError, ValueError):
        return _NAN


def abs_energy(x, ignore_nan=True):
    """
    Computes the energy of the series, the sum of the squared values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        number of the element type of the series.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    return _typed(_features.dist_abs_energy, x)


def mean_abs_change(x, ignore_nan=True):
    """
    Computes the mean of the absolute first differences of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_mean_abs_change, x, ignore_nan)


def mean_change(x, ignore_nan=True):
    """
    Computes the mean of the first differences of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_mean_change, x, ignore_nan)


def mean_second_derivative_central(x, ignore_nan=True):
    """
    Computes the mean of the halved central second differences at the inner positions.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_mean_second_derivative_central, x, ignore_nan)


# ---------------------------------------------------------------------------------------------
# Mean-relative and run features
# ---------------------------------------------------------------------------------------------


def count_above_mean(x, ignore_nan=True):
    """
    Computes the number of values strictly greater than the mean of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        int.
    """
    return _scalar(_features.dist_count_above_mean, x, ignore_nan)


def count_below_mean(x, ignore_nan=True):
    """
    Computes the number of values strictly less than the mean of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        int.
    """
    return _scalar(_features.dist_count_below_mean, x, ignore_nan)


def mean_variance(x, ignore_nan=True):
    """
    Computes the standard deviation of the series divided by its mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_mean_variance, x, ignore_nan)


def large_standard_deviation(x, r=2.0, ignore_nan=True):
    """
    Computes whether the standard deviation exceeds r times the range of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        r (float, optional): multiple of the range (max - min). Default is 2.0.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        int, 1 or 0.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return 0
    return int(_features.dist_large_standard_deviation(_features.float_vector(x), _real(r, "r")))


def longest_strike_below_mean(x, ignore_nan=True):
    """
    Computes the length of the longest run of values at or below the mean of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        int.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return 0
    return _features.dist_longest_strike_below_mean(_features.float_vector(x))


def outlier_segment_count(x, consecutive=3, ignore_nan=True):
    """
    Computes the share of windows of consecutive values that all lie beyond 2 std of the mean.

    Parameters:
        x (numpy array, required): array of numbers.
        consecutive (int, optional): number of values in each window. Default is 3.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float (the int 0 when the series holds fewer values than consecutive).
    """
    x = _open(x, ignore_nan)
    n = x.size
    if n < consecutive or n < 1:
        return 0
    return _features.dist_outlier_segment_count(
        _features.float_vector(x), operator.index(consecutive)
    )


# ---------------------------------------------------------------------------------------------
# Light-curve percentile features (nearest-rank percentiles unless stated)
# ---------------------------------------------------------------------------------------------


def _flux_ratio(x, ignore_nan, lower, upper):
    return _scalar(_features.dist_flux_percentile_ratio, x, ignore_nan, lower, upper)


def flux_percentile_ratio_mid20(x, ignore_nan=True):
    """
    Computes (P60 - P40) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _flux_ratio(x, ignore_nan, 40.0, 60.0)


def flux_percentile_ratio_mid35(x, ignore_nan=True):
    """
    Computes (P67.5 - P32.5) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _flux_ratio(x, ignore_nan, 32.5, 67.5)


def flux_percentile_ratio_mid50(x, ignore_nan=True):
    """
    Computes (P75 - P25) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _flux_ratio(x, ignore_nan, 25.0, 75.0)


def flux_percentile_ratio_mid65(x, ignore_nan=True):
    """
    Computes (P82.5 - P17.5) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _flux_ratio(x, ignore_nan, 17.5, 82.5)


def flux_percentile_ratio_mid80(x, ignore_nan=True):
    """
    Computes (P90 - P10) / (P95 - P5) with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _flux_ratio(x, ignore_nan, 10.0, 90.0)


def percent_difference_flux_percentile(x, ignore_nan=True):
    """
    Computes (P95 - P5) / median with nearest-rank percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_percent_difference_flux_percentile, x, ignore_nan)


def percent_amplitude(x, ignore_nan=True):
    """
    Computes the largest absolute deviation from the median, divided by the median.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_percent_amplitude, x, ignore_nan)


def median_buffer_range_percentage(x, ignore_nan=True):
    """
    Computes the share of values strictly within a tenth of the range of the median.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_median_buffer_range_percentage, x, ignore_nan)


def g_skew(x, ignore_nan=True):
    """
    Computes the median of the values at or below the 3rd percentile plus the median of those at or above the 97th percentile, minus twice the median (linear percentiles).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_g_skew, x, ignore_nan)


@quiet
def anderson_darling(x, ignore_nan=True):
    """
    Computes the normality score 1 / (1 + exp(-10 (A2 - 0.3))) of the Anderson-Darling statistic A2 of the series against the fitted normal distribution.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    a2 = anderson(x, **_ANDERSON_OPTIONS).statistic
    return _features.dist_anderson_darling_score(float(a2))


# ---------------------------------------------------------------------------------------------
# Shape and dispersion features
# ---------------------------------------------------------------------------------------------


def coefficient_variation(x, k=1, ignore_nan=True):
    """
    Computes the coefficient of variation of order k, std^k / mean^k.

    Parameters:
        x (numpy array, required): array of numbers.
        k (float, optional): order, at least 0 (a negative order gives NaN). Default is 1.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    if k < 0:
        return _NAN
    return _features.dist_coefficient_variation(_features.float_vector(x), _real(k, "k"))


def mean_abs_dev(x, ignore_nan=True):
    """
    Computes the mean absolute deviation of the values from their mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_mean_abs_dev, x, ignore_nan)


def trimmed_mean(x, n=0.1, ignore_nan=True):
    """
    Computes the mean after cutting the proportion n of the values from each end.

    Parameters:
        x (numpy array, required): array of numbers.
        n (float, optional): proportion cut from each end of the sorted series. Default is 0.1.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    return _features.dist_trimmed_mean(_features.float_vector(x), int(n * x.size))


def mean_second_derivate_central(x, ignore_nan=True):
    """
    Computes the mean of the halved central second differences of the series.

    Parameters:
        x (numpy array, required): Array of integers.

    Return:
        float.
    """
    x = _open(x, ignore_nan)
    if x.size < 2:
        return _NAN
    return _features.dist_mean_second_derivative_central(_features.float_vector(x))


@quiet
def _moments_by_scipy(x, mom):
    return moment(x, order=mom) / np.std(x)


def moments(x, mom=1, ignore_nan=True):
    """
    Computes the central moment of order mom divided by the standard deviation.

    Parameters:
        x (numpy array, required): array of numbers.
        mom (int, optional): order of the central moment. Default is 1.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    try:
        order = operator.index(mom)
    except TypeError:
        order = -1
    if order < 0:
        return float(_moments_by_scipy(x, mom))
    return _features.dist_moments(_features.float_vector(x), order)


@quiet
def _histogram_edges(x, num_bins):
    return np.ascontiguousarray(np.histogram_bin_edges(x, bins=num_bins), dtype=np.float64)


def histogram_mode(x, num_bins="auto", ignore_nan=True):
    """
    Computes the mean centre of the fullest bins of the histogram of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        num_bins (int or str, optional): number of equal-width bins, or the name of a numpy
            bin estimator. Default is "auto".
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    values = _features.float_vector(x)
    if isinstance(num_bins, str) and num_bins == "auto":
        edges = _features.dist_histogram_edges_auto(values, x.dtype.kind in "biu")
    else:
        edges = _histogram_edges(x, num_bins)
    return _features.dist_histogram_mode(values, edges)


def bowley_skewness(x, ignore_nan=True):
    """
    Computes Bowley's quartile skewness (Q3 + Q1 - 2 Q2) / (Q3 - Q1).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    # The three quartiles come from one sorted copy of the cleaned series.
    return _scalar(_features.dist_bowley_skewness, x, ignore_nan)


def pearson_skewness(x, ignore_nan=True):
    """
    Computes Pearson's median skewness 3 (mean - median) / std.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_pearson_skewness, x, ignore_nan)


def burstiness(x, ignore_nan=True):
    """
    Computes the burstiness (r - 1) / (r + 1) with r = std / mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_burstiness, x, ignore_nan)


def improved_burstiness(x, ignore_nan=True):
    """
    Computes the burstiness corrected for the number n of values, (sqrt(n+1) r - sqrt(n-1)) / ((sqrt(n+1) - 2) r + sqrt(n-1)) with r = std / mean.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_improved_burstiness, x, ignore_nan)


def mle_gaussian(x, ignore_nan=True):
    """
    Computes the maximum-likelihood normal fit (location, scale) of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of two floats.
    """
    return _scalar(_features.dist_mle_gaussian, x, ignore_nan)


# ---------------------------------------------------------------------------------------------
# Proportion and outlier-test features
# ---------------------------------------------------------------------------------------------


def proportion_values_zero(x, ignore_nan=True):
    """
    Computes the share of values equal to zero.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_proportion_values_zero, x, ignore_nan)


def proportion_values_positive(x, ignore_nan=True):
    """
    Computes the sum of the positive values divided by the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_proportion_values_positive, x, ignore_nan)


def _band_share(kernel, x, p, ignore_nan):
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    values = _features.float_vector(x)
    try:
        if not isinstance(p, numbers.Real):
            raise TypeError(f"p must be a real number, not {type(p).__name__}")
        return kernel(values, float(p))
    except Exception:  # the band step yields NaN whatever goes wrong in it
        return _NAN


def proportion_within_std_mean(x, p=1, ignore_nan=True):
    """
    Computes the sum of the values within p standard deviations of the mean, divided by the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        p (float, optional): half-width of the band in standard deviations. Default is 1.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _band_share(_features.dist_proportion_within_std_mean, x, p, ignore_nan)


def proportion_within_std_median(x, p=1, ignore_nan=True):
    """
    Computes the sum of the values within p times 1.35 interquartile ranges of the median, divided by the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        p (float, optional): half-width of the band in units of the spread. Default is 1.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _band_share(_features.dist_proportion_within_std_median, x, p, ignore_nan)


def unique_prop(x, ignore_nan=True):
    """
    Computes the number of distinct values divided by the number of values.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_unique_prop, x, ignore_nan)


def p_left(x, th=0.1, ignore_nan=True):
    """
    Computes the distance from the mean beyond which the proportion th of the values lies, in units of the standard deviation.

    Parameters:
        x (numpy array, required): array of numbers.
        th (float, optional): proportion of the values farther from the mean. Default is 0.1.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    level = 1 - th
    return _features.dist_p_left(_features.float_vector(x), _real(level, "1 - th"))


def high_low_mu(x, ignore_nan=True):
    """
    Computes the distance of the mean of the values above the mean, divided by the distance of the mean of the values below it.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _scalar(_features.dist_high_low_mu, x, ignore_nan)


def _outlier_test(kernel, x, per, ignore_nan):
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    values = _features.float_vector(x)
    try:
        if not isinstance(per, numbers.Real):
            raise TypeError(f"per must be a real number, not {type(per).__name__}")
        return kernel(values, float(per), float(100 - per))
    except Exception:  # the trimming step yields NaN whatever goes wrong in it
        return _NAN


def std_outlier_test(x, per=2, ignore_nan=True):
    """
    Computes the standard deviation of the values strictly between the per-th and the (100 - per)-th percentiles, divided by the standard deviation of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        per (float, optional): percentile cut on each side, in percent. Default is 2.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _outlier_test(_features.dist_std_outlier_test, x, per, ignore_nan)


def mean_outlier_test(x, per=2, ignore_nan=True):
    """
    Computes the mean of the values strictly between the per-th and the (100 - per)-th percentiles.

    Parameters:
        x (numpy array, required): array of numbers.
        per (float, optional): percentile cut on each side, in percent. Default is 2.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float.
    """
    return _outlier_test(_features.dist_mean_outlier_test, x, per, ignore_nan)


# ---------------------------------------------------------------------------------------------
# Array-valued value transforms
# ---------------------------------------------------------------------------------------------


def fisher(x, ignore_nan=True):
    """
    Computes the Fisher transform arctanh of the values clipped to (-1 + 1e-8, 1 - 1e-8).

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of floats.
    """
    return _scalar(_features.dist_fisher, x, ignore_nan)


def ans_combe(x, ignore_nan=True):
    """
    Computes the Anscombe transform 2 sqrt(v + 3/8) of every value.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of floats.
    """
    return _scalar(_features.dist_ans_combe, x, ignore_nan)


def logit(x, ignore_nan=True):
    """
    Computes the log-odds ln(p / (1 - p)) of every value.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of floats.
    """
    return _scalar(_features.dist_logit, x, ignore_nan)


def differencing(x, ignore_nan=True):
    """
    Computes the first differences of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of n - 1 differences.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    return _typed(_features.dist_differencing, x)


def relative_differencing(x, ignore_nan=True):
    """
    Computes the relative change of every value from its predecessor, after flooring magnitudes at LEPS; the first element is 0 and the result is clipped to [-1e8, 1e8].

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of floats.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    return _features.dist_relative_differencing(_features.float_vector(x), _leps())


def box_cox(x, i_lambda=1, ignore_nan=True):
    """
    Computes the Box-Cox transform (v^lambda - 1) / lambda of every value, through the logarithm of max(v, LEPS); the plain logarithm when |lambda| <= 0.01.

    Parameters:
        x (numpy array, required): array of numbers.
        i_lambda (float, optional): transform parameter lambda. Default is 1.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of floats.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    log_only = bool(abs(i_lambda) <= 0.01)
    return _features.dist_box_cox(
        _features.float_vector(x), _real(i_lambda, "i_lambda"), _leps(), log_only
    )


def cumsum(x, ignore_nan=True):
    """
    Computes the running sums of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array (the int 0 for an empty series).
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return 0
    return _typed(_features.dist_cumsum, x)


# ---------------------------------------------------------------------------------------------
# Quantization
# ---------------------------------------------------------------------------------------------


def quantize(x, quantiles=50, ignore_nan=True):
    """
    Computes for every value the index of the nearest of its quantiles empirical quantile levels (fractions 0, 1/quantiles, ..., (quantiles - 1)/quantiles).

    Parameters:
        x (numpy array, required): array of numbers.
        quantiles (int, optional): number of levels. Default is 50.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of ints.
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    levels = operator.index(quantiles)
    if levels <= 0:
        raise ValueError("min() arg is an empty sequence")
    return _features.dist_quantize(_features.float_vector(x), levels)


# ---------------------------------------------------------------------------------------------
# Tiled-window variability features
# ---------------------------------------------------------------------------------------------


def _tiled(kernel, x, width, ignore_nan):
    x = _open(x, ignore_nan)
    n = x.size
    if n < 1:
        return _NAN
    if n < 2 * width or width <= 0:
        return 0
    return kernel(_features.float_vector(x), operator.index(width))


def stability(x, width=1, ignore_nan=True):
    """
    Computes the sample variance of the means of consecutive windows of width values.

    Parameters:
        x (numpy array, required): array of numbers.
        width (int, optional): window width. Default is 1.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float (the int 0 for fewer than two windows).
    """
    return _tiled(_features.dist_stability, x, width, ignore_nan)


def lumpiness(x, width=2, ignore_nan=True):
    """
    Computes the sample variance of the sample variances of consecutive windows of width values.

    Parameters:
        x (numpy array, required): array of numbers.
        width (int, optional): window width. Default is 2.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float (the int 0 for fewer than two windows).
    """
    return _tiled(_features.dist_lumpiness, x, width, ignore_nan)


# ---------------------------------------------------------------------------------------------
# Crossing, flat-spot and pair-slope features
# ---------------------------------------------------------------------------------------------


def median_crossing_points(x, ignore_nan=True):
    """
    Computes the number of times the series passes from one side of its median to the other.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        int.
    """
    x = _open(x, ignore_nan)
    if x.size < 2:
        return 0
    return _features.dist_median_crossing_points(_features.float_vector(x))


def mean_crossing_points(x, ignore_nan=True):
    """
    Computes the number of times the series passes from one side of its mean to the other.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        int.
    """
    x = _open(x, ignore_nan)
    if x.size < 2:
        return 0
    return _features.dist_mean_crossing_points(_features.float_vector(x))


def flat_spots(x, ignore_nan=True):
    """
    Computes the longest run of values that stay in one of ten equal-width bins of the range.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        int (NaN when the values cannot be binned).
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    try:
        longest = _features.dist_flat_spots(_features.float_vector(x))
    except TypeError:
        return _NAN
    return _NAN if longest != longest else int(longest)


def pair_slope_trend(x, n=None, ignore_nan=True):
    """
    Computes (rising steps - non-rising steps) / n over the last n values of the series.

    Parameters:
        x (numpy array, required): array of numbers.
        n (int, optional): number of most recent values; None for a quarter of the series
            length. Default is None.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        float (NaN when n is 0).
    """
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    if n is None:
        n = int(x.size * 0.25)
    tail = x[-n:]
    if n == 0:
        # A quarter of 1 to 3 values is no value at all: nothing to divide by.
        return _NAN
    return _features.dist_pair_slope_trend(_features.float_vector(tail), float(n))


# ---------------------------------------------------------------------------------------------
# Piecewise aggregates
# ---------------------------------------------------------------------------------------------


def _piecewise(kernel, whole, x, n_segments, ignore_nan):
    x = _open(x, ignore_nan)
    if x.size == 0:
        return _NAN
    if x.size < n_segments:
        return whole(_features.float_vector(x))
    segments = operator.index(n_segments)
    if segments <= 0:
        return np.empty(0, dtype=np.float64)
    return kernel(_features.float_vector(x), segments)


def piecewise_aggregate_mean(x, n_segments=3, ignore_nan=True):
    """
    Computes the means of n_segments consecutive segments of the series; the first (length mod n_segments) segments hold one value more than the others.

    Parameters:
        x (numpy array, required): array of numbers.
        n_segments (int, optional): number of segments. Default is 3.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of floats (the mean of the whole series for fewer values than segments).
    """
    return _piecewise(
        _features.dist_piecewise_aggregate_mean, _features.dist_mean, x, n_segments, ignore_nan
    )


def piecewise_aggregate_median(x, n_segments=3, ignore_nan=True):
    """
    Computes the medians of n_segments consecutive segments of the series; the first (length mod n_segments) segments hold one value more than the others.

    Parameters:
        x (numpy array, required): array of numbers.
        n_segments (int, optional): number of segments. Default is 3.
        ignore_nan (boolean, optional): if True, then NaN are ignored. Default is True.

    Return:
        numpy array of floats (the median of the whole series for fewer values than segments).
    """
    return _piecewise(
        _features.dist_piecewise_aggregate_median, _features.dist_median, x, n_segments, ignore_nan
    )
