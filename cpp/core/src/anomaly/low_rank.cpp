/*
 * Splits or smooths multivariate series held as flat row-major n x d arrays. One routine separates
 * a matrix into low-rank and sparse parts by alternating two shrinkage steps under a growing
 * penalty; another folds each column into a page matrix, projects it on a given basis and unfolds
 * the result with the same index rule. The last keeps two running sums per column. No state
 * outlives a call, and bad sizes or parameters throw std::invalid_argument before any result is
 * built.
 */
#include "quilta/anomaly/low_rank.hpp"

#include <Eigen/Dense>
#include "quilta/linalg/decompositions.hpp"
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quilta::anomaly {

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

void check_finite(std::span<const double> v, const char* what) {
  for (double x : v) {
    if (!std::isfinite(x)) throw std::invalid_argument(std::string(what) + ": non-finite value");
  }
}

// Moves v towards zero by t and flattens anything within t of it: with t = 1, 3 gives 2, -3 gives
// -2 and 0.5 gives 0.
double soft(double v, double t) { return v > t ? v - t : (v < -t ? v + t : 0.0); }

}  // namespace

// Each pass updates L, then S from the new L, then the multiplier Y from what M - L - S still
// leaves over. When max_iter runs out the last L and S are still returned, so callers must look at
// converged.
LowRankSparse principal_component_pursuit(std::span<const double> Mv, std::size_t n, std::size_t d,
                                          double lambda, double tol, std::int64_t max_iter, double rho) {
  if (n == 0 || d == 0 || Mv.size() != n * d) throw std::invalid_argument("robust PCA: M is empty or not n x d");
  if (!(tol > 0.0) || max_iter < 1 || !(rho > 1.0)) {
    throw std::invalid_argument("robust PCA: tol must be positive, max_iter at least 1, rho above 1");
  }
  check_finite(Mv, "robust PCA");
  const Eigen::Map<const RowMatrix> M(Mv.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(d));
  // A lambda that is zero, negative or NaN selects the default: a 100 x 25 matrix gets 1 /
  // sqrt(100) = 0.1.
  if (!(lambda > 0.0)) lambda = 1.0 / std::sqrt(static_cast<double>(std::max(n, d)));
  LowRankSparse out;
  const double norm_f = M.norm();
  // An all-zero M has norm_2 = 0, which would be divided by below.
  if (norm_f == 0.0) {
    out.low_rank.assign(n * d, 0.0);
    out.sparse.assign(n * d, 0.0);
    out.converged = true;
    return out;
  }
  Eigen::BDCSVD<Eigen::MatrixXd> svd0(M, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const double norm_2 = svd0.singularValues()(0);
  const double norm_inf = M.cwiseAbs().maxCoeff() / lambda;
  Eigen::MatrixXd Y = M / std::max(norm_2, norm_inf);
  double mu = 1.25 / norm_2;
  const double mu_max = mu * 1e7;
  Eigen::MatrixXd L = Eigen::MatrixXd::Zero(M.rows(), M.cols());
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(M.rows(), M.cols());
  Eigen::MatrixXd Md = M;
  for (std::int64_t it = 1; it <= max_iter; ++it) {
    // L: singular value thresholding of M - S + Y / mu at 1 / mu.
    Eigen::BDCSVD<Eigen::MatrixXd> svd(Md - S + Y / mu, Eigen::ComputeThinU | Eigen::ComputeThinV);
    Eigen::VectorXd sv = svd.singularValues();
    for (Eigen::Index k = 0; k < sv.size(); ++k) sv(k) = std::max(sv(k) - 1.0 / mu, 0.0);
    L = svd.matrixU() * sv.asDiagonal() * svd.matrixV().transpose();
    // S: entrywise soft thresholding of M - L + Y / mu at lambda / mu.
    const Eigen::MatrixXd T = Md - L + Y / mu;
    const double thr = lambda / mu;
    S = T.unaryExpr([thr](double v) { return soft(v, thr); });
    const Eigen::MatrixXd Z = Md - L - S;
    Y += mu * Z;
    // The penalty grows only after Y has used the current mu; the cap at 1e7 times its start keeps
    // 1 / mu from vanishing.
    mu = std::min(mu * rho, mu_max);
    out.iterations = it;
    if (Z.norm() <= tol * norm_f) {
      out.converged = true;
      break;
    }
  }
  out.low_rank.resize(n * d);
  out.sparse.resize(n * d);
  // L and S are column-major, so they are assigned through row-major maps to restore the layout of
  // the input.
  Eigen::Map<RowMatrix>(out.low_rank.data(), M.rows(), M.cols()) = L;
  Eigen::Map<RowMatrix>(out.sparse.data(), M.rows(), M.cols()) = S;
  return out;
}

// Sample t of column j goes to row t % rows and column j * m + t / rows. With n = 5, rows = 2 and
// d = 2, m is 3, and t = 3, j = 1 lands in row 1, column 4; slots past the last sample stay 0.
std::vector<double> page_matrix(std::span<const double> X, std::size_t n, std::size_t d, std::size_t rows) {
  if (n == 0 || d == 0 || X.size() != n * d) throw std::invalid_argument("page matrix: X is empty or not n x d");
  if (rows < 1) throw std::invalid_argument("page matrix: rows must be at least 1");
  const std::size_t m = (n + rows - 1) / rows;
  const std::size_t cols = d * m;
  std::vector<double> P(rows * cols, 0.0);
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t c = t / rows, r = t % rows;
    for (std::size_t j = 0; j < d; ++j) P[r * cols + j * m + c] = X[t * d + j];
  }
  return P;
}

