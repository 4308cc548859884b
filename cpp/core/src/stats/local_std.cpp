#include "quilta/stats/local_std.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "quilta/stats/numpy_sum.hpp"

namespace quilta::stats {

std::vector<double> local_stds(std::span<const double> x, std::size_t before, std::size_t after) {
  if (after == 0) throw std::invalid_argument("local_stds: after must be at least 1");
  const std::size_t n = x.size();
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > before ? i - before : 0;
    const std::size_t hi = std::min(i + after, n);
    const double* w = x.data() + lo;
    const std::size_t m = hi - lo;
    const double count = static_cast<double>(m);
    const double mean = numpy_sum([w](std::size_t j) { return w[j]; }, m) / count;
    const double ss = numpy_sum(
        [w, mean](std::size_t j) {
          const double d = w[j] - mean;
          return d * d;
        },
        m);
    out[i] = std::sqrt(ss / count);
  }
  return out;
}

std::vector<double> local_nanstds(std::span<const double> x, std::size_t before,
                                  std::size_t after) {
  if (after == 0) throw std::invalid_argument("local_nanstds: after must be at least 1");
  const std::size_t n = x.size();
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > before ? i - before : 0;
    const std::size_t hi = std::min(i + after, n);
    const double* w = x.data() + lo;
    const std::size_t m = hi - lo;
    std::size_t known = 0;
    for (std::size_t j = 0; j < m; ++j) known += std::isnan(w[j]) ? 0 : 1;
    if (known == 0) {
      out[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const double count = static_cast<double>(known);
    const double mean =
        numpy_sum([w](std::size_t j) { return std::isnan(w[j]) ? 0.0 : w[j]; }, m) / count;
    const double ss = numpy_sum(
        [w, mean](std::size_t j) {
          if (std::isnan(w[j])) return 0.0;
          const double d = w[j] - mean;
          return d * d;
        },
        m);
    out[i] = std::sqrt(ss / count);
  }
  return out;
}

}  // namespace quilta::stats
