// Bindings of the autocorrelation at single lags and of the seasonality-test terms.
#include "common.hpp"
#include "quilta/stats/seasonality.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::span_of;
using quilta::bind::Vec;
using quilta::bind::without_gil;

void init_stats_seasonality(nb::module_& m) {
  // noconvert: the Python layer converts once with numpy.ascontiguousarray(float64).
  m.def(
      "autocorrelation_at",
      [](const Vec& x, std::int64_t lag) {
        return without_gil([&] { return quilta::stats::autocorrelation_at(span_of(x), lag); });
      },
      "x"_a.noconvert(), "lag"_a,
      "Autocorrelation of x at one lag (statsmodels acf, adjusted=False); 0 past the end.");

  m.def(
      "seasonality_terms",
      [](const Vec& x, std::int64_t period) {
        const auto t =
            without_gil([&] { return quilta::stats::seasonality_terms(span_of(x), period); });
        return nb::make_tuple(t.sum, t.at_period);
      },
      "x"_a.noconvert(), "period"_a,
      "(r(1)^2 + ... + r(period-1)^2, r(period)) from one autocorrelation of x.");
}
