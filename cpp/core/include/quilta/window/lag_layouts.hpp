// Layouts of lag windows as supervised rows, and per-row scaling and differencing of them.
//
// All kernels read a row-major series matrix (MatrixView) or row-major row blocks. Each has an
// `_into` form that writes row-major results into caller memory (the bindings hand over numpy
// buffers, which the system backs with huge pages) and a form that returns owned results. An anchor
// row a is the row just after a lookback window: the window holds rows a - L ... a - 1 and the
// prediction window starts at row a.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quilta/window/tensor.hpp"

namespace quilta::window {

// One row per (anchor, column) pair, anchor-major and column-minor: row k * cols.size() + j
// holds X[a_k + offset + r, cols[j]] for r = 0 ... block_len - 1, with a_k = first_anchor + k.
// Result: (n_anchors * cols.size()) x block_len.
// Throws std::out_of_range when a column or a row of some block lies outside the matrix; the
// `_into` forms also throw std::invalid_argument when an output span has the wrong size.
std::vector<double> per_variable_rows(const MatrixView& x, std::span<const std::int64_t> cols,
                                      std::int64_t first_anchor, std::size_t n_anchors,
                                      std::int64_t offset, std::size_t block_len);
void per_variable_rows_into(const MatrixView& x, std::span<const std::int64_t> cols,
                            std::int64_t first_anchor, std::size_t n_anchors, std::int64_t offset,
                            std::size_t block_len, std::span<double> out);

// One row per anchor made of chosen lags: element q of row k is X[a_k - lags[q], cols[q]],
// a_k = first_anchor + k (lag 1 is the row just before the anchor). `window` is the number of
// rows behind every anchor that the lags may address.
// Result: n_anchors x lags.size().
// Throws std::invalid_argument when cols and lags differ in length, std::out_of_range when a
// lag lies outside 1 ... window or a row or column lies outside the matrix.
std::vector<double> lag_rows(const MatrixView& x, std::span<const std::int64_t> cols,
                             std::span<const std::int64_t> lags, std::int64_t first_anchor,
                             std::size_t n_anchors, std::size_t window);
void lag_rows_into(const MatrixView& x, std::span<const std::int64_t> cols,
                   std::span<const std::int64_t> lags, std::int64_t first_anchor,
                   std::size_t n_anchors, std::size_t window, std::span<double> out);

// Sum of `v` with numpy's pairwise summation (the association order of numpy's float64 add
// reduction along a contiguous axis), so that row means and deviations agree with numpy's
// mean and std bit for bit.
double pairwise_sum(std::span<const double> v);

struct RowScaling {
  std::vector<double> rows;     // n x width, (row - mean) / std
  std::vector<double> targets;  // n x target_width, (target - mean) / std
  std::vector<double> mean;     // n
  std::vector<double> std;      // n; population deviation, an exact 0 replaced by 1
};

// Standardises every row of `rows` (n x width) by its own mean and population standard
// deviation (divisor width), and the matching row of `targets` (n x target_width) by the same
// two numbers. A deviation of exactly 0 becomes 1; a NaN deviation (width 0) stays NaN.
// Throws std::invalid_argument when a span is shorter than its stated shape needs.
RowScaling standardize_rows(std::span<const double> rows, std::size_t n, std::size_t width,
                            std::span<const double> targets, std::size_t target_width);
void standardize_rows_into(std::span<const double> rows, std::size_t n, std::size_t width,
                           std::span<const double> targets, std::size_t target_width,
                           std::span<double> out_rows, std::span<double> out_targets,
                           std::span<double> out_mean, std::span<double> out_std);

// Undoes standardize_rows on predictions: row r of y (n x width) times std[r] plus mean[r].
// Throws std::invalid_argument when mean or std do not hold exactly n values.
std::vector<double> unstandardize_rows(std::span<const double> y, std::size_t n, std::size_t width,
                                       std::span<const double> mean, std::span<const double> std);
void unstandardize_rows_into(std::span<const double> y, std::size_t n, std::size_t width,
                             std::span<const double> mean, std::span<const double> std,
                             std::span<double> out);

struct RowDifferences {
  std::vector<double> diffs;    // rows x (lookback - 1): first differences inside the window
  std::vector<double> changes;  // rows x horizon: future values minus the window's last value
  std::vector<double> last;     // rows: last value of the window
};

// Per-variable differencing: for anchor k and column pair j (row k * cols.size() + j), with
// a = first_anchor + k, c = cols[j] and t = target_cols[j]:
//   diffs[r, m]   = X[a - lookback + m + 1, c] - X[a - lookback + m, c],  m < lookback - 1
//   changes[r, m] = X[a + m, t] - X[a - 1, c],                            m < horizon
//   last[r]       = X[a - 1, c]
// (the windowing transformers pass equal column lists). Throws std::invalid_argument when
// lookback is 0 or the column lists differ in length, std::out_of_range when a row or column
// lies outside the matrix.
RowDifferences difference_rows(const MatrixView& x, std::span<const std::int64_t> cols,
                               std::span<const std::int64_t> target_cols, std::int64_t first_anchor,
                               std::size_t n_anchors, std::size_t lookback, std::size_t horizon);
void difference_rows_into(const MatrixView& x, std::span<const std::int64_t> cols,
                          std::span<const std::int64_t> target_cols, std::int64_t first_anchor,
                          std::size_t n_anchors, std::size_t lookback, std::size_t horizon,
                          std::span<double> out_diffs, std::span<double> out_changes,
                          std::span<double> out_last);

// Undoes the differencing on predictions: row r of y (n x width) plus levels[r].
// Throws std::invalid_argument when levels does not hold exactly n values.
std::vector<double> add_row_levels(std::span<const double> y, std::size_t n, std::size_t width,
                                   std::span<const double> levels);
void add_row_levels_into(std::span<const double> y, std::size_t n, std::size_t width,
                         std::span<const double> levels, std::span<double> out);

}  // namespace quilta::window
