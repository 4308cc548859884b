// Reductions of the paired features with numpy's rounding: sums over float64 arrays are
// pairwise (numpy's add.reduce), so means and variances agree with numpy bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "quilta/stats/numpy_sum.hpp"

namespace quilta::features::paired_numeric {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// numpy's pairwise summation of term(first), ..., term(first + n - 1); a short sum (below 8
// terms) starts from +0.0.
template <typename Term>
double pairwise_sum(const Term& term, std::size_t first, std::size_t n) {
  const double s =
      stats::numpy_pairwise([&term, first](std::size_t i) { return term(first + i); }, n);
  return n < 8 ? 0.0 + s : s;
}

// numpy.mean (NaN for no values).
inline double mean(std::span<const double> x) {
  const double s = pairwise_sum([x](std::size_t i) { return x[i]; }, 0, x.size());
  return s / static_cast<double>(x.size());
}

// Sum of squared deviations from `centre`, summed pairwise as numpy sums (x - c) ** 2.
inline double sum_sq_dev(std::span<const double> x, double centre) {
  return pairwise_sum(
      [x, centre](std::size_t i) {
        const double d = x[i] - centre;
        return d * d;
      },
      0, x.size());
}

// numpy.var with divisor n.
inline double var(std::span<const double> x) {
  return sum_sq_dev(x, mean(x)) / static_cast<double>(x.size());
}

// Floor remainder as numpy.mod and Python's % compute it for floats: the result takes the
// sign of the divisor, and a zero result is +0 for a positive divisor.
inline double floor_mod(double a, double b) {
  double r = std::fmod(a, b);
  if (r != 0.0) {
    if ((b < 0.0) != (r < 0.0)) r += b;
  } else {
    r = std::copysign(0.0, b);
  }
  return r;
}

}  // namespace quilta::features::paired_numeric
