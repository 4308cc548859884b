// Bindings of the lag blocks of small multivariate series and of the block row scaling.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "common.hpp"
#include "quilta/window/lag_blocks.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::span_of;
using quilta::bind::view_of;
using quilta::bind::without_gil;

namespace {

// A result array allocated by numpy.empty (allocated with the GIL held, filled without it).
template <typename T>
struct NumpyOut {
  // Owns the memory that values points into, so it must stay alive until the fill is done.
  nb::object array;
  // Flat view of rows * cols elements in row-major order; it holds no reference of its own.
  std::span<T> values;
};

// T and dtype must name the same element type, because the memory is laid out from dtype and the
// span is typed from T. The contents start uninitialised, so whoever fills the span has to write
// every element, NaN cells included.
template <typename T = double>
NumpyOut<T> numpy_empty(std::size_t rows, std::size_t cols, const char* dtype = "float64") {
  nb::object array =
      nb::module_::import_("numpy").attr("empty")(nb::make_tuple(rows, cols), "dtype"_a = dtype);
  // The cast only serves to reach the data pointer and size. The span stays usable after this
  // local view is gone because the returned array keeps the buffer alive.
  auto view = nb::cast<nb::ndarray<T, nb::c_contig, nb::device::cpu>>(array);
  return {array, {view.data(), view.size()}};
}

}  // namespace

