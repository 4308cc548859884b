/*
 * Appends a group of series statistics to a feature table in which all functions share one shape:
 * a double series in, a vector of doubles out. Features returning one double go through the scalar
 * template, and those with an integer result or an extra argument through small adapters. The two
 * Fourier features already have that shape and are entered directly.
 */
#include "quilta/features/registry.hpp"
#include "quilta/features/series_stats.hpp"

namespace quilta::features {

namespace {

// The float64 overload is chosen by the template parameter's type.
template <double (*F)(std::span<const double>)>
std::vector<double> scalar(std::span<const double> x) {
  // F is a template argument and not a stored pointer, so each instantiation is a plain function
  // whose address can go into the table.
  return {F(x)};
}

std::vector<double> autocor_length_default(std::span<const double> x) {
  // The lag follows the length: 60 values use 30, and 200 or more use 100. An empty series gives 0
  // before the lag matters.
  return {static_cast<double>(autocor_length(x, autocor_default_lag(x.size())))};
}

std::vector<double> longest_strike_above_mean_value(std::span<const double> x) {
  // The integer result does not fit scalar, hence the cast. The exception for a NaN mean passes
  // through to the caller.
  return {static_cast<double>(longest_strike_above_mean(x))};
}

std::vector<double> ratio_beyond_2_sigma(std::span<const double> x) {
  // Functions of this shape take no settings, so r is fixed at 2, although the table name does not
  // show it.
  return {ratio_beyond_r_sigma(x, 2.0)};
}

}  // namespace

// New entries go behind those already present, and names are not checked for duplicates.
void append_series_stats_features(std::vector<FeatureEntry>& table) {
  table.insert(table.end(),
               {
                   {"median_abs_dev", &scalar<median_abs_dev>},
                   {"small_kurtosis", &scalar<small_kurtosis>},
                   {"rate_of_cumulative_sum", &scalar<rate_of_cumulative_sum>},
                   {"amplitude", &scalar<amplitude>},
                   {"autocor_length", &autocor_length_default},
                   {"past_value", &scalar<past_value>},
                   {"delta_diff", &scalar<delta_diff>},
                   {"corr_coefficient", &scalar<corr_coefficient>},
                   {"fft_coefficient_abs", &fft_coefficient_abs},
                   {"fft_coefficient_real", &fft_coefficient_real},
                   {"ratio_unique_value_number_to_time_series_length",
                    &scalar<ratio_unique_value_number_to_time_series_length>},
                   {"sum_of_reoccurring_data_points", &scalar<sum_of_reoccurring_data_points>},
                   {"sum_of_reoccurring_values", &scalar<sum_of_reoccurring_values>},
                   {"percentage_of_reoccurring_values_to_all_values",
                    &scalar<percentage_of_reoccurring_values_to_all_values>},
                   {"percentage_of_reoccurring_datapoints_to_all_datapoints",
                    &scalar<percentage_of_reoccurring_datapoints_to_all_datapoints>},
                   {"first_location_of_minimum", &scalar<first_location_of_minimum>},
                   {"first_location_of_maximum", &scalar<first_location_of_maximum>},
                   {"last_location_of_minimum", &scalar<last_location_of_minimum>},
                   {"last_location_of_maximum", &scalar<last_location_of_maximum>},
                   {"longest_strike_above_mean", &longest_strike_above_mean_value},
                   {"ratio_beyond_r_sigma", &ratio_beyond_2_sigma},
               });
}

}  // namespace quilta::features
