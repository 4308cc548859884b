// Distribution features at their default parameters, under the names of the feature name
// table. Every entry receives a non-empty window without NaN.
#include <cmath>
#include <limits>

#include "quilta/features/distribution.hpp"
#include "quilta/features/registry.hpp"

namespace quilta::features {

namespace {

using Values = std::vector<double>;
using Window = std::span<const double>;

// NaN marks a feature that the window is too short to define. Other wrappers below answer 0.0 for
// a short window, so the fallback is chosen feature by feature.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Table functions return a vector, so a scalar feature travels as one element. The braces pick the
// initializer-list constructor: one(3.0) holds the value 3.0, not three zeros.
Values one(double v) { return {v}; }

// Widens a result with another element type to double so that it fits the common return type; the
// quantize entry goes through it.
template <typename T>
Values as_values(const std::vector<T>& v) {
  return Values(v.begin(), v.end());
}

// Features defined from two values on: a shorter window gives NaN.
template <double (*F)(Window)>
Values from_two(Window x) {
  // The size is tested before F runs, so F is not called with fewer than two values.
  return one(x.size() < 2 ? kNaN : F(x));
}

// Lower and Upper are percent levels placed evenly around 50. The middle 20 percent is 40 to 60,
// the middle 35 percent 32.5 to 67.5. As template arguments they are fixed in the function itself,
// and the table can hold a plain function.
template <double Lower, double Upper>
Values flux_ratio(Window x) {
  return one(flux_percentile_ratio(x, Lower, Upper));
}

// Works on the last quarter of the window, rounded down. Ten values give n = 2, so the last two
// are passed on together with 2.0. One to three values give n = 0 and end in NaN before an empty
// tail could be taken.
Values default_pair_slope_trend(Window x) {
  const auto n = static_cast<std::size_t>(static_cast<double>(x.size()) * 0.25);
  if (n == 0) return one(kNaN);
  return one(pair_slope_trend(x.subspan(x.size() - std::min(n, x.size())), static_cast<double>(n)));
}

// A window shorter than the required run of three reports 0.0 rather than NaN. The size is cast to
// signed so that both sides of the comparison have the same signedness.
Values default_outlier_segment_count(Window x) {
  constexpr std::int64_t consecutive = 3;
  if (static_cast<std::int64_t>(x.size()) < consecutive) return one(0.0);
  return one(outlier_segment_count(x, consecutive));
}

// F runs only when at least two tiles of Width values fit: four values for lumpiness (Width 2),
// two for stability (Width 1). Below that the answer is 0.0.
template <std::int64_t Width, double (*F)(Window, std::int64_t)>
Values tiled(Window x) {
  if (static_cast<std::int64_t>(x.size()) < 2 * Width) return one(0.0);
  return one(F(x, Width));
}

// With fewer than three values the window cannot fill three segments, so Whole summarises it as a
// single number. The result length therefore depends on the window size: two values give one
// entry, their mean or median.
template <std::vector<double> (*F)(Window, std::int64_t), double (*Whole)(Window)>
Values segments(Window x) {
  constexpr std::int64_t n_segments = 3;
  if (static_cast<std::int64_t>(x.size()) < n_segments) return one(Whole(x));
  return F(x, n_segments);
}

// The second argument is a count, not a share: a tenth of the window, truncated. 25 values pass 2,
// and fewer than ten pass 0.
Values default_trimmed_mean(Window x) {
  return one(trimmed_mean(x, static_cast<std::int64_t>(0.1 * static_cast<double>(x.size()))));
}

// The bin edges are derived from the same window that is then counted, so they have to be computed
// anew for each call.
Values default_histogram_mode(Window x) {
  return one(histogram_mode(x, histogram_edges_auto(x, false)));
}

// Chains two steps: the raw statistic is computed from the window, and only its score is reported.
Values default_anderson_darling(Window x) {
  return one(anderson_darling_score(anderson_darling_statistic(x)));
}

// The level is given as a one-element list because quantiles takes a list of levels and returns a
// vector, which is handed on unchanged.
Values default_quantile(Window x) {
  const double levels[] = {0.5};
  return quantiles(x, levels);
}

// Level is a template argument, so each instantiation is an ordinary function that needs no
// captured state in the table.
template <double Level>
Values fixed_quantile(Window x) {
  const double levels[] = {Level};
  return quantiles(x, levels);
}

Values default_mle_gaussian(Window x) {
  const auto fit = mle_gaussian(x);
  return {fit[0], fit[1]};
}

}  // namespace

// Appends after whatever the table already holds and keeps the order below. Three kinds of entry
// occur: scalars wrapped by one(), features such as cumsum that return their vector directly, and
// the wrappers above where a default or a short-window rule needs code. Arguments written in a
// lambda, such as the 2.0 of large_standard_deviation, are the feature's defaults, so editing one
// changes what that name reports.
void append_distribution_features(std::vector<FeatureEntry>& table) {
  const FeatureEntry entries[] = {
      {"sum_values", [](Window x) { return one(sum_values(x)); }},
      {"minimum", [](Window x) { return one(minimum(x)); }},
      {"maximum", [](Window x) { return one(maximum(x)); }},
      {"kurtosis", [](Window x) { return one(kurtosis(x)); }},
      {"quantile", default_quantile},
      {"quantile_25", fixed_quantile<0.25>},
      {"quantile_75", fixed_quantile<0.75>},
      {"quantile_range", [](Window x) { return one(quantile_range(x)); }},
      {"rate_of_change", from_two<rate_of_change>},
      {"sum_of_change", from_two<sum_of_change>},
      {"absoluate_sum_of_change", from_two<absolute_sum_of_changes>},
      {"trend_slop", from_two<trend_slope>},
      {"abs_energy", [](Window x) { return one(abs_energy(x)); }},
      {"mean_abs_change", [](Window x) { return one(mean_abs_change(x)); }},
      {"mean_change", [](Window x) { return one(mean_change(x)); }},
      {"mean_second_derivate_central", from_two<mean_second_derivative_central>},
      {"count_above_mean", [](Window x) { return one(count_above_mean(x)); }},
      {"count_below_mean", [](Window x) { return one(count_below_mean(x)); }},
      {"variance", [](Window x) { return one(variance(x)); }},
      {"large_standard_deviation",
       [](Window x) { return one(large_standard_deviation(x, 2.0) ? 1.0 : 0.0); }},
      {"longest_strike_below_mean",
       [](Window x) { return one(static_cast<double>(longest_strike_below_mean(x))); }},
      {"mean_variance", [](Window x) { return one(mean_variance(x)); }},
      {"outlier_segment_count", default_outlier_segment_count},
      {"median_buffer_range_percentage",
       [](Window x) { return one(median_buffer_range_percentage(x)); }},
      {"pair_slope_trend", default_pair_slope_trend},
      {"flux_percentile_ratio_mid20", flux_ratio<40.0, 60.0>},
      {"flux_percentile_ratio_mid35", flux_ratio<32.5, 67.5>},
      {"flux_percentile_ratio_mid50", flux_ratio<25.0, 75.0>},
      {"flux_percentile_ratio_mid65", flux_ratio<17.5, 82.5>},
      {"flux_percentile_ratio_mid80", flux_ratio<10.0, 90.0>},
      {"percent_difference_flux_percentile",
       [](Window x) { return one(percent_difference_flux_percentile(x)); }},
      {"percent_amplitude", [](Window x) { return one(percent_amplitude(x)); }},
      {"anderson_darling", default_anderson_darling},
      {"g_skew", [](Window x) { return one(g_skew(x)); }},
      {"cumsum", [](Window x) { return cumsum(x); }},
      {"quantize", [](Window x) { return as_values(quantize(x, 50)); }},
      {"box_cox", [](Window x) { return box_cox(x, 1.0, 1e-20, false); }},
      {"differencing", [](Window x) { return differencing(x); }},
      {"relative_differencing", [](Window x) { return relative_differencing(x, 1e-20); }},
      {"logit", [](Window x) { return logit(x); }},
      {"ans_combe", [](Window x) { return ans_combe(x); }},
      {"fisher", [](Window x) { return fisher(x); }},
      {"lumpiness", tiled<2, lumpiness>},
      {"stability", tiled<1, stability>},
      {"median_crossing_points",
       [](Window x) {
         // A single value has no neighbour to cross to, so the count is 0 and not NaN.
         return one(x.size() < 2 ? 0.0 : static_cast<double>(median_crossing_points(x)));
       }},
      {"mean_crossing_points",
       [](Window x) {
         // Same rule as for the median: below two values there is no pair, hence 0.
         return one(x.size() < 2 ? 0.0 : static_cast<double>(mean_crossing_points(x)));
       }},
      {"flat_spots", [](Window x) { return one(flat_spots(x)); }},
      {"high_low_mu", [](Window x) { return one(high_low_mu(x)); }},
      {"burstiness", [](Window x) { return one(burstiness(x)); }},
      {"improved_burstiness", [](Window x) { return one(improved_burstiness(x)); }},
      {"pearson_skewness", [](Window x) { return one(pearson_skewness(x)); }},
      {"bowley_skewness", [](Window x) { return one(bowley_skewness(x)); }},
      {"histogram_mode", default_histogram_mode},
      {"moments", [](Window x) { return one(moments(x, 1)); }},
      {"mean_outlier_test", [](Window x) { return one(mean_outlier_test(x, 2.0, 98.0)); }},
      {"std_outlier_test", [](Window x) { return one(std_outlier_test(x, 2.0, 98.0)); }},
      {"piecewise_aggregate_mean", segments<piecewise_aggregate_mean, mean>},
      {"piecewise_aggregate_median", segments<piecewise_aggregate_median, median>},
      {"p_left", [](Window x) { return one(p_left(x, 1 - 0.1)); }},
      {"proportion_values_positive", [](Window x) { return one(proportion_values_positive(x)); }},
      {"proportion_values_zero", [](Window x) { return one(proportion_values_zero(x)); }},
      {"mean_abs_dev", [](Window x) { return one(mean_abs_dev(x)); }},
      {"trimmed_mean", default_trimmed_mean},
      {"unique_prop", [](Window x) { return one(unique_prop(x)); }},
      {"proportion_within_std_mean",
       [](Window x) { return one(proportion_within_std_mean(x, 1.0)); }},
      {"proportion_within_std_median",
       [](Window x) { return one(proportion_within_std_median(x, 1.0)); }},
      {"coefficient_variation", [](Window x) { return one(coefficient_variation(x, 1.0)); }},
      {"mle_gaussian", default_mle_gaussian},
      {"length", [](Window x) { return one(static_cast<double>(x.size())); }},
  };
  // The local array ends with this call, so the entries are copied into the table.
  table.insert(table.end(), std::begin(entries), std::end(entries));
}

}  // namespace quilta::features
