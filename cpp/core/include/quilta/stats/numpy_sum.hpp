// numpy's float64 summation order (its add.reduce over a contiguous array), so that sums and
// means computed here agree with numpy bit for bit.
#pragma once

#include <cstddef>
#include <span>

namespace quilta::stats {

namespace detail {

template <typename Term>
double numpy_pairwise_from(const Term& term, std::size_t first, std::size_t n) {
  if (n < 8) {
    double res = -0.0;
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
  return numpy_pairwise_from(term, first, n2) + numpy_pairwise_from(term, first + n2, n - n2);
}

}  // namespace detail

// numpy's pairwise summation kernel over term(0), ..., term(n - 1): a plain loop from -0.0
// below 8 terms, eight interleaved partial sums up to 128 terms, and above that two halves
// split at a multiple of 8, each summed the same way. `term(i)` yields the i-th term, so
// derived terms (squares, products) are summed without a temporary array and with the same
// rounding as numpy's two-step computation. The result is -0.0 for no terms or for terms
// that are all -0.0; numpy_sum adds the +0.0 start of numpy's reduction.
template <typename Term>
double numpy_pairwise(const Term& term, std::size_t n) {
  return detail::numpy_pairwise_from(term, 0, n);
}

// The sum of term(0), ..., term(n - 1) exactly as numpy.sum computes it for float64 values
// (+0.0 for no terms).
template <typename Term>
double numpy_sum(const Term& term, std::size_t n) {
  return 0.0 + numpy_pairwise(term, n);
}

// The sum of the values exactly as numpy.sum computes it (+0.0 for no values).
inline double numpy_sum(std::span<const double> x) {
  const double* a = x.data();
  return numpy_sum([a](std::size_t i) { return a[i]; }, x.size());
}

}  // namespace quilta::stats
