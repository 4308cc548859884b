// Binding of the overlap averaging of multi-step forecast windows.
#include "common.hpp"
#include "quilta/window/overlap_average.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;

void init_window_overlap(nb::module_& m) {
  // noconvert: the Python layer hands over one contiguous float64 copy of the forecasts.
  m.def(
      "overlap_average",
      [](const Vec& values, std::size_t horizon) {
        return to_numpy(
            without_gil([&] { return quilta::window::overlap_average(span_of(values), horizon); }));
      },
      "values"_a.noconvert(), "horizon"_a,
      "Per-time-point mean of consecutive forecast windows of `horizon` values (NaN skipped).");
}
