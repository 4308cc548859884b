#include "quilta/features/registry.hpp"

namespace quilta::features {

void append_distribution_features(std::vector<FeatureEntry>& table) { (void)table; }

}  // namespace quilta::features
