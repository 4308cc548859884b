/*
 * Converts error metric names to enum values and back, and scores a forecast against actual
 * values. The score is gathered in one pass over the pairs and then normalised as the metric
 * requires, with NaN as the answer when it is undefined.
 */
#include "quilta/engine/forecast/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quilta::engine::forecast {

namespace {
// The order must match the values of ErrorMetric, since both conversions cast between index and
// enum.
constexpr const char* kNames[] = {"mae", "mape", "mapes", "mase", "mse", "nrmse", "rmse", "smape"};
}

ErrorMetric error_metric_from_name(const std::string& name) {
  for (int i = 0; i < 8; ++i)
    if (name == kNames[i]) return static_cast<ErrorMetric>(i);
  throw std::invalid_argument(
      "ErrorMetric: training error metric must be one of mae, mape, mapes, mase, mse, nrmse, rmse, or smape, got '" +
      name + "'");
}

std::string error_metric_name(ErrorMetric m) { return kNames[static_cast<int>(m)]; }

double score(ErrorMetric m, std::span<const double> y, std::span<const double> f) {
  const std::size_t n = std::min(y.size(), f.size());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double acc = 0.0, acc2 = 0.0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
  std::size_t cnt = 0;
  double prev = nan, naive = 0.0;
  std::size_t naive_n = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(y[i])) continue;
    // The naive error, the mean change between successive finite actuals, also counts points whose
    // forecast is missing. A missing actual is bridged, as prev keeps its value.
    if (std::isfinite(prev)) { naive += std::abs(y[i] - prev); ++naive_n; }
    prev = y[i];
    if (!std::isfinite(f[i])) continue;
    const double e = y[i] - f[i];
    switch (m) {
      case ErrorMetric::MAE:
      case ErrorMetric::MASE: acc += std::abs(e); ++cnt; break;
      case ErrorMetric::MSE:
      case ErrorMetric::RMSE:
      case ErrorMetric::NRMSE:
        acc += e * e; ++cnt;
        lo = std::min(lo, y[i]); hi = std::max(hi, y[i]);
        break;
      case ErrorMetric::MAPE:
        // Zero actuals are left out of the count as well as the sum.
        if (y[i] != 0.0) { acc += std::abs(e / y[i]); ++cnt; }
        break;
      case ErrorMetric::MAPES: acc += std::abs(e); acc2 += std::abs(y[i]); ++cnt; break;
      case ErrorMetric::SMAPE: {
        const double d = std::abs(y[i]) + std::abs(f[i]);
        // When both values are 0 the term is 0, yet the pair still counts as a perfect forecast.
        if (d > 0.0) acc += 2.0 * std::abs(e) / d;
        ++cnt;
        break;
      }
    }
  }
  if (cnt == 0) return nan;
  const double c = static_cast<double>(cnt);
  switch (m) {
    case ErrorMetric::MAE: return acc / c;
    // For actuals 10, 12, 16 and forecasts 11, 12, 14, the mean error is 1 and the naive error is
    // 3, giving 0.33. Constant actuals give NaN.
    case ErrorMetric::MASE: return naive_n > 0 && naive > 0.0 ? (acc / c) / (naive / naive_n) : nan;
    case ErrorMetric::MSE: return acc / c;
    case ErrorMetric::RMSE: return std::sqrt(acc / c);
    // The range covers scored actuals only, and is 0 for a single point or constant values.
    case ErrorMetric::NRMSE: return hi > lo ? std::sqrt(acc / c) / (hi - lo) : nan;
    case ErrorMetric::MAPE: return acc / c * 100.0;
    case ErrorMetric::MAPES: return acc2 > 0.0 ? acc / acc2 * 100.0 : nan;
    case ErrorMetric::SMAPE: return acc / c * 100.0;
  }
  return nan;
}

}  // namespace quilta::engine::forecast
