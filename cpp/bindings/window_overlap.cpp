// Binding of the overlap averaging of multi-step forecast windows.
#include <span>

#include "common.hpp"
#include "quilta/window/overlap_average.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::to_numpy;
using quilta::bind::Vec;

void init_window_overlap(nb::module_& m) {
  // noconvert: the Python layer hands over one contiguous float64 copy of the forecasts.
  m.def(
      "overlap_average",
      [](const Vec& values, std::size_t horizon) {
        const std::span<const double> s(values.data(), values.shape(0));
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = quilta::window::overlap_average(s, horizon);
        }
        const std::size_t n = out.size();
        return to_numpy(std::move(out), {n});
      },
      "values"_a.noconvert(), "horizon"_a,
      "Per-time-point mean of consecutive forecast windows of `horizon` values (NaN skipped).");
}