std::vector<double> page_matrix_reconstruct(std::span<const double> X, std::size_t n, std::size_t d,
                                            std::span<const double> basis, std::size_t rows,
                                            std::size_t r, std::size_t k) {
  if (basis.size() != rows * r || k > r) throw std::invalid_argument("page matrix: basis is not rows x r or k > r");
  check_finite(X, "page matrix");
  // page_matrix also rejects rows = 0, so this call must come before the division by rows below.
  const std::vector<double> P = page_matrix(X, n, d, rows);
  const std::size_t m = (n + rows - 1) / rows;
  const std::size_t cols = d * m;
  const Eigen::Map<const RowMatrix> Pm(P.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  const Eigen::Map<const RowMatrix> U(basis.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(r));
  const auto Uk = U.leftCols(static_cast<Eigen::Index>(k));
  // Multiplying the right-hand pair first gives a small k x cols product and avoids a rows x rows
  // matrix. This is an orthogonal projection when the basis columns are orthonormal.
  const Eigen::MatrixXd R = Uk * (Uk.transpose() * Pm);
  std::vector<double> out(n * d);
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t c = t / rows, rr = t % rows;
    for (std::size_t j = 0; j < d; ++j) {
      out[t * d + j] = R(static_cast<Eigen::Index>(rr), static_cast<Eigen::Index>(j * m + c));
    }
  }
  return out;
}

std::vector<double> cusum_statistics(std::span<const double> X, std::size_t n, std::size_t d,
                                     std::span<const double> center, std::span<const double> scale,
                                     double drift) {
  if (X.size() != n * d || center.size() != d || scale.size() != d) {
    throw std::invalid_argument("cusum: X, center or scale of the wrong size");
  }
  for (double s : scale) {
    if (!(s > 0.0) || !std::isfinite(s)) throw std::invalid_argument("cusum: scales must be positive and finite");
  }
  check_finite(X, "cusum");
  std::vector<double> out(n * d);
  std::vector<double> up(d, 0.0), down(d, 0.0);
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t j = 0; j < d; ++j) {
      const double z = (X[t * d + j] - center[j]) / scale[j];
      // Both sums restart at zero rather than go negative, so a calm stretch builds up no credit.
      // With drift 0.5, two z values of 2 take up to 1.5 and then 3.
      up[j] = std::max(0.0, up[j] + z - drift);
      down[j] = std::max(0.0, down[j] - z - drift);
      out[t * d + j] = std::max(up[j], down[j]);
    }
  }
  return out;
}

}  // namespace quilta::anomaly
