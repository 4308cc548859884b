// Bindings of the score threshold kernels (iterated Grubbs test, Otsu's split).
#include <cstdint>

#include "common.hpp"
#include "quilta/anomaly/thresholds.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::span_of;
using quilta::bind::Vec;
using quilta::bind::without_gil;
namespace qa = quilta::anomaly;

void init_anomaly_thresholds(nb::module_& m) {
  // noconvert: the Python layer passes the flat contiguous float64 copy it made itself.
  m.def(
      "grubbs_threshold",
      [](const Vec& values, double alpha, std::int64_t max_outliers) {
        return without_gil([&] { return qa::grubbs_threshold(span_of(values), alpha, max_outliers); });
      },
      "values"_a.noconvert(), "alpha"_a, "max_outliers"_a,
      "Largest value left after at most max_outliers two-sided Grubbs removals.");

  m.def("grubbs_critical_value", &qa::grubbs_critical_value, "size"_a, "alpha"_a,
        "Two-sided Grubbs critical value (NaN when undefined).");

  m.def(
      "otsu_threshold",
      [](const Vec& values, std::int64_t bins) {
        return without_gil([&] { return qa::otsu_threshold(span_of(values), bins); });
      },
      "values"_a.noconvert(), "bins"_a,
      "Midpoint of the highest lower-class bin of Otsu's split over numpy.histogram bins.");
}
