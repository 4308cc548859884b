#include "common.hpp"

namespace nb = nanobind;

void init_features_dynamics(nb::module_& m) { (void)m; }
