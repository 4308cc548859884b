// Per-column divergences between a reference Gaussian model (A) and a compared one (B), for
// every column of one scored window in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quilta/anomaly/dense.hpp"

namespace quilta::anomaly {

// Column i's larger directed divergence between the conditionals of column i given the other
// columns S under A and under B (covariances cov_*, precisions prec_*):
//   d(ref, other) = C[i,S].(L_o - L_r) + ((L_o.C[S,S]).L_o) / (2 l_o) - ((L_r.C[S,S]).L_r) / (2 l_r)
//                   + ln(l_r / l_o) / 2 + C[i,i] (l_o - l_r) / 2,
// with C the reference's covariance, L_x = prec_x[i,S] and l_x = prec_x[i,i], added left to
// right; the result is max(d(A, B), d(B, A)), NaN when either is. Only row i of each precision
// and row i and block [S,S] of each covariance are read; IEEE arithmetic throughout (a zero
// diagonal precision gives an infinity or NaN, a negative ratio under the logarithm NaN).
// i must lie in [0, p) for p the size of cov_a; the other matrices are read in their top-left
// p x p block and must be at least that large.
double conditional_kl_divergence(const MatRef& cov_a, const MatRef& prec_a, const MatRef& cov_b,
                                 const MatRef& prec_b, Eigen::Index i);

// conditional_kl_divergence for every column of a window; all four matrices p x p
// (std::invalid_argument otherwise).
std::vector<double> conditional_kl_divergences(const MatRef& cov_a, const MatRef& prec_a,
                                               const MatRef& cov_b, const MatRef& prec_b);

// Column i's stochastic closest-points score: for X in {A, B} the weights w_X are row i of
// prec_X with entries |v| < threshold set to 0 and then entries |v| >= threshold set to 1 (a NaN
// entry, or every entry under a NaN threshold, keeps its value); with s_X column i of
// sample_cov_X, d_X = |w_X.(s_A - s_B)| / |(1 + w_X.s_A)(1 + w_X.s_B)|, and the result is
// max(d_A, d_B), NaN when either is. IEEE division: a zero denominator gives infinity or NaN.
double stochastic_closest_point(const MatRef& prec_a, const MatRef& prec_b,
                                const MatRef& sample_cov_a, const MatRef& sample_cov_b,
                                double threshold, Eigen::Index i);

// stochastic_closest_point for every column of a window; all four matrices p x p
// (std::invalid_argument otherwise).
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
