// Per-column divergences between a reference Gaussian model (A) and a compared one (B), for
// every column of one scored window in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quilta/anomaly/dense.hpp"

namespace quilta::anomaly {

// For every column i: the larger of the two directed divergences between the conditionals of
// column i given the other columns under A and under B (covariances cov_*, precisions prec_*).
// A non-positive ratio of the two diagonal precisions gives not-a-number for that column.
std::vector<double> conditional_kl_divergences(const MatRef& cov_a, const MatRef& prec_a,
                                               const MatRef& cov_b, const MatRef& prec_b);

// For every column i: with I_X the 0/1 indicator of |prec_X[i, k]| >= threshold and s_X column i
// of the sample covariance sample_cov_X, the larger over X in {A, B} of
// |I_X . (s_A - s_B)| / |(1 + I_X . s_A)(1 + I_X . s_B)|. A zero denominator gives infinity or
// not-a-number, as IEEE division does.
std::vector<double> stochastic_closest_points(const MatRef& prec_a, const MatRef& prec_b,
                                              const MatRef& sample_cov_a,
                                              const MatRef& sample_cov_b, double threshold);

// Sample covariances of the sliding windows of X (n x p, row-major): window w covers rows
// w .. w + length - 1 and its matrix is computed over those of its rows that hold no NaN, with
// divisor m - 1 for m such rows, as numpy.cov of the rows' transpose gives it (one row: 0 / 0,
// NaN; no row: NaN). `values` holds the n - length + 1 matrices (p x p, row-major) one after
// the other and `rows` the m of each window. length must lie in [1, n].
struct WindowCovariances {
  std::vector<double> values;
  std::vector<std::int64_t> rows;
};
WindowCovariances sliding_window_covariances(std::span<const double> X, std::size_t n,
                                             std::size_t p, std::size_t length);

}  // namespace quilta::anomaly
