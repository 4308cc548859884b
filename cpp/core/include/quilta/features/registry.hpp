// Name table of the C++ feature kernels, for batched per-window feature computation.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace quilta::features {

// A feature at its default parameters, on a window that holds at least one value and no NaN.
// Scalar features return one value; array-valued features return all of theirs.
using FeatureFn = std::vector<double> (*)(std::span<const double>);

struct FeatureEntry {
  std::string_view name;  // the feature's public name, as the Python name table spells it
  FeatureFn fn;
};

// Each feature family appends its entries; feature_table() concatenates them once.
void append_series_stats_features(std::vector<FeatureEntry>& table);
void append_distribution_features(std::vector<FeatureEntry>& table);
void append_dynamics_features(std::vector<FeatureEntry>& table);

// All entries, in family order; built on first use and immutable afterwards.
const std::vector<FeatureEntry>& feature_table();

// The entry of `name`, or nullptr when no C++ kernel carries that name.
const FeatureEntry* find_feature(std::string_view name);

}  // namespace quilta::features
