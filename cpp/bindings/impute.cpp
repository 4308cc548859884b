// Bindings of the column interpolation kernels.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include "common.hpp"
#include "quilta/impute/interpolate.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::Mat;
using quilta::bind::span_of;
using quilta::bind::Vec;
using quilta::bind::without_gil;

namespace {

// The match is exact and case-sensitive. Any other string, the empty one included, throws
// std::invalid_argument, which nanobind hands to Python as a ValueError. The lookup comes first in
// the binding, so a bad name fails before the result array is allocated.
quilta::impute::Curve curve_of(const std::string& name) {
  if (name == "linear") return quilta::impute::Curve::Linear;
  if (name == "spline") return quilta::impute::Curve::Spline;
  if (name == "akima") return quilta::impute::Curve::Akima;
  if (name == "barycentric") return quilta::impute::Curve::Barycentric;
  throw std::invalid_argument("unknown interpolation curve '" + name + "'");
}

}  // namespace

void init_impute(nb::module_& m) {
  m.def(
      "interpolate_columns",
      [](const Vec& x, const Mat& values, const std::string& curve, int order) {
        const auto kind = curve_of(curve);
        const std::size_t rows = values.shape(0), cols = values.shape(1);
        // The result is allocated by numpy while the GIL is held, since this import and call run
        // Python code. The fresh cells hold arbitrary values until the copy below fills them.
        nb::object array = nb::module_::import_("numpy").attr("empty")(nb::make_tuple(rows, cols),
                                                                       "dtype"_a = "float64");
        // The view shares the memory of `array`, so what the kernel writes through `out` is what
        // Python receives.
        auto view = nb::cast<nb::ndarray<double, nb::c_contig, nb::device::cpu>>(array);
        std::span<double> out{view.data(), view.size()};
        const auto in = span_of(values);
        const auto xs = span_of(x);
        without_gil([&] {
          // The kernel works in place on `out`, so the input is copied there first and the
          // caller's `values` stay unchanged. The guard skips memcpy for a matrix with no rows or
          // no columns, whose data pointer may be null.
          if (!in.empty()) std::memcpy(out.data(), in.data(), in.size() * sizeof(double));
          quilta::impute::interpolate_columns(xs, out, cols, kind, order);
        });
        return array;
      },
      "x"_a.noconvert(), "values"_a.noconvert(), "curve"_a, "order"_a = 0,
      "A copy of `values` (rows x cols) whose NaN cells after each column's first known value are "
      "interpolated down the column: curve 'linear' (row positions), 'spline' (interpolating "
      "B-spline of degree `order`, NaN after the last known value), 'akima' (NaN after it) or "
      "'barycentric', over the abscissas `x` of the rows. ValueError for too few known values.");
}
