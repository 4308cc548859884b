/*
 * Builds lagged feature windows and the rows that follow them from a row-major series, and scales
 * blocks of columns by row statistics. Windows come in two layouts, step by step (whole rows,
 * oldest first) or column by column (all lags of one column together). The plain window builders
 * give one output row per series row and fill absent cells with NaN, while the supervised builders
 * first select the steps whose window and next target row are complete and then copy only those.
 * Functions ending in _into check the size of the caller's buffer and write there; most have a
 * counterpart that allocates the result.
 */
#include "quilta/window/lag_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "quilta/stats/numpy_sum.hpp"

namespace quilta::window {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The size must match exactly. The writers below advance a raw pointer without bounds checks, so
// this comparison is what keeps them inside the buffer.
template <typename T>
void check_size(std::span<T> v, std::size_t needed, const char* what) {
  if (v.size() != needed) {
    throw std::invalid_argument(std::string(what) + " holds " + std::to_string(v.size()) +
                                " values where " + std::to_string(needed) + " are needed");
  }
}

void check_lookback(std::size_t lookback) {
  if (lookback == 0) throw std::invalid_argument("the lookback window must be at least 1");
}

// Columns beyond width * n_blocks are allowed, and the block functions ignore them.
void check_blocks(const MatrixView& x, std::size_t width, std::size_t n_blocks) {
  if (width * n_blocks > x.cols) {
    throw std::invalid_argument(std::to_string(n_blocks) + " blocks of " + std::to_string(width) +
                                " columns do not fit in " + std::to_string(x.cols) + " columns");
  }
}

// Statistics may have one row per row of x, or a single row that then serves all of them. Surplus
// statistic columns are accepted and not read.
void check_stats(const MatrixView& x, std::size_t n_blocks, const MatrixView& mean,
                 const MatrixView& std) {
  if (mean.rows != std.rows || mean.cols != std.cols) {
    throw std::invalid_argument("row means and deviations differ in shape");
  }
  if (mean.rows != x.rows && mean.rows != 1) {
    throw std::invalid_argument("statistics of " + std::to_string(mean.rows) +
                                " rows cannot serve " + std::to_string(x.rows) + " rows");
  }
  if (mean.cols < n_blocks) {
    throw std::invalid_argument("statistics of " + std::to_string(mean.cols) +
                                " blocks cannot serve " + std::to_string(n_blocks) + " blocks");
  }
}

bool row_has_nan(const double* row, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    if (std::isnan(row[k])) return true;
  }
  return false;
}

}  // namespace

// Row t of the output holds rows t - lookback + 1 to t, oldest first. Early windows reach back
// into history, and whatever lies before the history becomes NaN. With 2 history rows, lookback 4
// and t = 0, z runs through -1, 0, 1, 2: one NaN row, both history rows, then row 0 of x.
void step_lag_windows_into(const MatrixView& history, const MatrixView& x, std::size_t lookback,
                           std::span<double> out) {
  check_lookback(lookback);
  // The column count of a history without rows is not compared, so an empty view of any width can
  // stand for having no history.
  if (history.rows > 0 && history.cols != x.cols) {
    throw std::invalid_argument("the history has " + std::to_string(history.cols) +
                                " columns and the series " + std::to_string(x.cols));
  }
  const std::size_t m = x.cols;
  check_size(out, x.rows * lookback * m, "output");
  const auto h_rows = static_cast<std::int64_t>(history.rows);
  double* dst = out.data();
  for (std::size_t t = 0; t < x.rows; ++t) {
    if (t + 1 >= lookback) {
      // The whole window lies in x: one contiguous run of rows.
      dst = std::copy_n(x.data + (t + 1 - lookback) * m, lookback * m, dst);
      continue;
    }
    // The index arithmetic is signed because z drops below zero when history is shorter than the
    // lookback; an unsigned value would wrap and miss the NaN branch.
    for (std::size_t b = 0; b < lookback; ++b) {
      // Row of Z = history followed by x.
      const std::int64_t z = h_rows + static_cast<std::int64_t>(t) -
                             static_cast<std::int64_t>(lookback - 1 - b);
      if (z < 0) {
        dst = std::fill_n(dst, m, kNaN);
      } else if (z < h_rows) {
        dst = std::copy_n(history.data + static_cast<std::size_t>(z) * m, m, dst);
      } else {
        dst = std::copy_n(x.data + static_cast<std::size_t>(z - h_rows) * m, m, dst);
      }
    }
  }
}

