// Reductions of the paired features with numpy's rounding: sums over float64 arrays are
// pairwise (numpy's add.reduce), so means and variances agree with numpy bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace quilta::features::paired_numeric {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// numpy's pairwise summation: a plain loop below 8 terms, 8 interleaved accumulators up to
// 128, halving above. `term(i)` yields the i-th term, so derived terms (squares, products)
// are summed without a temporary array and with the rounding of numpy's two-step form.
template <typename Term>
double pairwise_sum(const Term& term, std::size_t first, std::size_t n) {
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += term(first + i);
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = term(first + j);
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (std::size_t j = 0; j < 8; ++j) r[j] += term(first + i + j);
    }
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += term(first + i);
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(term, first, n2) + pairwise_sum(term, first + n2, n - n2);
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
