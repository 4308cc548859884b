#include "quilta/features/registry.hpp"

namespace quilta::features {

void append_series_stats_features(std::vector<FeatureEntry>& table) { (void)table; }

}  // namespace quilta::features
