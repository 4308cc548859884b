// The extension module quilta_ts_libs._native: one submodule per core domain.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

void init_window(nb::module_& m);

NB_MODULE(_native, m) {
  m.doc() = "C++ core of quilta_ts_libs";
  auto window = m.def_submodule("window", "Lag windows and window tensors");
  init_window(window);
}
