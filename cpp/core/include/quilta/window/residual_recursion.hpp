// Lag windows of a trend residual and the recursive multi-step forecast of a linear residual
// model over many forecast origins at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quilta/window/tensor.hpp"

namespace quilta::window {

// The (n x lags) row-major lag matrix of a series: row i holds x[i], x[i-1], ..., x[i-lags+1],
// NaN where the lag reaches before the start. Throws std::invalid_argument for lags 0.
std::vector<double> lag_matrix(std::span<const double> x, std::size_t lags);

// Input rows of a residual model.
struct ResidualRows {
  std::vector<double> features;    // rows.size() x width, row-major
  std::vector<std::int64_t> rows;  // the series row each input row belongs to, ascending
  std::size_t width = 0;           // lags + exogenous columns
};

// For every row i of the residual series: r[i], r[i-1], ..., r[i-lags+1], followed by the
// exogenous values of row i + 1 (all columns of `exo`, in order). A row is kept only when all
// of these exist and none is NaN; with exogenous columns the last row has no next row and is
// left out. `exo` has as many rows as `residual`, or no columns.
// Throws std::invalid_argument for lags 0 or an exogenous matrix of another length.
ResidualRows residual_model_rows(std::span<const double> residual, std::size_t lags,
                                 const MatrixView& exo);

// Recursive forecasts of a linear residual model (prediction = coef . features + intercept) from
// consecutive input rows of residual_model_rows.
//
// For p = 1 ... n-1 (n = features.rows) output row p-1 belongs to series row t = rows[p]:
//   column 0: the prediction from input row p-1 plus trend[t];
//   column i: with the previous column's value as the signal at time t+i-1, the residual at
//             t+i-1 is that value minus trend[t+i-1]; it becomes lag 0 of row p's window (the
//             older lags move one place back after each step, exogenous values stay), and the
//             prediction from that window plus trend[t+i] is the value at t+i.
// The result is (n-1) x horizon, row-major (empty for n < 2).
// Throws std::invalid_argument for inconsistent sizes, lags outside 1 ... width or horizon 0,
// and std::out_of_range when `trend` does not reach time rows[n-1] + horizon - 1.
std::vector<double> linear_residual_recursion(const MatrixView& features,
                                              std::span<const std::int64_t> rows,
                                              std::span<const double> trend,
                                              std::span<const double> coef, double intercept,
                                              std::size_t lags, std::size_t horizon);

}  // namespace quilta::window
