/*
 * Guards and LU-based algebra for dense matrices: a shape check that throws, a log-determinant
 * that reports failure through its return value, and an inverse that throws on an exactly zero
 * pivot.
 */
#include "quilta/anomaly/dense.hpp"

#include <cmath>
#include <limits>

namespace quilta::anomaly {

void require_square(const MatRef& a, const char* name, Eigen::Index n) {
  if (a.rows() != a.cols()) {
    throw std::invalid_argument(std::string(name) + " must be a square matrix");
  }
  // A negative n skips the order check.
  if (n >= 0 && a.rows() != n) {
    throw std::invalid_argument(std::string(name) + " must have order " + std::to_string(n));
  }
}

double log_det_or_minus_inf(const MatRef& a) {
  const double minus_inf = -std::numeric_limits<double>::infinity();
  if (a.rows() == 0) return 0.0;
  const Eigen::PartialPivLU<RowMat> lu(a);
  const auto& packed = lu.matrixLU();
  double sign = lu.permutationP().determinant();
  double log_abs = 0.0;
  // The determinant is the permutation's sign times the product of U's diagonal, so signs and logs
  // are gathered apart: a diagonal of -2 and 3 with one row swap gives sign +1 and log 6.
  for (Eigen::Index i = 0; i < packed.rows(); ++i) {
    const double u = packed(i, i);
    if (!(u != 0.0) || std::isnan(u)) return minus_inf;
    if (u < 0.0) sign = -sign;
    log_abs += std::log(std::abs(u));
  }
  if (!(sign > 0.0)) return minus_inf;
  return log_abs;
}

RowMat checked_inverse(const MatRef& a) {
  require_square(a, "matrix");
  const Eigen::PartialPivLU<RowMat> lu(a);
  const auto& packed = lu.matrixLU();
  for (Eigen::Index i = 0; i < packed.rows(); ++i) {
    if (packed(i, i) == 0.0) throw SingularMatrix("Singular matrix");
  }
  return lu.inverse();
}

bool all_finite(const MatRef& a) { return a.allFinite(); }

}  // namespace quilta::anomaly
