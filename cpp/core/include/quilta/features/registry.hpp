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

// How the feature treats missing values (NaN) of a window. Features are defined on the values
// that are present: the NaN entries are dropped first (`drop`), and a window without values
// has a result of its own. A few features count or return the missing entries, and their
// kernels read the window with its NaN as it is (`read`).
enum class MissingRule { drop, read };
MissingRule missing_rule(std::string_view name);

// Whether the kernel gives the feature's value on windows that hold infinities. The kernels of
// a few features (spectral coefficients, binning, fits) are defined for finite values only.
bool takes_infinity(std::string_view name);

}  // namespace quilta::features
