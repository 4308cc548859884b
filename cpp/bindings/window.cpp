/*
 * Exposes window tensors, lag layouts and row scalings to Python as functions that take numpy
 * arrays and return new ones. Most array bindings follow one path: take views and check sizes with
 * the GIL held, allocate results through numpy_empty, release the GIL in an inner block while an
 * `_into` kernel fills the spans, and return the arrays once the block has ended. lookback_windows
 * differs, as its kernel returns a vector that to_numpy shapes afterwards. Other Python threads
 * can run during the fill, so callers must not change the input arrays until the call returns.
 */
#include <span>
#include <stdexcept>

#include "common.hpp"
#include "quilta/window/lag_layouts.hpp"
#include "quilta/window/tensor.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::Vec;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::view_of;

namespace {

// A result array allocated by numpy.empty, and the span the kernel writes it through. numpy
// backs large buffers with huge pages, so filling a fresh multi-gigabyte layout costs a
// fraction of what a std::vector of 4 KiB pages, faulted in one by one, would. Allocate with
// the GIL held, fill with it released.
struct NumpyOut {
  // Keeps the memory behind `values` alive. The span is a bare pointer and length, so it must not
  // be used after the last reference to this array is gone.
  nb::object array;
  std::span<double> values;
};

// Takes any number of dimensions and returns their product as one flat span in C order:
// numpy_empty(2, 3, 4) gives 24 doubles. The memory is uninitialised, so the kernel has to write
// each element. A zero dimension gives an empty span.
template <typename... Dims>
NumpyOut numpy_empty(Dims... dims) {
  // No dtype is passed because numpy.empty defaults to float64, the element type the cast below
  // asks for.
  nb::object array = nb::module_::import_("numpy").attr("empty")(
      nb::make_tuple(static_cast<std::size_t>(dims)...));
  // The array is already C-contiguous float64 in CPU memory, so the cast gives a view of the same
  // buffer. A converted copy here would leave `array` unfilled. The view may go out of scope at
  // the return because `array` still owns the memory.
  auto view = nb::cast<nb::ndarray<double, nb::c_contig, nb::device::cpu>>(array);
  return {array, {view.data(), view.size()}};
}

}  // namespace

