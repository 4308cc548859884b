#include "common.hpp"

namespace nb = nanobind;

void init_features_distribution(nb::module_& m) { (void)m; }
