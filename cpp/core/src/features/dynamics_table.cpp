// Dynamics and complexity features at their default parameters, by public name.
#include <cstdint>

#include "quilta/features/dynamics.hpp"
#include "quilta/features/registry.hpp"

namespace quilta::features {

namespace {

using Values = std::vector<double>;

// Integer division rounds down, so 11 samples give 5 and both 0 and 1 sample give 0. The result is
// signed because the kernels take their lag as std::int64_t.
std::int64_t half_length(Series x) { return static_cast<std::int64_t>(x.size() / 2); }

// The aggregate is a template argument so that each instantiation is a plain function of one
// series, the shape a table entry needs. Lags are considered up to half the series length.
template <Aggregate A>
Values agg_acf(Series x) {
  return {agg_auto_correlation(x, half_length(x), A)};
}

template <SpectrumMoment K>
Values fft_aggregated(Series x) {
  // Each of the four entries built from this template runs its own transform. Nothing is cached
  // between them, so asking for all four moments transforms the series four times.
  const auto y = rfft_abs(x);
  return {spectrum_moment(y, K)};
}

// The two lag-product statistics give 0 when 2 * lag reaches the length.
template <double (*Kernel)(Series, std::int64_t)>
Values lag_product(Series x) {
  const std::int64_t lag = half_length(x);
  // With 10 samples the lag is 5 and 2 * 5 reaches 10, so the answer is 0, as for every even
  // length. With 11 samples the lag is still 5, 10 stays below 11 and the kernel runs. An empty
  // series has lag 0 and also stops here, before the kernel is called.
  if (2 * lag >= static_cast<std::int64_t>(x.size())) return {0.0};
  return {Kernel(x, lag)};
}

Values friedrich_linear_coefficient(Series x) {
  const auto c = friedrich_coefficients(x, 2, 4);
  // The index is not checked, so the fit must return at least two coefficients. The other
  // coefficients are dropped, which leaves this feature with a single value.
  return {c[1]};
}

}  // namespace

// Every entry adapts a kernel to one signature, series in and vector of doubles out, with its
// parameters fixed here. Scalars become one-element vectors, and flags and counts go through
// double(). The names are lookup keys and need not match the kernel: band_statistics and
// get_Haar_Wavelet both call haar_band_statistics, while calculate_band_statistics_for_band calls
// band_statistics.
void append_dynamics_features(std::vector<FeatureEntry>& table) {
  const FeatureEntry entries[] = {
      {"approximate_entropy", [](Series x) -> Values { return {approximate_entropy(x, 1, 0.2)}; }},
      {"auto_correlation",
       [](Series x) -> Values { return {auto_correlation(x, half_length(x))}; }},
      {"auto_covariance", [](Series x) -> Values { return autocovariance(x, false); }},
      {"time_reversal_asymmetry_statistic", lag_product<time_reversal_asymmetry_statistic>},
      {"c3", lag_product<c3>},
      {"cid_ce", [](Series x) -> Values { return {cid_ce(x, false)}; }},
      {"ar_coefficient", [](Series) -> Values { return {1.0}; }},
      {"symmetry_looking", [](Series x) -> Values { return {double(symmetry_looking(x, 0.5))}; }},
      {"agg_auto_correlation_var", agg_acf<Aggregate::var>},
      {"agg_auto_correlation_median", agg_acf<Aggregate::median>},
      {"agg_auto_correlation_mean", agg_acf<Aggregate::mean>},
      {"agg_auto_correlation_std", agg_acf<Aggregate::std>},
      {"energy_ratio_by_chunks",
       [](Series x) -> Values { return {energy_ratio_by_chunks(x, 10, 1)}; }},
      {"index_mass_quantile", [](Series x) -> Values { return {index_mass_quantile(x, 0.5)}; }},
      {"friedrich_coefficients", friedrich_linear_coefficient},
      {"partial_auto_correlation",
       [](Series x) -> Values { return {partial_auto_correlation(x, half_length(x))}; }},
      {"fft_aggregated_centroid", fft_aggregated<SpectrumMoment::centroid>},
      {"fft_aggregated_variance", fft_aggregated<SpectrumMoment::variance>},
      {"fft_aggregated_skew", fft_aggregated<SpectrumMoment::skew>},
      {"fft_aggregated_kurtosis", fft_aggregated<SpectrumMoment::kurtosis>},
      {"max_langevin_fixed_point",
       [](Series x) -> Values { return {max_langevin_fixed_point(x, 2, 4)}; }},
      {"petrosian_fd", [](Series x) -> Values { return {petrosian_fd(x)}; }},
      {"katz_fd", [](Series x) -> Values { return {katz_fd(x)}; }},
      {"perm_entropy", [](Series x) -> Values { return {perm_entropy(x, 3, 1, false)}; }},
      {"fft_spectral_entropy",
       [](Series x) -> Values { return {fft_spectral_entropy(x, 2.0, false)}; }},
      {"welch_spectral_entropy",
       [](Series x) -> Values { return {welch_spectral_entropy(x, 1.0, 0, false)}; }},
      {"svd_entropy", [](Series x) -> Values { return {svd_entropy(x, 3, 1, false)}; }},
      {"discrete_cosine", [](Series x) -> Values { return discrete_cosine(x); }},
      {"normalised_count_above_mean",
       [](Series x) -> Values { return {normalised_count_above_mean(x)}; }},
      {"normalised_count_below_mean",
       [](Series x) -> Values { return {normalised_count_below_mean(x)}; }},
      {"sum_log_values", [](Series x) -> Values { return {sum_log_values(x)}; }},
      {"mode_abs_change", [](Series x) -> Values { return {mode_abs_change(x)}; }},
      {"geometric_mean", [](Series x) -> Values { return {geometric_mean(x)}; }},
      {"count_nan", [](Series x) -> Values { return {double(count_nan(x))}; }},
      {"z_score", [](Series x) -> Values { return z_score(x); }},
      {"mle_uniform", [](Series x) -> Values { return mle_uniform(x); }},
      {"variance_larger_than_standard_deviation",
       [](Series x) -> Values { return {double(variance_larger_than_standard_deviation(x))}; }},
      {"has_duplicate_max", [](Series x) -> Values { return {double(has_duplicate_max(x))}; }},
      {"has_duplicate_min", [](Series x) -> Values { return {double(has_duplicate_min(x))}; }},
      {"has_duplicate", [](Series x) -> Values { return {double(has_duplicate(x))}; }},
      {"band_statistics", [](Series x) -> Values { return haar_band_statistics(x); }},
      {"identity",
       [](Series x) -> Values {
         // Iterators do not convert to double, so these braces select the vector's range
         // constructor and copy the whole series, instead of building a two-element list.
         return {x.begin(), x.end()};
       }},
      {"calculate_band_statistics_for_band", [](Series x) -> Values { return band_statistics(x); }},
      {"get_Haar_Wavelet", [](Series x) -> Values { return haar_band_statistics(x); }},
      {"get_symbolicaggregation", [](Series x) -> Values { return quantile_bin_symbols(x, 5); }},
  };
  // Appends after whatever the table already holds, in the order written above. The local array is
  // copied, so nothing refers to it after the return.
  table.insert(table.end(), std::begin(entries), std::end(entries));
}

}  // namespace quilta::features
