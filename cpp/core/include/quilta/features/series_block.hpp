// Features at given parameters over a block of series of one length: one call computes a
// feature at every one of its settings on every series of the block, for the episode feature
// tables (each series of an episode summarised by every calculator setting).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace quilta::features {

// A feature on one series of finite values at one setting (its parameters in a fixed order,
// integers and flags held as doubles).
using SettingFeatureFn = double (*)(std::span<const double> x, std::span<const double> setting);

struct SettingFeatureEntry {
  std::string_view name;
  std::size_t n_params;
  SettingFeatureFn fn;
};

// The entry of `name`, or nullptr. The names are the public feature names, with two forms of
// the histogram mode: "histogram_mode_auto" (numpy's "auto" edges) and "histogram_mode_bins"
// (one parameter, a count of equal-width bins over the range, as numpy builds them).
// "shannon_entropy_bits" takes the rows as weights (the spectral and singular-value
// entropies hand in their spectra).
const SettingFeatureEntry* find_setting_feature(std::string_view name);

// numpy.histogram_bin_edges(x, bins) for a whole number of bins >= 1 over finite values: the
// range widened by 0.5 on each side when it is a single value, edges first + i * step with
// the last edge set to the maximum, as numpy.linspace computes them.
std::vector<double> equal_width_edges(std::span<const double> x, std::size_t bins);

// out[r * settings + s] = the feature of row r of `series` (rows × length, row-major) at
// setting s of `params` (settings × entry.n_params, row-major). Throws what the feature
// throws; the features whose Python functions answer NaN for any failure of their step
// (the outlier tests and the band shares) give NaN here too.
void setting_feature_block(const SettingFeatureEntry& entry, const double* series,
                           std::size_t rows, std::size_t length, const double* params,
                           std::size_t settings, double* out);

}  // namespace quilta::features
