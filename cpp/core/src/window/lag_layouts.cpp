/*
 * Cuts training rows out of a row-major series around consecutive anchor rows and offers two
 * reversible row transforms. Features come either as one block per variable or as a free list of
 * column and lag pairs. Standardising scales each row and its targets by the row's own mean and
 * deviation, and differencing replaces levels by changes relative to the last known value. Both
 * transforms hand back per-row state, which the matching inverse needs in the same row order to
 * bring predictions back to the original scale. The _into functions write to buffers of an exact
 * size, and their counterparts allocate them.
 */
#include "quilta/window/lag_layouts.hpp"
#include "quilta/stats/numpy_sum.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quilta::window {

namespace {

// The column lists are signed, so negative values are ruled out before the cast; cast first, -1
// would become a huge unsigned number.
void check_columns(const MatrixView& x, std::span<const std::int64_t> cols) {
  for (const std::int64_t c : cols) {
    if (c < 0 || static_cast<std::size_t>(c) >= x.cols) {
      throw std::out_of_range("column index " + std::to_string(c) + " outside a matrix of " +
                              std::to_string(x.cols) + " columns");
    }
  }
}

// Rows first_row ... last_row (inclusive) must lie inside the matrix.
void check_rows(const MatrixView& x, std::int64_t first_row, std::int64_t last_row) {
  if (first_row < 0 || last_row >= static_cast<std::int64_t>(x.rows)) {
    throw std::out_of_range("window rows " + std::to_string(first_row) + ".." +
                            std::to_string(last_row) + " outside a series of " +
                            std::to_string(x.rows) + " rows");
  }
}

template <typename T>
void check_length(std::span<T> v, std::size_t needed, const char* what) {
  if (v.size() != needed) {
    throw std::invalid_argument(std::string(what) + " holds " + std::to_string(v.size()) +
                                " values where " + std::to_string(needed) + " are needed");
  }
}

// Rows of predictions and state are paired by position, so only their counts can be compared here.
// State from another batch with the same number of rows would pass.
void check_state(std::span<const double> state, std::size_t n, const char* what) {
  if (state.size() != n) {
    throw std::invalid_argument("predictions have " + std::to_string(n) + " rows but the " + what +
                                " of the latest transform has " + std::to_string(state.size()) +
                                " rows");
  }
}

}  // namespace

// Writes one output row per anchor and column, with all columns of an anchor next to each other.
// The block starts offset rows from the anchor, so a negative offset reaches back and 0 starts at
// the anchor itself. With first_anchor 10, offset -3, 2 anchors and block_len 3, the blocks are
// rows 7 to 9 and 8 to 10.
void per_variable_rows_into(const MatrixView& x, std::span<const std::int64_t> cols,
                            std::int64_t first_anchor, std::size_t n_anchors, std::int64_t offset,
                            std::size_t block_len, std::span<double> out) {
  check_columns(x, cols);
  const std::size_t n_cols = cols.size();
  check_length(out, n_anchors * n_cols * block_len, "output");
  // An empty request returns before the row check, since it reads nothing and its row range has no
  // meaning.
  if (out.empty()) return;
  const std::int64_t first_row = first_anchor + offset;
  // The last block starts at first_row + n_anchors - 1 and covers block_len rows, hence the - 2
  // for an inclusive end. In the example above, 7 + 2 + 3 - 2 = 10.
  check_rows(x, first_row, first_row + static_cast<std::int64_t>(n_anchors + block_len) - 2);
  double* dst = out.data();
  for (std::size_t k = 0; k < n_anchors; ++k) {
    const double* block = x.data + (static_cast<std::size_t>(first_row) + k) * x.cols;
    for (std::size_t j = 0; j < n_cols; ++j) {
      const double* src = block + cols[j];
      // Consecutive values of one variable lie x.cols apart, so this walks down a column.
      for (std::size_t r = 0; r < block_len; ++r) *dst++ = src[r * x.cols];
    }
  }
}

