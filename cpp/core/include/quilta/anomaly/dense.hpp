// Dense matrix types, error types and small linear-algebra helpers of the precision solvers.
#pragma once

#include <Eigen/Dense>

#include <stdexcept>
#include <string>

namespace quilta::anomaly {

// Row-major, so that the flat position of entry (i, j) of an n x n matrix is i * n + j, the
// layout of a C-ordered numpy array.
using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatRef = Eigen::Ref<const RowMat>;

// A solve broke down numerically (a non-finite objective, a start that is not positive
// definite, a direction with non-finite entries). The Python binding raises it as a
// FloatingPointError, which the estimators answer with a retry on a shrunk covariance.
class NumericalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A matrix that had to be inverted is exactly singular (a zero pivot of its LU factorisation).
// The Python binding raises it as numpy.linalg.LinAlgError.
class SingularMatrix : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws std::invalid_argument unless `a` is square of order n (n < 0: any order).
void require_square(const MatRef& a, const char* name, Eigen::Index n = -1);

// log det A when det A > 0; -infinity when the determinant is zero, negative or not a number.
double log_det_or_minus_inf(const MatRef& a);

// The inverse of A by an LU factorisation with partial pivoting; SingularMatrix on a zero pivot.
RowMat checked_inverse(const MatRef& a);

// True when every entry is finite.
bool all_finite(const MatRef& a);

}  // namespace quilta::anomaly
