// Means, variances and sums of derived terms with numpy's rounding: every sum runs in numpy's
// pairwise order (numpy_sum.hpp), so these agree with numpy bit for bit.
//
// Two starts of a sum are in use. numpy_mean / numpy_sum_sq_dev / numpy_var add numpy.sum's
// +0.0 start to every sum. pairwise_sum / mean / sum_sq_dev / var add it only below 8 terms and
// keep the sign of a zero sum of 8 or more terms; the two differ only when every term is -0.0.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "quilta/stats/numpy_sum.hpp"

namespace quilta::stats {

// numpy.mean: the numpy sum over the count (NaN for no values).
inline double numpy_mean(std::span<const double> x) {
  return numpy_sum(x) / static_cast<double>(x.size());
}

// numpy.sum((x - centre) ** 2).
inline double numpy_sum_sq_dev(std::span<const double> x, double centre) {
  const double* a = x.data();
  return numpy_sum(
      [a, centre](std::size_t i) {
        const double d = a[i] - centre;
        return d * d;
      },
      x.size());
}

// numpy.mean((x - centre) ** 2): the mean squared deviation from `centre`.
inline double numpy_var_about(std::span<const double> x, double centre) {
  return numpy_sum_sq_dev(x, centre) / static_cast<double>(x.size());
}

// numpy.var(x, ddof): the squared deviations from the mean summed, over max(n - ddof, 0).
inline double numpy_var(std::span<const double> x, int ddof = 0) {
  const double count = std::max(static_cast<double>(x.size()) - ddof, 0.0);
  return numpy_sum_sq_dev(x, numpy_mean(x)) / count;
}

// The pairwise sum of term(first), ..., term(first + n - 1); a short sum (below 8 terms)
// starts from +0.0.
template <typename Term>
double pairwise_sum(const Term& term, std::size_t first, std::size_t n) {
  const double s = numpy_pairwise([&term, first](std::size_t i) { return term(first + i); }, n);
  return n < 8 ? 0.0 + s : s;
}

// The mean with that sum (NaN for no values).
inline double mean(std::span<const double> x) {
  const double s = pairwise_sum([x](std::size_t i) { return x[i]; }, 0, x.size());
  return s / static_cast<double>(x.size());
}

// Sum of squared deviations from `centre` with that sum.
inline double sum_sq_dev(std::span<const double> x, double centre) {
  return pairwise_sum(
      [x, centre](std::size_t i) {
        const double d = x[i] - centre;
        return d * d;
      },
      0, x.size());
}

// The mean squared deviation from `centre` (divisor n) with that sum.
inline double var_about(std::span<const double> x, double centre) {
  return sum_sq_dev(x, centre) / static_cast<double>(x.size());
}

// The variance with divisor n with that sum.
inline double var(std::span<const double> x) { return var_about(x, mean(x)); }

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

}  // namespace quilta::stats
