// Order statistics as numpy computes them: linear-interpolation quantiles and medians.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace quilta::stats {

// numpy's _lerp: a + (b - a) t, evaluated from b when t >= 0.5.
inline double numpy_lerp(double a, double b, double t) {
  const double diff = b - a;
  return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

// linear_quantile over n ascending order statistics read through `at(i)`, for sorted values
// that are not one contiguous span (an order-statistic tree, a rank index).
template <class At>
double linear_quantile_of(std::size_t n, double level, At&& at) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const double h = static_cast<double>(n - 1) * level;
  if (std::isnan(h)) return std::numeric_limits<double>::quiet_NaN();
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
  return numpy_lerp(at(prev), at(next), h - prev_for_gamma);
}

// median_of_sorted over n >= 1 ascending order statistics read through `at(i)`.
template <class At>
double median_of(std::size_t n, At&& at) {
  if (n % 2 == 1) return 0.0 + at(n / 2);
  return (0.0 + at(n / 2 - 1) + at(n / 2)) / 2.0;
}

// numpy.quantile's default (linear) method over ascending NaN-free `sorted` values: the value at
// position (n - 1) * level, interpolated between its two neighbouring order statistics with
// numpy's operations (from the upper neighbour when the fraction is 0.5 or more), so values that
// fall on a data point come out bit for bit. At the top (level >= 1) numpy measures the fraction
// from index -1, so an infinite largest value gives NaN there as it does in numpy. NaN for an
// empty input or a NaN level; callers check that `level` lies in [0, 1].
double linear_quantile(std::span<const double> sorted, double level);

// numpy.percentile's linear method: linear_quantile at percent / 100.
double linear_percentile(std::span<const double> sorted, double percent);

// numpy.median of NaN-free values, reordering them: the middle value, or the mean of the two
// middle values for an even count, summed from +0.0 as numpy does (a zero median is +0.0).
// NaN for no values.
double median_in_place(std::span<double> values);

// The same median of values already sorted ascending (at least one).
double median_of_sorted(std::span<const double> sorted);

}  // namespace quilta::stats
