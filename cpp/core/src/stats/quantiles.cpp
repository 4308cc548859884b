#include "quilta/stats/quantiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace quilta::stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// numpy's _lerp: a + (b - a) t, evaluated from b when t >= 0.5.
double lerp(double a, double b, double t) {
  const double diff = b - a;
  double r = a + diff * t;
  if (t >= 0.5) r = b - diff * (1.0 - t);
  return r;
}

}  // namespace

double linear_quantile(std::span<const double> sorted, double level) {
  const std::size_t n = sorted.size();
  if (n == 0) return kNaN;
  const double h = static_cast<double>(n - 1) * level;
  if (std::isnan(h)) return kNaN;
  std::size_t prev = 0;
  std::size_t next = 0;
  double prev_for_gamma = 0.0;
  if (h >= static_cast<double>(n - 1)) {
    // numpy marks both neighbours as the last element, index -1, and measures gamma from -1.
    prev = next = n - 1;
    prev_for_gamma = -1.0;
  } else if (h < 0.0) {
    prev = next = 0;
    prev_for_gamma = 0.0;
  } else {
    prev_for_gamma = std::floor(h);
    prev = static_cast<std::size_t>(prev_for_gamma);
    next = prev + 1;
  }
  return lerp(sorted[prev], sorted[next], h - prev_for_gamma);
}

double linear_percentile(std::span<const double> sorted, double percent) {
  return linear_quantile(sorted, percent / 100.0);
}

double median_in_place(std::span<double> values) {
  const std::size_t n = values.size();
  if (n == 0) return kNaN;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), mid, values.end());
  if (n % 2 == 1) return 0.0 + *mid;
  const double lower = *std::max_element(values.begin(), mid);
  return (0.0 + lower + *mid) / 2.0;
}

double median_of_sorted(std::span<const double> sorted) {
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return 0.0 + sorted[n / 2];
  return (0.0 + sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

}  // namespace quilta::stats