std::vector<double> per_variable_rows(const MatrixView& x, std::span<const std::int64_t> cols,
                                      std::int64_t first_anchor, std::size_t n_anchors,
                                      std::int64_t offset, std::size_t block_len) {
  std::vector<double> out(n_anchors * cols.size() * block_len);
  per_variable_rows_into(x, cols, first_anchor, n_anchors, offset, block_len, out);
  return out;
}

// Each output row belongs to one anchor, and its value q is column cols[q] taken lags[q] rows
// before that anchor, in the order of the lists. Lags start at 1, so the anchor row itself is
// never read. The window only limits the lags and does not change the output.
void lag_rows_into(const MatrixView& x, std::span<const std::int64_t> cols,
                   std::span<const std::int64_t> lags, std::int64_t first_anchor,
                   std::size_t n_anchors, std::size_t window, std::span<double> out) {
  if (cols.size() != lags.size()) {
    throw std::invalid_argument("lag_rows needs one column per lag, got " +
                                std::to_string(cols.size()) + " columns and " +
                                std::to_string(lags.size()) + " lags");
  }
  check_columns(x, cols);
  for (const std::int64_t lag : lags) {
    if (lag < 1 || static_cast<std::size_t>(lag) > window) {
      throw std::out_of_range("lag " + std::to_string(lag) + " outside a window of " +
                              std::to_string(window) + " rows (lags run from 1 to " +
                              std::to_string(window) + ")");
    }
  }
  const std::size_t m = lags.size();
  check_length(out, n_anchors * m, "output");
  // This return must come before the minimum and maximum are taken: with an empty list of lags
  // both iterators would be the end and could not be dereferenced.
  if (out.empty()) return;
  const auto [min_lag, max_lag] = std::minmax_element(lags.begin(), lags.end());
  // The earliest row read belongs to the first anchor with the largest lag, the latest to the last
  // anchor with the smallest lag. Checking these two covers every read in between.
  check_rows(x, first_anchor - *max_lag,
             first_anchor + static_cast<std::int64_t>(n_anchors) - 1 - *min_lag);
  // Offset of every value from the start of its anchor row.
  std::vector<std::int64_t> rel(m);
  const auto stride = static_cast<std::int64_t>(x.cols);
  // The offsets are the same for every anchor, so they are computed once. With 3 columns, lag 2
  // and column 1 the offset is -2 * 3 + 1 = -5.
  for (std::size_t q = 0; q < m; ++q) rel[q] = -lags[q] * stride + cols[q];
  double* dst = out.data();
  for (std::size_t k = 0; k < n_anchors; ++k) {
    const double* anchor = x.data + (first_anchor + static_cast<std::int64_t>(k)) * stride;
    for (std::size_t q = 0; q < m; ++q) *dst++ = anchor[rel[q]];
  }
}

std::vector<double> lag_rows(const MatrixView& x, std::span<const std::int64_t> cols,
                             std::span<const std::int64_t> lags, std::int64_t first_anchor,
                             std::size_t n_anchors, std::size_t window) {
  std::vector<double> out(n_anchors * lags.size());
  lag_rows_into(x, cols, lags, first_anchor, n_anchors, window, out);
  return out;
}

// Below 8 values, adding 0.0 can change the result only by turning a negative zero into a positive
// one.
double pairwise_sum(std::span<const double> v) {
  const double* a = v.data();
  const double s = stats::numpy_pairwise([a](std::size_t i) { return a[i]; }, v.size());
  return v.size() < 8 ? 0.0 + s : s;
}

