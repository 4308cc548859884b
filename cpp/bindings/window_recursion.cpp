// Bindings of the residual lag windows and the linear residual recursion.
#include <span>

#include "common.hpp"
#include "quilta/window/residual_recursion.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::Vec;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::view_of;

namespace {

}  // namespace

// Exposes the steps of a residual model: lag_matrix lays out lags, residual_model_rows builds
// complete inputs together with their series rows, and linear_residual_recursion takes such
// features and rows, plus trend and coefficients, to forecast several steps ahead. Each call takes
// its views first, computes in a scope that releases the GIL, and wraps the result once that scope
// has closed.
void init_window_recursion(nb::module_& m) {
  // noconvert on every array: the Python layer hands over contiguous float64 / int64 arrays.
  m.def(
      "lag_matrix",
      [](const Vec& x, std::size_t lags) {
        const auto s = span_of(x);
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = quilta::window::lag_matrix(s, lags);
        }
        return to_numpy(std::move(out), {s.size(), lags});
      },
      "x"_a.noconvert(), "lags"_a,
      "(n, lags) matrix whose row i holds x[i], x[i-1], ..., NaN before the start.");

  m.def(
      "residual_model_rows",
      [](const Vec& residual, std::size_t lags, const Mat& exo) {
        const auto s = span_of(residual);
        const auto e = view_of(exo);
        quilta::window::ResidualRows rows;
        {
          nb::gil_scoped_release release;
          rows = quilta::window::residual_model_rows(s, lags, e);
        }
        // Both sizes are read before the vectors are moved from, since the order in which the
        // tuple's arguments are evaluated is not fixed.
        const std::size_t n = rows.rows.size();
        const std::size_t w = rows.width;
        return nb::make_tuple(to_numpy(std::move(rows.features), {n, w}),
                              to_numpy(std::move(rows.rows), {n}));
      },
      "residual"_a.noconvert(), "lags"_a, "exo"_a.noconvert(),
      "(features, rows): complete residual-model inputs (lags, then the next row's exogenous "
      "values) and the series row of each.");

  m.def(
      "linear_residual_recursion",
      [](const Mat& features, const IdxVec& rows, const Vec& trend, const Vec& coef,
         double intercept, std::size_t lags, std::size_t horizon) {
        const auto f = view_of(features);
        const std::span<const std::int64_t> r(rows.data(), rows.shape(0));
        const auto t = span_of(trend);
        const auto c = span_of(coef);
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = quilta::window::linear_residual_recursion(f, r, t, c, intercept, lags, horizon);
        }
        // Forecasts start from the second input row, so 5 rows give 4 forecasts. The test for
        // fewer than 2 rows also keeps the unsigned subtraction from wrapping around at 0 rows; 0
        // or 1 rows give an empty (0, horizon) result.
        const std::size_t n = f.rows < 2 ? 0 : f.rows - 1;
        return to_numpy(std::move(out), {n, horizon});
      },
      "features"_a.noconvert(), "rows"_a.noconvert(), "trend"_a.noconvert(), "coef"_a.noconvert(),
      "intercept"_a, "lags"_a, "horizon"_a,
      "(n-1, horizon) recursive forecasts of a linear residual model from consecutive input "
      "rows; row p-1 starts at series row rows[p].");
}
