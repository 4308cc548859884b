// Bindings of the lagged table of one series built for chosen rows.
#include <cstdint>
#include <vector>

#include "common.hpp"
#include "quilta/window/lag_rows.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;

// Exposes two calls that work in sequence: complete_lag_rows finds the rows whose lags and target
// are all usable, and lag_table builds features and targets for the rows it is given. Passing the
// first result to the second with the same lags and step yields a table without NaN.
void init_window_lag_rows(nb::module_& m) {
  // noconvert: the Python layer converts once to contiguous float64 / int64.
  m.def(
      "complete_lag_rows",
      [](const Vec& x, std::size_t lags, std::int64_t step) {
        return to_numpy(
            without_gil([&] { return quilta::window::complete_lag_rows(span_of(x), lags, step); }));
      },
      "x"_a.noconvert(), "lags"_a, "step"_a,
      "Ascending rows t with x[t], x[t-1], ..., x[t-lags+1] and x[t+step] all present and not NaN.");

  m.def(
      "lag_table",
      [](const Vec& x, const IdxVec& rows, std::size_t lags, std::int64_t step) {
        const std::size_t k = rows.shape(0);
        // Both buffers are sized before the unlocked fill. Row r of the flat features buffer
        // starts at r * lags, so 3 rows with 4 lags need 12 values and row 2 starts at 8.
        std::vector<double> features(k * lags), target(k);
        without_gil([&] {
          quilta::window::lag_table_into(span_of(x), span_of(rows), lags, step, features, target);
        });
        return nb::make_tuple(to_numpy(std::move(features), {k, lags}), to_numpy(std::move(target)));
      },
      "x"_a.noconvert(), "rows"_a.noconvert(), "lags"_a, "step"_a,
      "(features, target) of the given rows: features[r] = x[t], x[t-1], ..., x[t-lags+1] and "
      "target[r] = x[t+step] for t = rows[r].");
}
