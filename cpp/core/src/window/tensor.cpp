/*
 * Copies runs of consecutive rows out of a row-major matrix into one flat buffer, ordered by
 * anchor, then row, then selected column. lookback_windows works out how many windows fit and
 * passes their position to gather_blocks, which allocates the result. gather_blocks_into then
 * checks columns, buffer size and row range before it copies anything.
 */
#include "quilta/window/tensor.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quilta::window {

// With rows = 10, lookback = 3, horizon = 2 and skip = 1, used is 6 and 11 - 6 = 5 windows fit.
// The test comes first because the unsigned subtraction would wrap for a short series.
std::size_t window_count(std::size_t rows, std::size_t lookback, std::size_t horizon,
                         std::size_t skip) {
  const std::size_t used = lookback + skip + horizon;
  if (used > rows + 1) return 0;
  return rows + 1 - used;
}

void gather_blocks_into(const MatrixView& x, std::span<const std::int64_t> cols,
                        std::int64_t first_anchor, std::size_t n_anchors, std::int64_t offset,
                        std::size_t block_len, std::span<double> out) {
  const std::size_t n_cols = cols.size();
  for (const std::int64_t c : cols) {
    if (c < 0 || static_cast<std::size_t>(c) >= x.cols) {
      throw std::out_of_range("column index " + std::to_string(c) + " outside a matrix of " +
                              std::to_string(x.cols) + " columns");
    }
  }
  if (out.size() != n_anchors * block_len * n_cols) {
    throw std::invalid_argument("output buffer of " + std::to_string(out.size()) + " values for " +
                                std::to_string(n_anchors * block_len * n_cols) +
                                " gathered values");
  }
  // An empty request returns before the row range is tested. Past this point there is at least one
  // column, so cols[0] may be read.
  if (out.empty()) return;
  const std::int64_t first_row = first_anchor + offset;
  // Last row of the last block: first_row = 2 with 4 anchors and block_len = 3 gives 2 + 3 + 2 =
  // 7.
  const std::int64_t last_row = first_row + static_cast<std::int64_t>(n_anchors) - 1 +
                                static_cast<std::int64_t>(block_len) - 1;
  if (first_row < 0 || last_row >= static_cast<std::int64_t>(x.rows)) {
    throw std::out_of_range("window rows " + std::to_string(first_row) + ".." +
                            std::to_string(last_row) + " outside a series of " +
                            std::to_string(x.rows) + " rows");
  }
  double* dst = out.data();
  // Columns that form one ascending run are contiguous in every row: copy each block's rows
  // as slices (or the whole block at once when the run spans full rows).
  const bool run = std::adjacent_find(cols.begin(), cols.end(), [](std::int64_t a, std::int64_t b) {
                     // Searches for a break in the run: {2, 3, 4} has none, {2, 4} has one, and a
                     // single column counts as a run.
                     return b != a + 1;
                   }) == cols.end();
  for (std::size_t k = 0; k < n_anchors; ++k) {
    const std::size_t start = static_cast<std::size_t>(first_row) + k;
    // Given the column check above, a run as wide as the matrix must be columns 0 ... x.cols - 1,
    // so a block is one unbroken stretch of memory.
    if (run && n_cols == x.cols) {
      dst = std::copy_n(x.data + start * x.cols, block_len * n_cols, dst);
      continue;
    }
    for (std::size_t r = 0; r < block_len; ++r) {
      const double* row = x.data + (start + r) * x.cols;
      if (run) {
        dst = std::copy_n(row + cols[0], n_cols, dst);
      } else {
        for (std::size_t j = 0; j < n_cols; ++j) *dst++ = row[cols[j]];
      }
    }
  }
}

std::vector<double> gather_blocks(const MatrixView& x, std::span<const std::int64_t> cols,
                                  std::int64_t first_anchor, std::size_t n_anchors,
                                  std::int64_t offset, std::size_t block_len) {
  std::vector<double> out(n_anchors * block_len * cols.size());
  gather_blocks_into(x, cols, first_anchor, n_anchors, offset, block_len, out);
  return out;
}

std::vector<double> lookback_windows(const MatrixView& x, std::span<const std::int64_t> cols,
                                     std::size_t lookback, std::size_t horizon, std::size_t skip) {
  if (lookback == 0) throw std::invalid_argument("lookback must be at least 1");
  const std::size_t w = window_count(x.rows, lookback, horizon, skip);
  if (w == 0) {
    throw std::invalid_argument("series of " + std::to_string(x.rows) +
                                " rows is too short for lookback " + std::to_string(lookback) +
                                ", horizon " + std::to_string(horizon) + " and skip " +
                                std::to_string(skip));
  }
  // Anchor and offset add up to `skip`, the first row read. In the example of 10 rows, lookback 3,
  // horizon 2 and skip 1, windows start at rows 1 ... 5; the last covers rows 5 ... 7 and leaves
  // rows 8 and 9 for the horizon.
  return gather_blocks(x, cols, static_cast<std::int64_t>(lookback + skip), w,
                       -static_cast<std::int64_t>(lookback), lookback);
}

}  // namespace quilta::window
