/*
 * Reads quantiles and medians from values that are already sorted, or takes a median by partial
 * sorting, which reorders the caller's values.
 */
#include "quilta/stats/quantiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace quilta::stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double linear_quantile(std::span<const double> sorted, double level) {
  return linear_quantile_of(sorted.size(), level, [&](std::size_t i) { return sorted[i]; });
}

double linear_percentile(std::span<const double> sorted, double percent) {
  return linear_quantile(sorted, percent / 100.0);
}

double median_in_place(std::span<double> values) {
  const std::size_t n = values.size();
  if (n == 0) return kNaN;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), mid, values.end());
  // Adding 0.0 turns a negative zero into a positive one.
  if (n % 2 == 1) return 0.0 + *mid;
  // nth_element leaves nothing larger before mid, so the maximum there is the lower middle value:
  // {4, 1, 3, 2} gives 2 and 3, hence 2.5.
  const double lower = *std::max_element(values.begin(), mid);
  return (0.0 + lower + *mid) / 2.0;
}

double median_of_sorted(std::span<const double> sorted) {
  return median_of(sorted.size(), [&](std::size_t i) { return sorted[i]; });
}

}  // namespace quilta::stats
