#include "quilta/features/registry.hpp"

namespace quilta::features {

const std::vector<FeatureEntry>& feature_table() {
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
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace quilta::features
