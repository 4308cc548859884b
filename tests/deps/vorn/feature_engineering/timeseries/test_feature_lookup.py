"""Feature name table and random feature sets."""

import random
import types

import pytest

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import feature_lookup
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.feature_lookup import (
    MAPPING,
    get_random_featureset,
    mapper,
)

AGGREGATIONS = ["mean", "max", "min", "median", "std", "sum", "count", "skew", "kurt"]

# The table's keys in their fixed order.
KEYS = (
    "check_single_dimensional_array remove_nan_single_dimensional_array "
    "remove_zero_single_dimensional_array sum_values minimum maximum kurtosis quantile "
    "calculate_band_statistics_for_band get_Haar_Wavelet get_symbolicaggregation "
    "mean max min median std sum count skew kurt "
    "quantile_25 quantile_75 quantile_range rate_of_change sum_of_change absoluate_sum_of_change "
    "trend_slop abs_energy mean_abs_change mean_change mean_second_derivate_central "
    "count_above_mean count_below_mean corr_coefficient delta_diff past_value "
    "fft_coefficient_real fft_coefficient_abs fft_aggregated_centroid fft_aggregated_skew "
    "variance last_location_of_maximum last_location_of_minimum first_location_of_maximum "
    "first_location_of_minimum ratio_beyond_r_sigma large_standard_deviation "
    "longest_strike_below_mean longest_strike_above_mean "
    "percentage_of_reoccurring_datapoints_to_all_datapoints "
    "percentage_of_reoccurring_values_to_all_values sum_of_reoccurring_values "
    "sum_of_reoccurring_data_points ratio_unique_value_number_to_time_series_length amplitude "
    "rate_of_cumulative_sum mean_variance autocor_length outlier_segment_count small_kurtosis "
    "median_abs_dev median_buffer_range_percentage pair_slope_trend flux_percentile_ratio_mid20 "
    "flux_percentile_ratio_mid35 flux_percentile_ratio_mid50 flux_percentile_ratio_mid65 "
    "flux_percentile_ratio_mid80 percent_difference_flux_percentile percent_amplitude "
    "anderson_darling g_skew cumsum quantize box_cox differencing relative_differencing logit "
    "ans_combe fisher lumpiness stability median_crossing_points mean_crossing_points flat_spots "
    "high_low_mu burstiness improved_burstiness pearson_skewness bowley_skewness histogram_mode "
    "moments mean_outlier_test std_outlier_test piecewise_aggregate_mean "
    "piecewise_aggregate_median p_left proportion_values_positive proportion_values_zero "
    "mean_abs_dev trimmed_mean unique_prop proportion_within_std_mean "
    "proportion_within_std_median coefficient_variation mle_gaussian mle_uniform "
    "variance_larger_than_standard_deviation has_duplicate_max has_duplicate_min has_duplicate "
    "approximate_entropy auto_correlation auto_covariance time_reversal_asymmetry_statistic c3 "
    "cid_ce ar_coefficient symmetry_looking agg_auto_correlation_var agg_auto_correlation_median "
    "agg_auto_correlation_mean agg_auto_correlation_std energy_ratio_by_chunks "
    "index_mass_quantile friedrich_coefficients augmented_dickey_fuller_teststat "
    "augmented_dickey_fuller_p_value augmented_dickey_fuller_used_lag partial_auto_correlation "
    "fft_aggregated_variance fft_aggregated_kurtosis max_langevin_fixed_point petrosian_fd "
    "katz_fd perm_entropy fft_spectral_entropy welch_spectral_entropy svd_entropy "
    "discrete_cosine normalised_count_above_mean normalised_count_below_mean sum_log_values "
    "mode_abs_change geometric_mean count_nan z_score band_statistics identity length"
).split()


def test_keys_keep_the_table_order():
    assert len(KEYS) == 150 and len(set(KEYS)) == 150
    assert list(MAPPING) == [k for k in KEYS if k in MAPPING]


def test_values_are_the_functions_or_the_aggregation_names():
    for key, value in MAPPING.items():
        if key in AGGREGATIONS:
            assert value == key
        elif key == "absoluate_sum_of_change":
            assert value is functions.absoluate_sum_of_changes
        else:
            assert value is getattr(functions, key)


def test_full_table():
    assert list(MAPPING) == KEYS
    assert list(MAPPING)[11:20] == AGGREGATIONS
    assert sum(callable(v) for v in MAPPING.values()) == 141


class TestMapper:
    def test_aggregation_names_come_back_as_text(self):
        assert mapper("mean") == "mean" and mapper(name="kurt") == "kurt"
        assert mapper("kurtosis") is functions.kurtosis

    def test_aliases_are_only_the_table_keys(self):
        assert mapper("absoluate_sum_of_change") is functions.absoluate_sum_of_changes
        assert mapper("mean_second_derivate_central") is functions.mean_second_derivate_central
        assert mapper("check_single_dimensional_array") is functions.check_single_dimensional_array
        assert mapper("quantile") is mapper("quantile")

    @pytest.mark.parametrize(
        "name",
        ["absoluate_sum_of_changes", "mean_second_derivative_central", "Mean", " mean", ""],
    )
    def test_unknown_names_raise_key_error(self, name):
        with pytest.raises(KeyError) as info:
            mapper(name)
        assert info.value.args == (name,)

    def test_argument_count(self):
        with pytest.raises(TypeError, match="mapper"):
            mapper()
        with pytest.raises(TypeError, match="mapper"):
            mapper("mean", "max")


class TestRandomFeatureset:
    def test_empty_draw_leaves_the_generator_alone(self):
        state = random.getstate()
        assert get_random_featureset(0) == (None, None)
        assert random.getstate() == state

    def test_whole_table(self):
        pd_features, np_features = get_random_featureset(len(MAPPING))
        assert sorted(pd_features) == sorted(AGGREGATIONS)
        assert sorted(np_features) == sorted(set(MAPPING) - set(AGGREGATIONS))

    def test_draw_order_and_split_follow_the_shared_generator(self):
        random.seed(11)
        drawn = random.sample(list(MAPPING), 40)
        random.seed(11)
        pd_features, np_features = get_random_featureset(40)
        assert pd_features == [n for n in drawn if n in AGGREGATIONS]
        assert np_features == [n for n in drawn if n not in AGGREGATIONS]
        for name in ("minimum", "maximum", "sum_values", "kurtosis", "quantile"):
            assert name not in pd_features

    def test_one_sided_draws_give_none(self):
        random.seed(0)
        draws = [get_random_featureset(1) for _ in range(300)]
        assert {(a is None, b is None) for a, b in draws} == {(True, False), (False, True)}
        assert all(len(a or b) == 1 for a, b in draws)

    @pytest.mark.parametrize("size", [-1, len(MAPPING) + 1])
    def test_sizes_out_of_range(self, size):
        with pytest.raises(ValueError):
            get_random_featureset(size)


def test_a_function_missing_from_functions_fails_the_table_with_an_import_error(monkeypatch):
    partial = types.ModuleType(functions.__name__)
    partial.__dict__.update((k, v) for k, v in vars(functions).items() if k != "amplitude")
    monkeypatch.setattr(feature_lookup, "functions", partial)
    with pytest.raises(ImportError, match="amplitude"):
        feature_lookup._build_mapping()


def test_functions_module_binds_every_feature_in_definition_order():
    bound = [name for name in functions._FUNCTION_ORDER if hasattr(functions, name)]
    assert bound == list(functions._FUNCTION_ORDER)
    assert len(functions._FUNCTION_ORDER) == 156