// Mean and deviation come from the feature row alone; the targets are scaled with them but do not
// contribute. A row {1, 3} with target 5 has mean 2 and deviation 1, so it becomes {-1, 1} with
// target 3. The deviation divides by width, as for a population.
void standardize_rows_into(std::span<const double> rows, std::size_t n, std::size_t width,
                           std::span<const double> targets, std::size_t target_width,
                           std::span<double> out_rows, std::span<double> out_targets,
                           std::span<double> out_mean, std::span<double> out_std) {
  check_length(rows, n * width, "rows");
  check_length(targets, n * target_width, "targets");
  check_length(out_rows, n * width, "output rows");
  check_length(out_targets, n * target_width, "output targets");
  check_length(out_mean, n, "output means");
  check_length(out_std, n, "output deviations");
  const auto w = static_cast<double>(width);
  // One scratch buffer serves all rows, since every element is overwritten before it is summed.
  std::vector<double> sq(width);
  for (std::size_t r = 0; r < n; ++r) {
    const auto row = rows.subspan(r * width, width);
    const double mean = pairwise_sum(row) / w;
    for (std::size_t k = 0; k < width; ++k) {
      const double d = row[k] - mean;
      sq[k] = d * d;
    }
    double sd = std::sqrt(pairwise_sum(sq) / w);
    // A constant row gets deviation 1, so its values become 0, and the inverse still restores them
    // by adding the mean.
    if (sd == 0.0) sd = 1.0;
    out_mean[r] = mean;
    out_std[r] = sd;
    double* dst = out_rows.data() + r * width;
    for (std::size_t k = 0; k < width; ++k) dst[k] = (row[k] - mean) / sd;
    const double* t = targets.data() + r * target_width;
    double* tdst = out_targets.data() + r * target_width;
    for (std::size_t k = 0; k < target_width; ++k) tdst[k] = (t[k] - mean) / sd;
  }
}

RowScaling standardize_rows(std::span<const double> rows, std::size_t n, std::size_t width,
                            std::span<const double> targets, std::size_t target_width) {
  RowScaling out;
  out.rows.resize(n * width);
  out.targets.resize(n * target_width);
  out.mean.resize(n);
  out.std.resize(n);
  standardize_rows_into(rows, n, width, targets, target_width, out.rows, out.targets, out.mean,
                        out.std);
  return out;
}

// Undoes the target scaling of standardize_rows_into. The width here is that of the predictions
// and need not equal the feature width, but row r must belong to the same row that produced
// mean[r] and std[r].
void unstandardize_rows_into(std::span<const double> y, std::size_t n, std::size_t width,
                             std::span<const double> mean, std::span<const double> std,
                             std::span<double> out) {
  check_length(y, n * width, "predictions");
  check_state(mean, n, "row mean");
  check_state(std, n, "row deviation");
  check_length(out, n * width, "output");
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t k = 0; k < width; ++k) {
      // Two roundings, as numpy's y * std + mean: no fused multiply-add.
      const double scaled = y[r * width + k] * std[r];
      out[r * width + k] = scaled + mean[r];
    }
  }
}

std::vector<double> unstandardize_rows(std::span<const double> y, std::size_t n, std::size_t width,
                                       std::span<const double> mean, std::span<const double> std) {
  std::vector<double> out(n * width);
  unstandardize_rows_into(y, n, width, mean, std, out);
  return out;
}