std::vector<double> step_lag_windows(const MatrixView& history, const MatrixView& x,
                                     std::size_t lookback) {
  check_lookback(lookback);
  std::vector<double> out(x.rows * lookback * x.cols);
  step_lag_windows_into(history, x, lookback, out);
  return out;
}

// Row t of the output holds rows t + 1 to t + horizon of the chosen columns, and row t itself is
// never included. With 5 rows and horizon 2, t = 2 copies rows 3 and 4, t = 3 gets row 4 and then
// NaN, and t = 4 gets only NaN. Columns may repeat or come in any order.
void lead_rows_into(const MatrixView& x, std::span<const std::int64_t> cols, std::size_t horizon,
                    std::span<double> out) {
  for (const std::int64_t c : cols) {
    if (c < 0 || static_cast<std::size_t>(c) >= x.cols) {
      throw std::out_of_range("column index " + std::to_string(c) + " outside a matrix of " +
                              std::to_string(x.cols) + " columns");
    }
  }
  const std::size_t k = cols.size();
  check_size(out, x.rows * horizon * k, "output");
  // All columns in their own order: the rows ahead of t are one contiguous run.
  bool all_columns = k == x.cols;
  // The shortcut needs cols to be exactly 0, 1, 2 and so on. A permutation of the same length must
  // take the slow path, or the copied values would come out in the wrong order.
  for (std::size_t j = 0; all_columns && j < k; ++j) {
    all_columns = cols[j] == static_cast<std::int64_t>(j);
  }
  double* dst = out.data();
  for (std::size_t t = 0; t < x.rows; ++t) {
    // The condition guarantees that the last row read, t + horizon, exists, so this branch needs
    // no NaN filling.
    if (all_columns && t + horizon < x.rows) {
      dst = std::copy_n(x.data + (t + 1) * k, horizon * k, dst);
      continue;
    }
    for (std::size_t h = 1; h <= horizon; ++h) {
      if (t + h >= x.rows) {
        dst = std::fill_n(dst, k, kNaN);
        continue;
      }
      const double* row = x.data + (t + h) * x.cols;
      for (std::size_t j = 0; j < k; ++j) *dst++ = row[cols[j]];
    }
  }
}

std::vector<double> lead_rows(const MatrixView& x, std::span<const std::int64_t> cols,
                              std::size_t horizon) {
  std::vector<double> out(x.rows * horizon * cols.size());
  lead_rows_into(x, cols, horizon, out);
  return out;
}

namespace {

// Column i of x as a contiguous run of its rows, so that every window is one copy.
std::vector<double> columns_of(const MatrixView& x) {
  std::vector<double> t(x.rows * x.cols);
  for (std::size_t r = 0; r < x.rows; ++r) {
    const double* row = x.data + r * x.cols;
    for (std::size_t i = 0; i < x.cols; ++i) t[i * x.rows + r] = row[i];
  }
  return t;
}

// Writes the column-by-column window of row t (lookback values per column) to dst; cells
// before row 0 are NaN.
double* column_window(const std::vector<double>& cols, std::size_t n_rows, std::size_t n_cols,
                      std::size_t t, std::size_t lookback, double* dst) {
  // For t = 1 and lookback 4, missing is 2 and first is 1 + 1 + 2 - 4 = 0, so each column gets two
  // NaN and then rows 0 and 1.
  const std::size_t missing = t + 1 < lookback ? lookback - 1 - t : 0;
  // Adding missing before subtracting lookback keeps this unsigned expression from wrapping below
  // zero.
  const std::size_t first = t + 1 + missing - lookback;  // first present row
  for (std::size_t i = 0; i < n_cols; ++i) {
    dst = std::fill_n(dst, missing, kNaN);
    dst = std::copy_n(cols.data() + i * n_rows + first, lookback - missing, dst);
  }
  return dst;
}

}  // namespace

// The series is transposed once up front, which costs a second copy of x but turns each column's
// part of a window into a single contiguous copy. The output pointer is handed from row to row, so
// rows are written without gaps.
void column_lag_windows_into(const MatrixView& x, std::size_t lookback, std::span<double> out) {
  check_lookback(lookback);
  check_size(out, x.rows * x.cols * lookback, "output");
  const auto cols = columns_of(x);
  double* dst = out.data();
  for (std::size_t t = 0; t < x.rows; ++t) {
    dst = column_window(cols, x.rows, x.cols, t, lookback, dst);
  }
}

std::vector<double> column_lag_windows(const MatrixView& x, std::size_t lookback) {
  check_lookback(lookback);
  std::vector<double> out(x.rows * x.cols * lookback);
  column_lag_windows_into(x, lookback, out);
  return out;
}

