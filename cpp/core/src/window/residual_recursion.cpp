/*
 * Prepares lagged inputs for a model of residuals and rolls a linear model forward over them. Lag
 * rows run newest value first, and residual_model_rows puts the exogenous columns of the following
 * row behind them. linear_residual_recursion relies on that layout: it shifts the first `lags`
 * entries and leaves the rest alone. Its results are trend plus predicted residual, one block of
 * `horizon` values for each input row after the first.
 */
#include "quilta/window/residual_recursion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quilta::window {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double dot(const double* a, const double* b, std::size_t n) {
  double s = 0.0;
  for (std::size_t j = 0; j < n; ++j) s += a[j] * b[j];
  return s;
}

}  // namespace

std::vector<double> lag_matrix(std::span<const double> x, std::size_t lags) {
  if (lags == 0) throw std::invalid_argument("lags must be at least 1");
  const std::size_t n = x.size();
  std::vector<double> out(n * lags, kNaN);
  for (std::size_t i = 0; i < n; ++i) {
    double* row = out.data() + i * lags;
    // Early rows have fewer values behind them and keep NaN in the remaining cells: with lags = 3,
    // row 1 is x[1], x[0], NaN.
    const std::size_t available = std::min(lags, i + 1);
    for (std::size_t j = 0; j < available; ++j) row[j] = x[i - j];
  }
  return out;
}

ResidualRows residual_model_rows(std::span<const double> residual, std::size_t lags,
                                 const MatrixView& exo) {
  if (lags == 0) throw std::invalid_argument("lags must be at least 1");
  const std::size_t n = residual.size();
  const std::size_t e = exo.cols;
  if (e > 0 && exo.rows != n) {
    throw std::invalid_argument("exogenous matrix has " + std::to_string(exo.rows) +
                                " rows, the residual series " + std::to_string(n));
  }
  ResidualRows out;
  out.width = lags + e;
  // The n == 0 case is split off because n - 1 would wrap around to a huge bound.
  const std::size_t last = e > 0 ? (n == 0 ? 0 : n - 1) : n;  // rows [0, last) have a next row
  // Starting at lags - 1 keeps i - j from going below zero. With n = 5 and lags = 2 the candidates
  // are 1 ... 4, or 1 ... 3 when exogenous columns need row i + 1.
  for (std::size_t i = lags - 1; i < last; ++i) {
    bool complete = true;
    for (std::size_t j = 0; j < lags && complete; ++j) complete = !std::isnan(residual[i - j]);
    for (std::size_t c = 0; c < e && complete; ++c) complete = !std::isnan(exo.at(i + 1, c));
    if (!complete) continue;
    for (std::size_t j = 0; j < lags; ++j) out.features.push_back(residual[i - j]);
    for (std::size_t c = 0; c < e; ++c) out.features.push_back(exo.at(i + 1, c));
    out.rows.push_back(static_cast<std::int64_t>(i));
  }
  return out;
}

std::vector<double> linear_residual_recursion(const MatrixView& features,
                                              std::span<const std::int64_t> rows,
                                              std::span<const double> trend,
                                              std::span<const double> coef, double intercept,
                                              std::size_t lags, std::size_t horizon) {
  const std::size_t n = features.rows;
  const std::size_t w = features.cols;
  if (rows.size() != n) {
    throw std::invalid_argument("got " + std::to_string(rows.size()) + " row numbers for " +
                                std::to_string(n) + " input rows");
  }
  if (coef.size() != w) {
    throw std::invalid_argument("got " + std::to_string(coef.size()) +
                                " coefficients for inputs of width " + std::to_string(w));
  }
  if (lags == 0 || lags > w) throw std::invalid_argument("lags must lie in 1 ... input width");
  if (horizon == 0) throw std::invalid_argument("horizon must be at least 1");
  // The first input row only feeds the first step of the second, so a single row yields no
  // forecast.
  if (n < 2) return {};
  for (std::size_t p = 0; p < n; ++p) {
    if (rows[p] < 0) throw std::out_of_range("negative series row");
  }
  // Looks at the last row alone, so it bounds the trend reads when rows ascend, as
  // residual_model_rows emits them. A last row of 10 with horizon = 4 reaches time 13 and needs 14
  // trend values.
  const std::size_t reach = static_cast<std::size_t>(rows[n - 1]) + horizon - 1;
  if (reach >= trend.size()) {
    throw std::out_of_range("trend of " + std::to_string(trend.size()) +
                            " values does not reach time " + std::to_string(reach));
  }

  std::vector<double> out((n - 1) * horizon);
  std::vector<double> window(w);
  for (std::size_t p = 1; p < n; ++p) {
    const double* prev = features.data + (p - 1) * w;
    const double* own = features.data + p * w;
    const std::size_t t = static_cast<std::size_t>(rows[p]);
    double* dst = out.data() + (p - 1) * horizon;

    // The first step at time t is predicted from the previous input row; later steps start from
    // the row's own inputs, with the newest lag replaced by the predicted residual.
    double value = (dot(coef.data(), prev, w) + intercept) + trend[t];
    dst[0] = value;
    std::copy(own, own + w, window.begin());
    for (std::size_t i = 1; i < horizon; ++i) {
      const double residual = value - trend[t + i - 1];
      window[0] = residual;
      const double predicted = dot(coef.data(), window.data(), w) + intercept;
      value = predicted + trend[t + i];
      dst[i] = value;
      // Moves from the oldest lag down so that no value is overwritten before it is copied. With
      // lags = 3 and own lags a, b, c, the second step sees r0, b, c and the third r1, r0, b,
      // where r0 and r1 are predicted residuals. Entries from `lags` on keep the row's values for
      // the whole horizon.
      for (std::size_t j = lags - 1; j >= 2; --j) window[j] = window[j - 1];
      if (lags >= 2) window[1] = residual;
    }
  }
  return out;
}

}  // namespace quilta::window
