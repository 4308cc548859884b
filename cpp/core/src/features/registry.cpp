/*
 * Gathers the entries of three feature groups into one table, built on first use, and looks them
 * up by exact name. Two name lists beside it tell how a feature treats missing and infinite input.
 * The rules do not consult the table, so an unknown name gets the defaults: drop missing values,
 * accept infinity.
 */
#include "quilta/features/registry.hpp"

#include <algorithm>
#include <array>

namespace quilta::features {

namespace {

// Features that count or return missing entries instead of leaving them out.
constexpr std::array<std::string_view, 4> kReadsMissing = {
    "count_nan",
    "identity",
    "ratio_unique_value_number_to_time_series_length",
    "calculate_band_statistics_for_band",
};

// Features whose kernels need finite values.
constexpr std::array<std::string_view, 7> kFiniteOnly = {
    "get_symbolicaggregation", "fft_coefficient_real", "fft_coefficient_abs", "mle_uniform",
    "auto_covariance",         "svd_entropy",          "discrete_cosine",
};

}  // namespace

const std::vector<FeatureEntry>& feature_table() {
  // Never modified after construction, so references and entry pointers handed out stay valid.
  static const std::vector<FeatureEntry> table = [] {
    std::vector<FeatureEntry> t;
    append_series_stats_features(t);
    append_distribution_features(t);
    append_dynamics_features(t);
    return t;
  }();
  return table;
}

const FeatureEntry* find_feature(std::string_view name) {
  for (const auto& e : feature_table()) {
    // The first match in append order wins.
    if (e.name == name) return &e;
  }
  return nullptr;
}

MissingRule missing_rule(std::string_view name) {
  const bool reads = std::find(kReadsMissing.begin(), kReadsMissing.end(), name) != kReadsMissing.end();
  return reads ? MissingRule::read : MissingRule::drop;
}

bool takes_infinity(std::string_view name) {
  return std::find(kFiniteOnly.begin(), kFiniteOnly.end(), name) == kFiniteOnly.end();
}

}  // namespace quilta::features