void init_window(nb::module_& m) {
  // Bound straight to the kernel function, since there is no array to view or allocate; the GIL
  // stays held. lookback_windows uses the same function for its first dimension, so the count
  // Python gets here agrees with that tensor.
  m.def("window_count", &quilta::window::window_count, "rows"_a, "lookback"_a, "horizon"_a,
        "skip"_a, "Number of lookback windows that fit in a series.");

  // noconvert: the Python layer hands over contiguous float64 / int64 arrays; anything
  // else is a bug there and must not be copied silently.
  m.def(
      "gather_blocks",
      [](const Mat& x, const IdxVec& cols, std::int64_t first_anchor, std::size_t n_anchors,
         std::int64_t offset, std::size_t block_len) {
        const auto view = view_of(x);
        const auto c = span_of(cols);
        // The last axis is the column. With 2 anchors, blocks of 3 rows and 2 columns the span has
        // 12 values, and element (a, b, q) lies at a*6 + b*2 + q.
        auto out = numpy_empty(n_anchors, block_len, c.size());
        {
          // The inner block matters: its end takes the GIL back before the return below copies
          // `out.array`, which changes a Python reference count.
          nb::gil_scoped_release release;
          quilta::window::gather_blocks_into(view, c, first_anchor, n_anchors, offset, block_len,
                                             out.values);
        }
        return out.array;
      },
      "x"_a.noconvert(), "cols"_a.noconvert(), "first_anchor"_a, "n_anchors"_a, "offset"_a,
      "block_len"_a,
      "Blocks of `block_len` rows starting at anchor+offset for each of `n_anchors` anchors, "
      "as an (n_anchors, block_len, len(cols)) array.");

  m.def(
      "lookback_windows",
      [](const Mat& x, const IdxVec& cols, std::size_t lookback, std::size_t horizon,
         std::size_t skip) {
        const auto view = view_of(x);
        const auto c = span_of(cols);
        // Declared outside the block so that both results outlive the GIL release.
        std::vector<double> out;
        std::size_t w = 0;
        {
          nb::gil_scoped_release release;
          out = quilta::window::lookback_windows(view, c, lookback, horizon, skip);
          // The vector carries no shape, so the number of windows is worked out again from the
          // same arguments. w * lookback * c.size() has to equal the vector's length for the
          // reshape below.
          w = quilta::window::window_count(view.rows, lookback, horizon, skip);
        }
        return to_numpy(std::move(out), {w, lookback, c.size()});
      },
      "x"_a.noconvert(), "cols"_a.noconvert(), "lookback"_a, "horizon"_a, "skip"_a,
      "The (W, lookback, len(cols)) tensor of lookback windows.");

  // The layouts below take the same noconvert arguments as gather_blocks: the Python layer
  // converts the used columns once to contiguous float64 and the indices to int64.
  m.def(
      "per_variable_rows",
      [](const Mat& x, const IdxVec& cols, std::int64_t first_anchor, std::size_t n_anchors,
         std::int64_t offset, std::size_t block_len) {
        const auto view = view_of(x);
        const auto c = span_of(cols);
        // Each anchor takes c.size() consecutive rows. With 2 anchors and 3 columns there are 6
        // rows, and row 3 is anchor 1 with the first column.
        auto out = numpy_empty(n_anchors * c.size(), block_len);
        {
          nb::gil_scoped_release release;
          quilta::window::per_variable_rows_into(view, c, first_anchor, n_anchors, offset,
                                                 block_len, out.values);
        }
        return out.array;
      },
      "x"_a.noconvert(), "cols"_a.noconvert(), "first_anchor"_a, "n_anchors"_a, "offset"_a,
      "block_len"_a,
      "One row of `block_len` values per (anchor, column) pair, anchor-major: an "
      "(n_anchors * len(cols), block_len) array.");

  m.def(
      "lag_rows",
      [](const Mat& x, const IdxVec& cols, const IdxVec& lags, std::int64_t first_anchor,
         std::size_t n_anchors, std::size_t window) {
        const auto view = view_of(x);
        const auto c = span_of(cols);
        const auto l = span_of(lags);
        // The width is the number of lags, and `cols` is paired with `lags` by position. With
        // first_anchor = 10 and lags[q] = 3, row 2 holds x[9, cols[q]]. `window` is passed to the
        // kernel but has no part in the output shape.
        auto out = numpy_empty(n_anchors, l.size());
        {
          nb::gil_scoped_release release;
          quilta::window::lag_rows_into(view, c, l, first_anchor, n_anchors, window, out.values);
        }
        return out.array;
      },
      "x"_a.noconvert(), "cols"_a.noconvert(), "lags"_a.noconvert(), "first_anchor"_a,
      "n_anchors"_a, "window"_a,
      "Rows of chosen lags: element q of row k is x[first_anchor + k - lags[q], cols[q]].");

  m.def(
      "standardize_rows",
      [](const Mat& rows, const Mat& targets) {
        const std::size_t n = rows.shape(0);
        const std::size_t width = rows.shape(1);
        const std::size_t t_width = targets.shape(1);
        // The kernel gets a single row count for both matrices, so they must agree before it
        // starts. The check also comes before any allocation.
        if (targets.shape(0) != n) {
          throw std::invalid_argument("rows and targets differ in row count");
        }
        const auto r = span_of(rows);
        const auto t = span_of(targets);
        auto out_rows = numpy_empty(n, width);
        auto out_targets = numpy_empty(n, t_width);
        // Mean and std are (n, 1) and not flat, so in numpy they broadcast against the (n, width)
        // rows. A row [1, 3] has mean 2 and std 1 and becomes [-1, 1], and its target 4 becomes 2.
        // A constant row is divided by 1 and becomes zeros.
        auto out_mean = numpy_empty(n, 1);
        auto out_std = numpy_empty(n, 1);
        {
          nb::gil_scoped_release release;
          quilta::window::standardize_rows_into(r, n, width, t, t_width, out_rows.values,
                                                out_targets.values, out_mean.values,
                                                out_std.values);
        }
        return nb::make_tuple(out_rows.array, out_targets.array, out_mean.array, out_std.array);
      },
      "rows"_a.noconvert(), "targets"_a.noconvert(),
      "Each row and its targets scaled by the row's mean and population std (0 -> 1): "
      "(rows, targets, mean, std), mean and std as (n, 1) columns.");

  m.def(
      "unstandardize_rows",
      [](const Mat& y, const Vec& mean, const Vec& std) {
        const std::size_t n = y.shape(0);
        const std::size_t width = y.shape(1);
        const auto v = span_of(y);
        const auto mu = span_of(mean);
        const auto sd = span_of(std);
        auto out = numpy_empty(n, width);
        {
          nb::gil_scoped_release release;
          // Reverses standardize_rows: with mean 2 and std 1, the value -1 becomes 1 again. `n`
          // comes from y alone, while mean and std travel as spans with their own lengths.
          quilta::window::unstandardize_rows_into(v, n, width, mu, sd, out.values);
        }
        return out.array;
      },
      "y"_a.noconvert(), "mean"_a.noconvert(), "std"_a.noconvert(),
      "Row r of y times std[r] plus mean[r]; mean and std must have one value per row of y.");

  m.def(
      "difference_rows",
      [](const Mat& x, const IdxVec& cols, const IdxVec& target_cols, std::int64_t first_anchor,
         std::size_t n_anchors, std::size_t lookback, std::size_t horizon) {
        // `lookback` is unsigned, so lookback - 1 would wrap to a huge width at 0, and an empty
        // window has no last value either. A lookback of 1 is allowed and gives differences with
        // zero columns.
        if (lookback == 0) {
          throw std::invalid_argument("differencing needs a lookback of at least 1");
        }
        const auto view = view_of(x);
        const auto c = span_of(cols);
        const auto t = span_of(target_cols);
        // One row per (anchor, column) pair. For a window 3, 5, 4 followed by 6, 7 in the target
        // column, where that column is the same variable, the differences are 2, -1, the last
        // value is 4 and the changes are 2, 3.
        const std::size_t n = n_anchors * c.size();
        auto diffs = numpy_empty(n, lookback - 1);
        auto changes = numpy_empty(n, horizon);
        auto last = numpy_empty(n, 1);
        {
          nb::gil_scoped_release release;
          quilta::window::difference_rows_into(view, c, t, first_anchor, n_anchors, lookback,
                                               horizon, diffs.values, changes.values, last.values);
        }
        return nb::make_tuple(diffs.array, changes.array, last.array);
      },
      "x"_a.noconvert(), "cols"_a.noconvert(), "target_cols"_a.noconvert(), "first_anchor"_a,
      "n_anchors"_a, "lookback"_a, "horizon"_a,
      "Per-variable differencing of lookback windows: (first differences, changes of the next "
      "`horizon` values from the window's last value, last values as an (n, 1) column).");

  m.def(
      "add_row_levels",
      [](const Mat& y, const Vec& levels) {
        const std::size_t n = y.shape(0);
        const std::size_t width = y.shape(1);
        const auto v = span_of(y);
        const auto l = span_of(levels);
        auto out = numpy_empty(n, width);
        {
          nb::gil_scoped_release release;
          // Turns the changes from difference_rows back into values when given the last values as
          // levels: changes 2, 3 with level 4 give 6, 7.
          quilta::window::add_row_levels_into(v, n, width, l, out.values);
        }
        return out.array;
      },
      "y"_a.noconvert(), "levels"_a.noconvert(),
      "Row r of y plus levels[r]; levels must have one value per row of y.");
}
