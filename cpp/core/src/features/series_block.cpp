/*
 * Maps feature names to functions that take a series plus a row of numeric settings, and applies
 * such a function to a whole matrix of series. A caller looks up an entry with
 * find_setting_feature and hands it to setting_feature_block, which runs over rows outside and
 * settings inside and writes a row-major table of rows by settings. Settings travel as doubles, so
 * the table entries convert their own to integers, flags or thresholds. histogram_mode_block does
 * the same row-wise job for a function whose bin edges differ from row to row.
 */
#include "quilta/features/series_block.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "quilta/features/distribution.hpp"
#include "quilta/features/dynamics.hpp"
#include "quilta/features/series_stats.hpp"

namespace quilta::features {

namespace {

using Setting = std::span<const double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both casts drop the fraction, so 2.9 becomes 2. The setting must be finite and fit the target
// type, since C++ gives no defined result otherwise.
std::int64_t whole(double v) { return static_cast<std::int64_t>(v); }
int small(double v) { return static_cast<int>(v); }

// The step of a function that answers NaN whatever goes wrong in it.
template <typename F>
double nan_on_failure(F&& f) {
  try {
    // Only the entries wrapped this way swallow an exception. From an unwrapped entry it leaves
    // setting_feature_block, with the cells after it unwritten.
    return f();
  } catch (const std::exception&) {
    return kNaN;
  }
}

double quantile_at(Series x, Setting p) {
  // quantiles takes a list of levels, so the one setting is wrapped in an array and the one result
  // read back.
  const double level[1] = {p[0]};
  return quantiles(x, level)[0];
}

double histogram_mode_auto(Series x, Setting) {
  const auto edges = histogram_edges_auto(x, false);
  return histogram_mode(x, edges);
}

double friedrich_coefficient(Series x, Setting p) {
  const auto c = friedrich_coefficients(x, small(p[0]), small(p[1]));
  // The third setting picks one coefficient from the fitted vector, and an index past its end
  // gives NaN instead of an error. With four coefficients, 3 reads the last one and 4 gives NaN.
  const auto k = static_cast<std::size_t>(p[2]);
  return k < c.size() ? c[k] : kNaN;
}

// The number in each entry is the stride with which setting_feature_block slices params, so it
// must cover the highest p index the function reads: perm_entropy reads p[0] to p[2] and declares
// 3. Names are matched letter for letter, so correcting the spelling of one breaks callers that
// look it up.
const SettingFeatureEntry kEntries[] = {
    {"mean", 0, [](Series x, Setting) { return mean(x); }},
    {"median", 0, [](Series x, Setting) { return median(x); }},
    {"std", 0, [](Series x, Setting) { return std_dev(x, 0); }},
    {"skew", 0, [](Series x, Setting) { return skewness(x); }},
    {"absoluate_sum_of_changes", 0,
     [](Series x, Setting) { return absolute_sum_of_changes(x); }},
    {"mean_second_derivative_central", 0,
     [](Series x, Setting) { return mean_second_derivative_central(x); }},
    {"quantile", 1, quantile_at},
    {"ratio_beyond_r_sigma", 1, [](Series x, Setting p) { return ratio_beyond_r_sigma(x, p[0]); }},
    {"large_standard_deviation", 1,
     [](Series x, Setting p) { return large_standard_deviation(x, p[0]) ? 1.0 : 0.0; }},
    {"outlier_segment_count", 1,
     [](Series x, Setting p) { return outlier_segment_count(x, whole(p[0])); }},
    {"lumpiness", 1, [](Series x, Setting p) { return lumpiness(x, whole(p[0])); }},
    {"stability", 1, [](Series x, Setting p) { return stability(x, whole(p[0])); }},
    {"histogram_mode_auto", 0, histogram_mode_auto},
    {"moments", 1, [](Series x, Setting p) { return moments(x, whole(p[0])); }},
    {"mean_outlier_test", 2,
     [](Series x, Setting p) {
       return nan_on_failure([&] { return mean_outlier_test(x, p[0], p[1]); });
     }},
    {"std_outlier_test", 2,
     [](Series x, Setting p) {
       return nan_on_failure([&] { return std_outlier_test(x, p[0], p[1]); });
     }},
    {"p_left", 1, [](Series x, Setting p) { return p_left(x, p[0]); }},
    {"trimmed_mean", 1, [](Series x, Setting p) { return trimmed_mean(x, whole(p[0])); }},
    {"proportion_within_std_mean", 1,
     [](Series x, Setting p) {
       return nan_on_failure([&] { return proportion_within_std_mean(x, p[0]); });
     }},
    {"proportion_within_std_median", 1,
     [](Series x, Setting p) {
       return nan_on_failure([&] { return proportion_within_std_median(x, p[0]); });
     }},
    {"coefficient_variation", 1,
     [](Series x, Setting p) { return coefficient_variation(x, p[0]); }},
    {"approximate_entropy", 2,
     [](Series x, Setting p) { return approximate_entropy(x, small(p[0]), p[1]); }},
    {"auto_correlation", 1, [](Series x, Setting p) { return auto_correlation(x, whole(p[0])); }},
    {"time_reversal_asymmetry_statistic", 1,
     [](Series x, Setting p) { return time_reversal_asymmetry_statistic(x, whole(p[0])); }},
    {"c3", 1, [](Series x, Setting p) { return c3(x, whole(p[0])); }},
    {"cid_ce", 1, [](Series x, Setting p) { return cid_ce(x, p[0] != 0.0); }},
    {"symmetry_looking", 1,
     [](Series x, Setting p) { return static_cast<double>(symmetry_looking(x, p[0])); }},
    {"energy_ratio_by_chunks", 2,
     [](Series x, Setting p) { return energy_ratio_by_chunks(x, whole(p[0]), whole(p[1])); }},
    {"index_mass_quantile", 1, [](Series x, Setting p) { return index_mass_quantile(x, p[0]); }},
    {"friedrich_coefficients", 3, friedrich_coefficient},
    {"max_langevin_fixed_point", 2,
     [](Series x, Setting p) {
       return max_real_root(friedrich_coefficients(x, small(p[0]), small(p[1])));
     }},
    {"perm_entropy", 3,
     [](Series x, Setting p) { return perm_entropy(x, whole(p[0]), whole(p[1]), p[2] != 0.0); }},
    {"shannon_entropy_bits", 0, [](Series x, Setting) { return shannon_entropy_bits(x); }},
};

}  // namespace

// Scans the table in order and gives nullptr for an unknown name, which the caller must test. The
// result points into static storage, so it stays valid and must not be freed.
const SettingFeatureEntry* find_setting_feature(std::string_view name) {
  for (const auto& e : kEntries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

void histogram_mode_block(const double* series, std::size_t rows, std::size_t length,
                          const double* edges, std::size_t n_edges, double* out) {
  // With zero rows nothing is read, so an empty length is an error only when there is a row to
  // compute.
  if (length == 0 && rows > 0) {
    throw std::invalid_argument("histogram_mode_block: the series are empty");
  }
  if (n_edges < 2) throw std::invalid_argument("histogram_mode_block: at least two bin edges");
  for (std::size_t r = 0; r < rows; ++r) {
    // Each row has its own edges, so edges must hold rows * n_edges values.
    out[r] = histogram_mode(Series(series + r * length, length),
                            std::span<const double>(edges + r * n_edges, n_edges));
  }
}

void setting_feature_block(const SettingFeatureEntry& entry, const double* series,
                           std::size_t rows, std::size_t length, const double* params,
                           std::size_t settings, double* out) {
  if (length == 0 && rows > 0) {
    throw std::invalid_argument("setting_feature_block: the series are empty");
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const Series x(series + r * length, length);
    for (std::size_t s = 0; s < settings; ++s) {
      // For an entry without settings p is empty, yet settings must still be 1 for a column to be
      // written.
      const Setting p(params + s * entry.n_params, entry.n_params);
      // With 3 settings, row 2 and setting 1 land in out[7].
      out[r * settings + s] = entry.fn(x, p);
    }
  }
}

}  // namespace quilta::features
