// Low-rank structure of a data matrix: robust PCA by principal component pursuit, and the page
// matrix of multivariate singular spectrum analysis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::anomaly {

struct LowRankSparse {
  std::vector<double> low_rank;  // n x d, row-major
  std::vector<double> sparse;    // n x d, row-major
  std::int64_t iterations = 0;
  bool converged = false;
};

// Principal component pursuit: splits the row-major n x d matrix M into a low-rank L and a
// sparse S with M = L + S by minimising ||L||_* + lambda ||S||_1 with the inexact augmented
// Lagrange multiplier method (singular value thresholding for L, soft thresholding for S, the
// penalty growing by `rho` each step). `lambda` <= 0 means 1 / sqrt(max(n, d)). Stops when
// ||M - L - S||_F <= tol ||M||_F or after max_iter steps. Throws std::invalid_argument for an
// empty or non-finite M or bad settings.
LowRankSparse principal_component_pursuit(std::span<const double> M, std::size_t n, std::size_t d,
                                          double lambda, double tol, std::int64_t max_iter,
                                          double rho = 1.5);

// The page matrix of the n x d series X (row-major, one series per column) with `rows` rows:
// series j fills the columns j*m .. j*m + m - 1, m = ceil(n / rows), with its consecutive
// non-overlapping segments of length `rows` (the last one padded with zeros).
std::vector<double> page_matrix(std::span<const double> X, std::size_t n, std::size_t d, std::size_t rows);

// The series rebuilt from the page matrix of X projected onto the first k columns of `basis`
// (rows x r, row-major, orthonormal columns): n x d, row-major.
std::vector<double> page_matrix_reconstruct(std::span<const double> X, std::size_t n, std::size_t d,
                                            std::span<const double> basis, std::size_t rows,
                                            std::size_t r, std::size_t k);

// Two-sided tabular CUSUM per column of the n x d matrix X (row-major): with z = (x - center_j)
// / scale_j, S+ = max(0, S+ + z - drift) and S- = max(0, S- - z - drift), both starting at 0;
// the result holds max(S+, S-) after each row (n x d). Scales must be positive.
std::vector<double> cusum_statistics(std::span<const double> X, std::size_t n, std::size_t d,
                                     std::span<const double> center, std::span<const double> scale,
                                     double drift);

}  // namespace quilta::anomaly
