// Bindings of the lagged partial-correlation test.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <span>
#include <utility>

#include "common.hpp"
#include "quilta/causal/partial_correlation.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::without_gil;
using quilta::causal::LaggedCorrelation;

void init_causal(nb::module_& m) {
  nb::class_<LaggedCorrelation>(m, "LaggedCorrelation",
                                "A T x N data set answering lagged partial-correlation tests.")
      .def(
          "__init__",
          [](LaggedCorrelation* self, const Mat& data) {
            new (self) LaggedCorrelation(span_of(data), data.shape(0), data.shape(1));
          },
          "data"_a.noconvert())
      .def_prop_ro("shape",
                   [](const LaggedCorrelation& s) { return nb::make_tuple(s.rows(), s.cols()); })
      .def(
          "run_test",
          [](LaggedCorrelation& s, std::int64_t x, std::int64_t y, const IdxVec& z, std::int64_t tau) {
            const auto zs = span_of(z);
            return without_gil([&] { return s.run_test(x, y, zs, tau); });
          },
          "x"_a, "y"_a, "z"_a.noconvert(), "tau"_a,
          "p-value of x at t - tau against y at t given y's and z's values at t-1 ... t-tau.")
      .def(
          "partial_correlation",
          [](LaggedCorrelation& s, std::int64_t x, std::int64_t y, const IdxVec& z, std::int64_t tau) {
            const auto zs = span_of(z);
            return without_gil([&] { return s.partial_correlation(x, y, zs, tau); });
          },
          "x"_a, "y"_a, "z"_a.noconvert(), "tau"_a)
      .def(
          "design",
          [](const LaggedCorrelation& s, std::int64_t x, std::int64_t y, const IdxVec& z,
             std::int64_t tau) {
            auto d = s.design(x, y, span_of(z), tau);
            const std::size_t cols = 2 + static_cast<std::size_t>(tau) * (1 + z.shape(0));
            const std::size_t rows = d.size() / cols;
            return to_numpy(std::move(d), {rows, cols});
          },
          "x"_a, "y"_a, "z"_a.noconvert(), "tau"_a,
          "The test's design: rows t = tau ... T-1, columns x(t-tau), y(t), y's lags, z's lags.");

  m.def(
      "design_pvalue",
      [](const Mat& design) {
        const auto d = span_of(design);
        const std::size_t r = design.shape(0), c = design.shape(1);
        return without_gil([&] { return quilta::causal::design_pvalue(d, r, c); });
      },
      "design"_a.noconvert(),
      "p-value of column 0 against column 1 given the other columns; NaN rows are dropped.");
}
