"""
.. module:: functions
   :synopsis: Additional functions for feature extraction.

Non-finite values
-----------------

Several features give NaN or an infinity on ordinary series, by their definition:

- ``sum_log_values`` and ``geometric_mean``: NaN on a series holding a negative value (the
  logarithm of a negative number).
- ``coefficient_variation`` and ``mean_variance``: +inf on a series of mean zero whose values
  vary (they divide by the mean), NaN on a series of zeros; ``percent_amplitude`` likewise
  with the median (+inf on a varying series of median zero).
- ``auto_correlation`` and ``partial_auto_correlation``: NaN on a constant series and for a
  lag of the series length or more (``agg_auto_correlation_*`` give 0.0 on a constant
  series); the unit-root test features (``augmented_dickey_fuller_*``): NaN on a constant or
  too short series.
- On an empty series (after the missing values are dropped) most features give NaN; the
  sums and counts give 0, as do ``c3`` and ``time_reversal_asymmetry_statistic``.

The episode feature extractor replaces these values in its tables by default (its option
``impute_non_finite``); the functions themselves keep them.
"""

# Every public function takes one series ``x`` (a numpy array or pandas Series) first, its own
# parameters next and ``ignore_nan`` (default True) last, and returns one number, or an array
# for the value transforms. The computations run in the C++ core
# (``quilta_ts_libs._kernels.features``); the definitions live in the private modules
# ``_series_stats``, ``_distribution_features`` and ``_dynamics_features`` and are bound here
# in one fixed order.

import math
import numpy as np
import pandas as pd
import scipy.special as sp
import warnings
import itertools
import scipy.stats
import scipy
from scipy.stats import linregress
import logging

LOGGER = logging.getLogger(__name__)

try:
    from statsmodels.tsa import stattools
    from statsmodels.tsa.stattools import acf, adfuller, pacf
    from statsmodels.tools.sm_exceptions import MissingDataError
except ImportError:
    LOGGER.error("ImportError in function : statsmodels is not installed ")

try:
    from pywt import wavedec
except ImportError:
    LOGGER.error("ImportError in function : PyWavelets is not installed ")

from scipy.stats import anderson
from scipy.optimize import curve_fit
from scipy.interpolate import interp1d
from scipy.stats import moment
from scipy.stats import trim_mean
from scipy.stats import norm
from scipy.stats import uniform
from scipy.stats import mode
from scipy.stats.mstats import gmean
from scipy.stats import zscore
from numpy.linalg import LinAlgError
from numpy import cov, corrcoef
from math import factorial, log
from scipy.signal import periodogram, welch
from scipy.fftpack import dct
from collections import Counter

# Warnings of degenerate arithmetic are silenced per call (see quilta_ts_libs.utils.quiet), not
# by a process-wide filter: importing this module leaves the caller's warning filters untouched.

LEPS = 1e-20
THRESHOLD_TO_USE_FFT = 1250

from ._series_input import (  # noqa: E402
    check_single_dimensional_array,
    remove_nan_single_dimensional_array,
    remove_zero_single_dimensional_array,
)

