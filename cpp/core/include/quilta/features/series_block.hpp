// Features at given parameters over a block of series of one length: one call computes a
// feature at every one of its settings on every series of the block, for the episode feature
// tables (each series of an episode summarised by every calculator setting).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quilta::features {

// A feature on one series of finite values at one setting (its parameters in a fixed order,
// integers and flags held as doubles).
using SettingFeatureFn = double (*)(std::span<const double> x, std::span<const double> setting);

struct SettingFeatureEntry {
  std::string_view name;
  std::size_t n_params;
  SettingFeatureFn fn;
};

// The entry of `name`, or nullptr. The names are the public feature names; the histogram
// mode at numpy's "auto" edges is "histogram_mode_auto" (its other bin counts take edges per
// series: histogram_mode_block).
// "shannon_entropy_bits" takes the rows as weights (the spectral and singular-value
// entropies hand in their spectra).
const SettingFeatureEntry* find_setting_feature(std::string_view name);

// out[r] = histogram_mode of row r of `series` (rows × length, row-major) over row r of
// `edges` (rows × n_edges, increasing): the edges each series' bins were given by the caller.
void histogram_mode_block(const double* series, std::size_t rows, std::size_t length,
                          const double* edges, std::size_t n_edges, double* out);

// out[r * settings + s] = the feature of row r of `series` (rows × length, row-major) at
// setting s of `params` (settings × entry.n_params, row-major). Throws what the feature
// throws; the features whose Python functions answer NaN for any failure of their step
// (the outlier tests and the band shares) give NaN here too.
void setting_feature_block(const SettingFeatureEntry& entry, const double* series,
                           std::size_t rows, std::size_t length, const double* params,
                           std::size_t settings, double* out);

}  // namespace quilta::features
