// Lag-window gathering over a row-major series matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::window {

// Read-only view of a row-major (rows x cols) matrix of doubles.
struct MatrixView {
  const double* data;
  std::size_t rows;
  std::size_t cols;
  double at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

// Number of windows cut from `rows` rows with lookback `lookback`, horizon
// `horizon` and `skip` leading rows skipped: rows - horizon + 1 - lookback - skip,
// or 0 when that is negative.
std::size_t window_count(std::size_t rows, std::size_t lookback, std::size_t horizon,
                         std::size_t skip);

// Gathers one block per anchor row. Anchor k is `first_anchor + k`; its block holds
// `block_len` rows starting at anchor + `offset` (offset may be negative), restricted
// to the columns `cols` in their given order. The result is a (n_anchors, block_len,
// cols.size()) tensor in C order.
// Throws std::out_of_range when a column or a row of some block lies outside the matrix.
std::vector<double> gather_blocks(const MatrixView& x, std::span<const std::int64_t> cols,
                                  std::int64_t first_anchor, std::size_t n_anchors,
                                  std::int64_t offset, std::size_t block_len);

// gather_blocks into caller memory: `out` must hold n_anchors * block_len * cols.size() values
// (std::invalid_argument otherwise).
void gather_blocks_into(const MatrixView& x, std::span<const std::int64_t> cols,
                        std::int64_t first_anchor, std::size_t n_anchors, std::int64_t offset,
                        std::size_t block_len, std::span<double> out);

// The window tensor of lookback windows: for anchors a = lookback + skip ... rows - horizon,
// rows a - lookback ... a - 1 of `cols`. Shape (W, lookback, cols.size()).
// Throws std::invalid_argument when lookback is 0 or no window fits.
std::vector<double> lookback_windows(const MatrixView& x, std::span<const std::int64_t> cols,
                                     std::size_t lookback, std::size_t horizon, std::size_t skip);

}  // namespace quilta::window