// For each anchor and column, writes lookback - 1 differences between neighbouring rows, the last
// level before the anchor, and horizon changes. Each change is measured from that last level, not
// from the step before it. With a column 10, 12, 15, 19, 18 serving as both feature and target,
// anchor row 3, lookback 3 and horizon 2, the differences are 2 and 3, the level is 15 and the
// changes are 4 and 3.
void difference_rows_into(const MatrixView& x, std::span<const std::int64_t> cols,
                          std::span<const std::int64_t> target_cols, std::int64_t first_anchor,
                          std::size_t n_anchors, std::size_t lookback, std::size_t horizon,
                          std::span<double> out_diffs, std::span<double> out_changes,
                          std::span<double> out_last) {
  if (lookback == 0) throw std::invalid_argument("differencing needs a lookback of at least 1");
  if (cols.size() != target_cols.size()) {
    throw std::invalid_argument("differencing needs one target column per feature column, got " +
                                std::to_string(cols.size()) + " and " +
                                std::to_string(target_cols.size()));
  }
  check_columns(x, cols);
  check_columns(x, target_cols);
  const std::size_t n_cols = cols.size();
  const std::size_t n_rows = n_anchors * n_cols;
  check_length(out_diffs, n_rows * (lookback - 1), "output differences");
  check_length(out_changes, n_rows * horizon, "output changes");
  check_length(out_last, n_rows, "output levels");
  if (n_rows == 0) return;
  const auto lb = static_cast<std::int64_t>(lookback);
  // The first anchor needs lookback rows before it, and the last one needs horizon rows from
  // itself on. With horizon 0 the term is -1, so an anchor just past the end of the series is
  // still accepted.
  check_rows(x, first_anchor - lb,
             first_anchor + static_cast<std::int64_t>(n_anchors) - 1 +
                 std::max<std::int64_t>(static_cast<std::int64_t>(horizon) - 1, -1));
  const std::size_t stride = x.cols;
  double* diff = out_diffs.data();
  double* change = out_changes.data();
  std::size_t r = 0;
  for (std::size_t k = 0; k < n_anchors; ++k) {
    const std::size_t anchor = static_cast<std::size_t>(first_anchor) + k;
    // The row counter r runs on across anchors, which puts the level of anchor k and column j at k
    // * n_cols + j, in step with the two output pointers.
    for (std::size_t j = 0; j < n_cols; ++j, ++r) {
      const double* col = x.data + cols[j];
      const double* start = col + (anchor - lookback) * stride;
      for (std::size_t m = 0; m + 1 < lookback; ++m) {
        *diff++ = start[(m + 1) * stride] - start[m * stride];
      }
      // The level comes from the feature column even if the target column differs, and the changes
      // below are taken against this value.
      const double last = col[(anchor - 1) * stride];
      out_last[r] = last;
      const double* target = x.data + target_cols[j];
      for (std::size_t m = 0; m < horizon; ++m) *change++ = target[(anchor + m) * stride] - last;
    }
  }
}

RowDifferences difference_rows(const MatrixView& x, std::span<const std::int64_t> cols,
                               std::span<const std::int64_t> target_cols, std::int64_t first_anchor,
                               std::size_t n_anchors, std::size_t lookback, std::size_t horizon) {
  // The check is repeated here because lookback - 1 is used for sizing below and would wrap to a
  // huge count for 0.
  if (lookback == 0) throw std::invalid_argument("differencing needs a lookback of at least 1");
  const std::size_t n_rows = n_anchors * cols.size();
  RowDifferences out;
  out.diffs.resize(n_rows * (lookback - 1));
  out.changes.resize(n_rows * horizon);
  out.last.resize(n_rows);
  difference_rows_into(x, cols, target_cols, first_anchor, n_anchors, lookback, horizon, out.diffs,
                       out.changes, out.last);
  return out;
}

// Undoes the changes of difference_rows_into: in the example there, 4 and 3 plus the level 15 give
// back 19 and 18. Every step gets the same level, so the values of a row must not be summed up
// beforehand.
void add_row_levels_into(std::span<const double> y, std::size_t n, std::size_t width,
                         std::span<const double> levels, std::span<double> out) {
  check_length(y, n * width, "predictions");
  check_state(levels, n, "last level");
  check_length(out, n * width, "output");
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t k = 0; k < width; ++k) out[r * width + k] = y[r * width + k] + levels[r];
  }
}

std::vector<double> add_row_levels(std::span<const double> y, std::size_t n, std::size_t width,
                                   std::span<const double> levels) {
  std::vector<double> out(n * width);
  add_row_levels_into(y, n, width, levels, out);
  return out;
}

}  // namespace quilta::window
