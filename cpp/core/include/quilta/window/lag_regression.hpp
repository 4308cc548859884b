// Linear regressions of a series' future rows on its flattened lookback windows, for every
// lookback length at once.
//
// A lookback window of length i ending at anchor row t holds rows t - i + 1 ... t of the feature
// columns; its outputs are rows t + 1 ... t + h of the target columns (h = pred_win), or row t
// itself when pred_win is 0. Anchors run from i - 1 to n - 1 - pred_win, so a longer window has
// one window fewer. Every regression fits an intercept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quilta/window/tensor.hpp"

namespace quilta::window {

// Relative size below which a direction of a design counts as absent: singular values (and, in
// the sweep, a column's distance to the columns before it) smaller than this times the largest
// are dropped, as a least-squares solve with that cut-off does.
inline constexpr double kLagRegressionCutoff = 1e-6;

// In-sample fit of each lookback length 1 ... max_lag.
struct LagSweep {
  std::vector<std::int64_t> rows;    // windows of length i
  std::vector<std::int64_t> params;  // 1 + i * features (intercept included)
  std::vector<std::int64_t> rank;    // rank of [1, windows] over those rows
  std::vector<double> sse;           // residual sum of squares over every output column
  std::vector<double> sse_first;     // residual sum of squares of the first output column
  // Projection of the first output column on the part of the window's oldest value of the first
  // feature column that the other regressors do not explain (q'y for the unit vector q of that
  // part): its coefficient's t statistic is oldest_projection / sqrt(sse_first / (rows - params)).
  // NaN when that value adds nothing to the other regressors.
  std::vector<double> oldest_projection;
};

// One pass over the window lengths 1 ... max_lag: a single Gram-Schmidt factorisation (two
// passes per column) of the longest design, its columns ordered newest lag first so that each
// shorter lookback is a leading block; the rows a shorter series of windows lacks at the start
// are taken out by one unit column each. Output columns are step by step, the target columns of
// one step side by side. Throws std::invalid_argument for an empty column list, a column outside
// the series, max_lag 0, or max_lag and pred_win leaving no window of length max_lag.
LagSweep lag_regression_sweep(const MatrixView& x, std::span<const std::int64_t> features,
                              std::span<const std::int64_t> targets, std::size_t max_lag,
                              std::size_t pred_win);

// Sliding-fold validation of the same regressions. folds holds, for each length i = 1 ...
// max_lag and each of n_folds folds, four window positions [train_begin, train_end, test_begin,
// test_end) counted among the windows of length i (row-major, max_lag * n_folds * 4 values).
// Each fold fits the minimum-norm least-squares regression (intercept from the training means,
// singular values below kLagRegressionCutoff times the largest dropped) on its training windows
// and returns the mean absolute error over its test windows and every output column:
// max_lag * n_folds values, NaN for a fold without training or test windows.
std::vector<double> lag_regression_fold_mae(const MatrixView& x,
                                            std::span<const std::int64_t> features,
                                            std::span<const std::int64_t> targets,
                                            std::size_t max_lag, std::size_t pred_win,
                                            std::span<const std::int64_t> folds,
                                            std::size_t n_folds);

}  // namespace quilta::window
