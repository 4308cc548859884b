#include "quilta/window/overlap_average.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quilta::window {

std::vector<double> overlap_average(std::span<const double> values, std::size_t horizon) {
  if (horizon == 0) throw std::invalid_argument("overlap_average: horizon must be at least 1");
  if (values.size() % horizon != 0) {
    throw std::invalid_argument("overlap_average: " + std::to_string(values.size()) +
                                " values do not form windows of " + std::to_string(horizon));
  }
  const std::size_t windows = values.size() / horizon;
  if (windows == 0) return {};
  const std::size_t points = windows - 1 + horizon;
  std::vector<double> sum(points, 0.0);
  std::vector<std::size_t> count(points, 0);
  // Window-major accumulation: point k + j receives window k's j-th forecast, so each point's
  // entries are added in window order, as a column mean over the staggered table would.
  for (std::size_t k = 0; k < windows; ++k) {
    const double* w = values.data() + k * horizon;
    for (std::size_t j = 0; j < horizon; ++j) {
      if (std::isnan(w[j])) continue;
      sum[k + j] += w[j];
      ++count[k + j];
    }
  }
  for (std::size_t t = 0; t < points; ++t) {
    sum[t] = count[t] == 0 ? std::numeric_limits<double>::quiet_NaN()
                           : sum[t] / static_cast<double>(count[t]);
  }
  return sum;
}

}  // namespace quilta::window
