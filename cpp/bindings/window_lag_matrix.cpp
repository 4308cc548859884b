// Bindings of the lag-window matrix and the two ways back to the series.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <span>
#include <vector>

#include "common.hpp"
#include "quilta/window/lag_matrix.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::Mat;
using quilta::bind::to_numpy;
using quilta::bind::view_of;
using quilta::bind::without_gil;

// The mean functions undo the matrix by averaging. With 5 steps and order 3, step 0 has one copy
// among the windows and step 2 has three.
void init_window_lag_matrix(nb::module_& m) {
  m.def(
      "lag_window_matrix",
      [](const Mat& series, std::size_t order) {
        const auto v = view_of(series);
        auto out = without_gil([&] { return quilta::window::lag_window_matrix(v, order); });
        // This has to come before the shape is computed. `order` is unsigned, so for 2 rows and
        // order 5 the expression v.rows - order + 1 would wrap to a huge number. With 5 rows, 2
        // columns and order 3 the shape is (3, 6).
        if (out.empty()) return to_numpy(std::move(out));
        return to_numpy(std::move(out), {v.rows - order + 1, order * v.cols});
      },
      "series"_a.noconvert(), "order"_a,
      "Lag-window matrix of a (n, c) series: (n - order + 1, order * c), window r holding steps "
      "r ... r + order - 1 oldest first; an empty 1-d array when n < order.");

  m.def(
      "lag_windows_mean",
      [](const Mat& matrix, std::size_t rows, std::size_t cols) {
        const auto v = view_of(matrix);
        // The caller states the size of the series, and the kernel fills this buffer in place.
        // `rows` and `cols` must be those of the series the matrix stands for.
        std::vector<double> out(rows * cols);
        without_gil([&] { quilta::window::lag_windows_mean_into(v, rows, cols, out); });
        return to_numpy(std::move(out), {rows, cols});
      },
      "matrix"_a.noconvert(), "rows"_a, "cols"_a,
      "The (rows, cols) series of a lag-window matrix: each cell the mean of its copies.");

  m.def(
      "lag_windows_nanmean",
      [](const Mat& matrix, std::size_t cols) {
        const auto v = view_of(matrix);
        auto out = without_gil([&] { return quilta::window::lag_windows_nanmean(v, cols); });
        // Here the length follows from the matrix: 3 windows of 6 values with cols = 2 mean order
        // 3 and 5 steps, so 10 values come back and 10 / 2 gives 5 rows. It is read before `out`
        // is moved.
        const std::size_t rows = out.size() / cols;
        return to_numpy(std::move(out), {rows, cols});
      },
      "matrix"_a.noconvert(), "cols"_a,
      "The series of all windows of a lag-window matrix: each cell the NaN-ignoring mean of its "
      "copies, NaN where every copy is NaN.");
}