// Returns, in ascending order, the steps t whose rows t - lookback + 1 to t are free of NaN in x
// and whose row t + 1 is free of NaN in the first target_cols columns of y. With 6 rows, lookback
// 2, a NaN in row 2 of x and complete targets, steps 1 and 4 remain. A series of lookback rows or
// fewer yields none.
std::vector<std::size_t> complete_steps(const MatrixView& x, const MatrixView& y,
                                        std::size_t lookback, std::size_t target_cols) {
  check_lookback(lookback);
  if (y.rows != x.rows) {
    throw std::invalid_argument("the targets have " + std::to_string(y.rows) +
                                " rows and the series " + std::to_string(x.rows));
  }
  if (y.cols < target_cols) {
    throw std::invalid_argument("the targets have " + std::to_string(y.cols) +
                                " columns, fewer than the " + std::to_string(target_cols) +
                                " columns of the series");
  }
  const std::size_t n = x.rows;
  // gaps[t]: number of rows before row t that hold a missing value.
  std::vector<std::size_t> gaps(n + 1, 0);
  for (std::size_t t = 0; t < n; ++t) {
    gaps[t + 1] = gaps[t] + (row_has_nan(x.data + t * x.cols, x.cols) ? 1 : 0);
  }
  std::vector<std::size_t> kept;
  // The bound is written as t + 1 < n so that an empty series ends the loop at once; n - 1 would
  // wrap around for n = 0.
  for (std::size_t t = lookback - 1; t + 1 < n; ++t) {
    // Equal prefix counts at both ends mean that no row of the window has a gap, so the test costs
    // the same for any lookback.
    if (gaps[t + 1] != gaps[t + 1 - lookback]) continue;
    if (row_has_nan(y.data + (t + 1) * y.cols, target_cols)) continue;
    kept.push_back(t);
  }
  return kept;
}

namespace {

// Guards the copies below against steps passed in directly: t + 1 - lookback must not wrap, and
// row t + 1 must exist. It tests positions only, so NaN values in the chosen rows are copied as
// they are.
void check_steps(const MatrixView& x, std::size_t lookback, std::span<const std::size_t> steps) {
  for (const std::size_t t : steps) {
    if (t + 1 < lookback || t + 1 >= x.rows) {
      throw std::out_of_range("step " + std::to_string(t) + " has no complete window and target");
    }
  }
}

}  // namespace

void column_lag_rows_into(const MatrixView& x, const MatrixView& y, std::size_t lookback,
                          std::span<const std::size_t> steps, std::span<double> features,
                          std::span<double> targets) {
  check_lookback(lookback);
  check_steps(x, lookback, steps);
  const std::size_t c = x.cols;
  if (y.rows != x.rows || y.cols < c) {
    throw std::invalid_argument("the targets do not match the series");
  }
  check_size(features, steps.size() * c * lookback, "output features");
  check_size(targets, steps.size() * c, "output targets");
  const auto cols = columns_of(x);
  double* dst = features.data();
  double* tdst = targets.data();
  for (const std::size_t t : steps) {
    // The step check above ensures that t + 1 >= lookback, so no NaN cells are filled in here.
    dst = column_window(cols, x.rows, c, t, lookback, dst);
    tdst = std::copy_n(y.data + (t + 1) * y.cols, c, tdst);
  }
}

// Unlike the column layout, this one copies the entire row of y as the target, so y may have any
// number of columns, fewer than x included.
void step_lag_rows_into(const MatrixView& x, const MatrixView& y, std::size_t lookback,
                        std::span<const std::size_t> steps, std::span<double> features,
                        std::span<double> targets) {
  check_lookback(lookback);
  check_steps(x, lookback, steps);
  if (y.rows != x.rows) throw std::invalid_argument("the targets do not match the series");
  const std::size_t width = lookback * x.cols;
  check_size(features, steps.size() * width, "output features");
  check_size(targets, steps.size() * y.cols, "output targets");
  double* dst = features.data();
  double* tdst = targets.data();
  for (const std::size_t t : steps) {
    // A kept window lies wholly inside x: one contiguous run of rows.
    dst = std::copy_n(x.data + (t + 1 - lookback) * x.cols, width, dst);
    tdst = std::copy_n(y.data + (t + 1) * y.cols, y.cols, tdst);
  }
}