# The feature functions, in their fixed definition order.
_FUNCTION_ORDER = (
    "check_single_dimensional_array remove_nan_single_dimensional_array "
    "remove_zero_single_dimensional_array length mean sum_values minimum maximum median std "
    "variance count skew kurtosis quantile quantile_25 quantile_75 quantile_range rate_of_change "
    "sum_of_change absoluate_sum_of_changes absoluate_sum_of_change trend_slop abs_energy "
    "mean_abs_change mean_change mean_second_derivative_central count_above_mean "
    "count_below_mean last_location_of_maximum last_location_of_minimum "
    "first_location_of_maximum first_location_of_minimum ratio_beyond_r_sigma "
    "large_standard_deviation longest_strike_below_mean longest_strike_above_mean "
    "percentage_of_reoccurring_datapoints_to_all_datapoints "
    "percentage_of_reoccurring_values_to_all_values sum_of_reoccurring_values "
    "sum_of_reoccurring_data_points ratio_unique_value_number_to_time_series_length "
    "corr_coefficient delta_diff past_value fft_coefficient_real fft_coefficient_abs amplitude "
    "rate_of_cumulative_sum mean_variance _tmp_acf autocor_length outlier_segment_count "
    "small_kurtosis median_abs_dev median_buffer_range_percentage pair_slope_trend "
    "flux_percentile_ratio_mid20 flux_percentile_ratio_mid35 flux_percentile_ratio_mid50 "
    "flux_percentile_ratio_mid65 flux_percentile_ratio_mid80 percent_difference_flux_percentile "
    "percent_amplitude anderson_darling g_skew cumsum quantize box_cox differencing "
    "relative_differencing logit ans_combe fisher lumpiness stability median_crossing_points "
    "mean_crossing_points flat_spots high_low_mu burstiness improved_burstiness "
    "pearson_skewness bowley_skewness histogram_mode moments mean_outlier_test "
    "std_outlier_test piecewise_aggregate_mean piecewise_aggregate_median p_left "
    "proportion_values_positive proportion_values_zero mean_second_derivate_central "
    "mean_abs_dev trimmed_mean unique_prop proportion_within_std_mean "
    "proportion_within_std_median coefficient_variation mle_gaussian mle_uniform "
    "variance_larger_than_standard_deviation has_duplicate_max has_duplicate_min has_duplicate "
    "approximate_entropy auto_correlation auto_covariance time_reversal_asymmetry_statistic "
    "_roll c3 cid_ce ar_coefficient symmetry_looking agg_auto_correlation_var "
    "agg_auto_correlation_median agg_auto_correlation_mean agg_auto_correlation_std "
    "energy_ratio_by_chunks index_mass_quantile friedrich_coefficients "
    "_estimate_friedrich_coefficients augmented_dickey_fuller_teststat "
    "augmented_dickey_fuller_p_value augmented_dickey_fuller_used_lag "
    "partial_auto_correlation _fft_aggregated fft_aggregated_centroid fft_aggregated_variance "
    "fft_aggregated_skew fft_aggregated_kurtosis max_langevin_fixed_point petrosian_fd katz_fd "
    "_time_delay_embed _multivariate_time_delay_embed _revese_time_delay_embed "
    "_multivariate_reverse_time_delay_embed perm_entropy fft_spectral_entropy "
    "welch_spectral_entropy svd_entropy discrete_cosine normalised_count_above_mean "
    "normalised_count_below_mean sum_log_values mode_abs_change geometric_mean count_nan "
    "z_score band_statistics identity calculate_band_statistics_for_band get_Haar_Wavelet "
    "get_symbolicaggregation"
).split()


def _bind_in_order():
    from . import _distribution_features, _dynamics_features, _series_stats

    sources = (_series_stats, _distribution_features, _dynamics_features)
    namespace = globals()
    for fname in _FUNCTION_ORDER:
        if fname in namespace:
            continue
        for src in sources:
            fn = getattr(src, fname, None)
            if fn is not None:
                namespace[fname] = fn
                break
        else:
            raise ImportError(f"feature function {fname!r} is defined by no feature module")


_bind_in_order()
del _bind_in_order


def _summary(fname):
    """The first line of a function's documentation text, blanks collapsed."""
    lines = [line.strip() for line in (globals()[fname].__doc__ or "").strip().splitlines()]
    return " ".join(lines[0].split()) if lines else "(internal, undocumented)"


def _listing():
    """The functions of the module, in definition order, with their one-line descriptions."""
    public = [name for name in _FUNCTION_ORDER if not name.startswith("_")]
    helpers = [name for name in _FUNCTION_ORDER if name.startswith("_")]
    lines = ["", "Functions", "---------", "",
             "%d functions, in definition order: %d public ones (feature functions and their "
             "input helpers), then %d internal helpers." % (
                 len(_FUNCTION_ORDER), len(public), len(helpers)), ""]
    lines += ["- ``%s``: %s" % (name, _summary(name)) for name in public]
    lines += ["", "Internal helpers:", ""]
    lines += ["- ``%s``: %s" % (name, _summary(name)) for name in helpers]
    return "\n".join(lines) + "\n"


# The module text lists every function, generated here from the definition order.
__doc__ = (__doc__ or "") + _listing()
del _listing, _summary