// Registers the lag-window, lead and block-scaling calls, which share one order of work: take
// plain views of the inputs, allocate the results through numpy_empty while the GIL is held, fill
// them with the GIL released, then return the array objects. Allocation cannot move into the
// unlocked part because it calls into Python.
void init_window_lags(nb::module_& m) {
  // Every array argument is noconvert: the Python layer converts once to contiguous float64
  // (int64 for column indices), so a would-be silent copy here is a bug there.
  m.def(
      "step_lag_windows",
      [](const Mat& history, const Mat& x, std::size_t lookback) {
        // Rejected before anything is allocated; nanobind turns this exception into a Python
        // ValueError.
        if (lookback == 0) throw std::invalid_argument("the lookback window must be at least 1");
        const auto h = view_of(history);
        const auto v = view_of(x);
        auto out = numpy_empty(v.rows, lookback * v.cols);
        without_gil([&] { quilta::window::step_lag_windows_into(h, v, lookback, out.values); });
        return out.array;
      },
      "history"_a.noconvert(), "x"_a.noconvert(), "lookback"_a,
      "Step-by-step lag windows of the rows of x (oldest step first), reaching back into "
      "`history` (the rows before x) and NaN before its start: (rows of x, lookback * cols).");

  m.def(
      "lead_rows",
      [](const Mat& x, const IdxVec& cols, std::size_t horizon) {
        const auto v = view_of(x);
        const auto c = span_of(cols);
        // The width follows the number of selected columns, not the width of x: 2 entries in cols
        // with horizon 3 give 6 columns.
        auto out = numpy_empty(v.rows, horizon * c.size());
        without_gil([&] { quilta::window::lead_rows_into(v, c, horizon, out.values); });
        return out.array;
      },
      "x"_a.noconvert(), "cols"_a.noconvert(), "horizon"_a,
      "Values 1 ... horizon steps ahead of every row, nearest step first, of the columns `cols`; "
      "NaN past the last row: (rows, horizon * len(cols)).");

  m.def(
      "column_lag_windows",
      [](const Mat& x, std::size_t lookback) {
        if (lookback == 0) throw std::invalid_argument("the lookback window must be at least 1");
        const auto v = view_of(x);
        // Same size as the result of step_lag_windows but grouped differently: with 2 columns and
        // lookback 3, cells 0 to 2 of a row belong to column 0 and cells 3 to 5 to column 1,
        // whereas the step layout keeps the 2 columns of one step together.
        auto out = numpy_empty(v.rows, v.cols * lookback);
        without_gil([&] { quilta::window::column_lag_windows_into(v, lookback, out.values); });
        return out.array;
      },
      "x"_a.noconvert(), "lookback"_a,
      "Column-by-column lag windows of every row (all lags of column 0, then of column 1, ...), "
      "NaN before the first row: (rows, cols * lookback).");

  m.def(
      "column_lag_rows_with_targets",
      [](const Mat& x, const Mat& y, std::size_t lookback) {
        const auto v = view_of(x);
        const auto t = view_of(y);
        // A first unlocked pass selects the usable steps, since the row count of the results is
        // unknown until then. The GIL is taken back to allocate, and a second unlocked pass fills
        // exactly these steps. With 4 steps, 2 columns and lookback 3, features is 4 x 6 and
        // targets 4 x 2.
        const auto steps = without_gil(
            [&] { return quilta::window::complete_steps(v, t, lookback, v.cols); });
        auto features = numpy_empty(steps.size(), v.cols * lookback);
        auto targets = numpy_empty(steps.size(), v.cols);
        without_gil([&] {
          quilta::window::column_lag_rows_into(v, t, lookback, steps, features.values,
                                               targets.values);
        });
        return nb::make_tuple(features.array, targets.array);
      },
      "x"_a.noconvert(), "y"_a.noconvert(), "lookback"_a,
      "Column-by-column lag windows with next-step targets, keeping only the time steps whose "
      "windows and targets are complete in every column: (features, targets).");

  m.def(
      "step_lag_rows_with_targets",
      [](const Mat& x, const Mat& y, std::size_t lookback) {
        const auto v = view_of(x);
        const auto t = view_of(y);
        // The target width comes from y here, while column_lag_rows_with_targets uses the width of
        // x, so y may have a different number of columns than x.
        const auto steps = without_gil(
            [&] { return quilta::window::complete_steps(v, t, lookback, t.cols); });
        auto features = numpy_empty(steps.size(), v.cols * lookback);
        auto targets = numpy_empty(steps.size(), t.cols);
        without_gil([&] {
          quilta::window::step_lag_rows_into(v, t, lookback, steps, features.values,
                                             targets.values);
        });
        return nb::make_tuple(features.array, targets.array);
      },
      "x"_a.noconvert(), "y"_a.noconvert(), "lookback"_a,
      "Step-by-step lag windows with the next row of y as targets, keeping only the time steps "
      "whose window and targets are complete: (features, targets).");

  m.def(
      "block_row_stats",
      [](const Mat& x, std::size_t width, std::size_t n_blocks) {
        const auto v = view_of(x);
        // Columns left over after the last block are allowed: with 10 columns and width 3, 3
        // blocks use 9 columns and pass, while 4 blocks need 12 and throw.
        if (width * n_blocks > v.cols) {
          throw std::invalid_argument("the blocks need more columns than the array holds");
        }
        auto mean = numpy_empty(v.rows, n_blocks);
        auto std = numpy_empty(v.rows, n_blocks);
        auto zero = numpy_empty<bool>(v.rows, n_blocks, "bool");
        without_gil([&] {
          // The core function writes its flags as bytes, so the bool buffer is viewed as uint8
          // instead of being copied. Each byte has to be 0 or 1, as Python reads it back as a
          // bool.
          const std::span<std::uint8_t> flags{reinterpret_cast<std::uint8_t*>(zero.values.data()),
                                              zero.values.size()};
          quilta::window::block_row_stats_into(v, width, n_blocks, mean.values, std.values, flags);
        });
        return nb::make_tuple(mean.array, std.array, zero.array);
      },
      "x"_a.noconvert(), "width"_a, "n_blocks"_a,
      "Mean and population std of every block of `width` columns of every row, numpy's values "
      "(std 0 replaced by 1), and a flag of the exact zeros: (mean, std, zero), each (rows, "
      "n_blocks).");

  m.def(
      "scale_blocks",
      [](const Mat& x, std::size_t width, std::size_t n_blocks, const Mat& mean, const Mat& std) {
        const auto v = view_of(x);
        // The result holds only the block columns, so it is narrower than x when x has columns
        // past the last block. A block of 5, 5 has mean 5 and its std of 0 replaced by 1, so it
        // scales to 0, 0 without a division by zero.
        auto out = numpy_empty(v.rows, width * n_blocks);
        without_gil([&] {
          quilta::window::scale_blocks_into(v, width, n_blocks, view_of(mean), view_of(std),
                                            out.values);
        });
        return out.array;
      },
      "x"_a.noconvert(), "width"_a, "n_blocks"_a, "mean"_a.noconvert(), "std"_a.noconvert(),
      "(x - mean) / std block by block, the statistics of row r (or of their single row) "
      "serving row r: (rows, width * n_blocks).");

  m.def(
      "unscale_blocks",
      [](const Mat& x, std::size_t width, std::size_t n_blocks, const Mat& mean, const Mat& std) {
        const auto v = view_of(x);
        // Sized as in scale_blocks, and it needs the same mean and std to undo it: 7 with mean 4
        // and std 1.5 scales to 2, and 2 * 1.5 + 4 gives 7 again.
        auto out = numpy_empty(v.rows, width * n_blocks);
        without_gil([&] {
          quilta::window::unscale_blocks_into(v, width, n_blocks, view_of(mean), view_of(std),
                                              out.values);
        });
        return out.array;
      },
      "x"_a.noconvert(), "width"_a, "n_blocks"_a, "mean"_a.noconvert(), "std"_a.noconvert(),
      "x * std + mean block by block, the inverse of scale_blocks.");
}
