// Lag blocks of small multivariate series and per-row standardisation of block layouts.
//
// Two layouts of lag windows over a row-major series matrix of n rows (time steps) and m columns:
// - step by step: row t holds blocks b = 0 ... L-1 of m values, block b being row t - (L-1-b)
//   (oldest step first, the row's own step last);
// - column by column: row t holds, for every column i, the L values of column i from row
//   t - L + 1 to row t (all lags of column 0 first, then of column 1).
// Cells that reach before the first row (or past the last row, for lead blocks) are NaN. Each
// kernel has an `_into` form writing row-major results into caller memory and, where the result
// size is known beforehand, a form that returns owned results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quilta/window/tensor.hpp"

namespace quilta::window {

// Step-by-step lag windows of the rows of `x`, whose history continues backwards into
// `history` (the rows just before x's first row; it may have no rows). Row t of the result,
// block b, column j is Z(t' - (lookback-1-b), j), where Z is history followed by x and
// t' = history.rows + t; NaN before Z's first row. Result: x.rows x (lookback * x.cols).
// Throws std::invalid_argument when lookback is 0, when a non-empty history has another
// column count than x, or when `out` has the wrong size.
std::vector<double> step_lag_windows(const MatrixView& history, const MatrixView& x,
                                     std::size_t lookback);
void step_lag_windows_into(const MatrixView& history, const MatrixView& x, std::size_t lookback,
                           std::span<double> out);

// Lead block: row t, block h - 1 (h = 1 ... horizon), column j is x(t + h, cols[j]), NaN when
// t + h is x.rows or more. Result: x.rows x (horizon * cols.size()).
// Throws std::out_of_range for a column outside x, std::invalid_argument for a wrong `out`.
std::vector<double> lead_rows(const MatrixView& x, std::span<const std::int64_t> cols,
                              std::size_t horizon);
void lead_rows_into(const MatrixView& x, std::span<const std::int64_t> cols, std::size_t horizon,
                    std::span<double> out);

// Column-by-column lag windows of every row: column i * lookback + j of row t is
// x(t - (lookback-1-j), i), NaN before row 0. Result: x.rows x (x.cols * lookback).
// Throws std::invalid_argument when lookback is 0 or `out` has the wrong size.
std::vector<double> column_lag_windows(const MatrixView& x, std::size_t lookback);
void column_lag_windows_into(const MatrixView& x, std::size_t lookback, std::span<double> out);

struct SupervisedRows {
  std::vector<double> features;  // rows x (x.cols * lookback), column-by-column layout
  std::vector<double> targets;   // rows x target columns: values of y one step ahead
  std::size_t rows = 0;
};

// Supervised rows in the column-by-column layout with next-step targets: one row for each
// time step t with lookback-1 <= t <= x.rows-2 whose windows of all columns and whose targets
// y(t + 1, 0 ... x.cols-1) hold no NaN. A missing value removes the row from every column at
// once, so the columns of a returned row always belong to one time step. Columns of y beyond
// x.cols are not read.
// Throws std::invalid_argument when lookback is 0, or when y has another row count than x or
// fewer columns.
SupervisedRows column_lag_rows_with_targets(const MatrixView& x, const MatrixView& y,
                                            std::size_t lookback);

// The same supervised rows in the step-by-step layout: features row t as step_lag_windows
// without history, targets y(t + 1, 0 ... y.cols-1); a row is kept when its window and all its
// target values are present. Result targets: rows x y.cols.
// Throws std::invalid_argument when lookback is 0 or y has another row count than x.
SupervisedRows step_lag_rows_with_targets(const MatrixView& x, const MatrixView& y,
                                          std::size_t lookback);

// The steps that the two functions above keep: lookback-1 <= t <= x.rows-2, rows t-lookback+1
// ... t of x free of NaN, and the first `target_cols` values of y(t + 1) free of NaN.
// Throws std::invalid_argument when lookback is 0, y has another row count than x or fewer
// than target_cols columns.
std::vector<std::size_t> complete_steps(const MatrixView& x, const MatrixView& y,
                                        std::size_t lookback, std::size_t target_cols);

// The rows of the two functions above for given steps (as complete_steps returns them), into
// caller memory: features steps.size() x (x.cols * lookback), targets steps.size() x
// x.cols (column layout) or x steps.size() x y.cols (step layout).
void column_lag_rows_into(const MatrixView& x, const MatrixView& y, std::size_t lookback,
                          std::span<const std::size_t> steps, std::span<double> features,
                          std::span<double> targets);
void step_lag_rows_into(const MatrixView& x, const MatrixView& y, std::size_t lookback,
                        std::span<const std::size_t> steps, std::span<double> features,
                        std::span<double> targets);

// Per-row statistics of column blocks: block b of row r is x(r, b*width ... (b+1)*width - 1).
// mean(r, b) and std(r, b) are the block's mean and population standard deviation (divisor
// width), summed in numpy's order so that they equal numpy's mean and std; a deviation of
// exactly 0 is replaced by 1 and flagged in zero(r, b) (1, else 0). A block holding NaN has NaN
// statistics and is not flagged. All outputs are x.rows x n_blocks.
// Throws std::invalid_argument when the blocks need more than x.cols columns or an output has
// the wrong size.
void block_row_stats_into(const MatrixView& x, std::size_t width, std::size_t n_blocks,
                          std::span<double> mean, std::span<double> std,
                          std::span<std::uint8_t> zero);

// (x(r, b*width + k) - mean(s, b)) / std(s, b) for the first n_blocks*width columns of x, with
// s = r, or s = 0 for every r when the statistics have one row. Result: x.rows x
// (n_blocks*width). Throws std::invalid_argument when the statistics have neither x.rows rows
// nor one row, fewer than n_blocks columns, or the blocks need more columns than x holds.
void scale_blocks_into(const MatrixView& x, std::size_t width, std::size_t n_blocks,
                       const MatrixView& mean, const MatrixView& std, std::span<double> out);

// The inverse of scale_blocks_into: x(r, b*width + k) * std(s, b) + mean(s, b), same shapes
// and broadcasting.
void unscale_blocks_into(const MatrixView& x, std::size_t width, std::size_t n_blocks,
                         const MatrixView& mean, const MatrixView& std, std::span<double> out);

}  // namespace quilta::window
