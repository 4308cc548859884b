#include "common.hpp"

namespace nb = nanobind;

void init_features_series_stats(nb::module_& m) { (void)m; }
