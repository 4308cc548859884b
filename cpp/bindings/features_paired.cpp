#include "common.hpp"

namespace nb = nanobind;

void init_features_paired(nb::module_& m) { (void)m; }