// The steps are found first because their count fixes the size of both buffers. A gap in y matters
// only in its first x.cols columns, the ones that are copied.
SupervisedRows column_lag_rows_with_targets(const MatrixView& x, const MatrixView& y,
                                            std::size_t lookback) {
  const auto kept = complete_steps(x, y, lookback, x.cols);
  SupervisedRows res;
  res.rows = kept.size();
  res.features.resize(res.rows * x.cols * lookback);
  res.targets.resize(res.rows * x.cols);
  column_lag_rows_into(x, y, lookback, kept, res.features, res.targets);
  return res;
}

SupervisedRows step_lag_rows_with_targets(const MatrixView& x, const MatrixView& y,
                                          std::size_t lookback) {
  // All columns of y become targets, so a NaN in any of them rules the step out.
  const auto kept = complete_steps(x, y, lookback, y.cols);
  SupervisedRows res;
  res.rows = kept.size();
  res.features.resize(res.rows * lookback * x.cols);
  res.targets.resize(res.rows * y.cols);
  step_lag_rows_into(x, y, lookback, kept, res.features, res.targets);
  return res;
}

// Gives each block of each row its mean and population deviation, dividing by width and not by
// width - 1. A block {1, 3} gives mean 2 and deviation 1, while {5, 5} gives mean 5, deviation 1
// and zero flag 1.
void block_row_stats_into(const MatrixView& x, std::size_t width, std::size_t n_blocks,
                          std::span<double> mean, std::span<double> std,
                          std::span<std::uint8_t> zero) {
  check_blocks(x, width, n_blocks);
  const std::size_t cells = x.rows * n_blocks;
  check_size(mean, cells, "output means");
  check_size(std, cells, "output deviations");
  check_size(zero, cells, "output zero flags");
  const auto w = static_cast<double>(width);
  for (std::size_t r = 0; r < x.rows; ++r) {
    for (std::size_t b = 0; b < n_blocks; ++b) {
      const double* v = x.data + r * x.cols + b * width;
      const double mu = stats::numpy_sum([v](std::size_t i) { return v[i]; }, width) / w;
      const double var = stats::numpy_sum(
                             [v, mu](std::size_t i) {
                               const double d = v[i] - mu;
                               return d * d;
                             },
                             width) /
                         w;
      double sd = std::sqrt(var);
      const bool is_zero = sd == 0.0;
      // A constant block would otherwise cause a division by zero when scaled; with 1 its values
      // become 0. The flag keeps the information that the true deviation was zero.
      if (is_zero) sd = 1.0;
      mean[r * n_blocks + b] = mu;
      std[r * n_blocks + b] = sd;
      zero[r * n_blocks + b] = is_zero ? 1 : 0;
    }
  }
}

namespace {

// Shared loop of scaling and unscaling: it validates the shapes, pairs each block with its mean
// and deviation, and calls op with value, mean and deviation in that order. The output is packed,
// with n_blocks * width values per row even if x has more columns.
template <typename Op>
void map_blocks(const MatrixView& x, std::size_t width, std::size_t n_blocks,
                const MatrixView& mean, const MatrixView& std, std::span<double> out, Op op) {
  check_blocks(x, width, n_blocks);
  check_stats(x, n_blocks, mean, std);
  check_size(out, x.rows * n_blocks * width, "output");
  double* dst = out.data();
  for (std::size_t r = 0; r < x.rows; ++r) {
    // A single row of statistics is reused for every row of x.
    const std::size_t s = mean.rows == 1 ? 0 : r;
    const double* row = x.data + r * x.cols;
    for (std::size_t b = 0; b < n_blocks; ++b) {
      const double mu = mean.at(s, b);
      const double sd = std.at(s, b);
      for (std::size_t k = 0; k < width; ++k) *dst++ = op(row[b * width + k], mu, sd);
    }
  }
}

}  // namespace

// Divides by the deviation as given. The statistics written by block_row_stats_into never hold a
// zero deviation, whereas a zero from another source would produce infinities or NaN.
void scale_blocks_into(const MatrixView& x, std::size_t width, std::size_t n_blocks,
                       const MatrixView& mean, const MatrixView& std, std::span<double> out) {
  map_blocks(x, width, n_blocks, mean, std, out,
             [](double v, double mu, double sd) { return (v - mu) / sd; });
}

// Reverses scale_blocks_into, up to rounding, when given the same statistics.
void unscale_blocks_into(const MatrixView& x, std::size_t width, std::size_t n_blocks,
                         const MatrixView& mean, const MatrixView& std, std::span<double> out) {
  // Two roundings, as numpy's y * std + mean.
  map_blocks(x, width, n_blocks, mean, std, out, [](double v, double mu, double sd) {
    const double scaled = v * sd;
    return scaled + mu;
  });
}

}  // namespace quilta::window
