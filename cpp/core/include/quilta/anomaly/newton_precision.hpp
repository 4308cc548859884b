// Newton (QUIC-style) solver of the l1-penalised Gaussian likelihood of a precision matrix:
//   F(P) = tr(S P) - log det P + lambda * sum_ij |P_ij|   (the diagonal is penalised too).
// Each outer iteration solves a quadratic model of the smooth part by coordinate descent over a
// free set of coordinates, then takes a backtracking (Armijo) step that keeps P positive
// definite. All matrices are dense p x p.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "quilta/anomaly/dense.hpp"

namespace quilta::anomaly {

// F(precision). With `chol` (the lower Cholesky factor of `precision`) the log-determinant is
// 2 * sum log chol_ii; without it, it comes from an LU factorisation and is -infinity (so F is
// +infinity) when the determinant is not positive.
double quic_objective(const MatRef& emp_cov, const MatRef& precision, const RowMat* chol,
                      double regularize_param);

// sign(z) * max(|z| - r, 0).
double soft_threshold(double z, double r);
void soft_threshold(std::span<const double> z, double r, std::span<double> out);

// Newton direction D at X (with W = X^-1): exactly `max_newton_iter` coordinate-descent sweeps
// over the free set {|S - W|_ij > lambda - inner_tolerance or X_ij != 0}, pairs i <= j in
// row-major order. U = D W is kept up to date so each coordinate costs O(p). A diagonal
// coordinate moves by its one-dimensional minimiser once; an off-diagonal pair moves together.
RowMat newton_direction(const MatRef& X, const MatRef& W, const MatRef& emp_cov,
                        long max_newton_iter, double regularize_param, double inner_tolerance);

struct ArmijoStep {
  RowMat X;     // accepted precision
  RowMat W;     // its inverse, from the inverse of the Cholesky factor
  RowMat L;     // its lower Cholesky factor
  double cost;  // F at X
};

// Backtracking along X + beta^i D (i = 0, 1, ...) until the trial point has a Cholesky factor
// and F(trial) <= current_cost + beta^i * sigma * delta, with
// delta = tr((S - W) D) + lambda (|X + D|_1 - |X|_1). Each trial that is not positive definite
// adds the line "error: Matrix is not positive definite" to `lines`. When the step has shrunk
// until the trial point equals X and is still refused, X itself is returned (a zero step);
// NumericalFailure when X is then not positive definite or D has non-finite entries.
// std::invalid_argument unless 0 < beta < 1 and 0 < sigma < 1.
ArmijoStep armijo_step(const MatRef& emp_cov, const MatRef& X, const MatRef& W, const MatRef& D,
                       double current_cost, double regularize_param, double beta, double sigma,
                       std::vector<std::string>& lines);

struct QuicResult {
  RowMat precision;
  RowMat covariance;
  std::vector<double> costs;  // F at the start, then after each outer iteration
  long iteration = 0;         // index of the last outer iteration run
};

// The whole solve. With regularize_param == 0 the result is the inverse of emp_cov with the one
// cost p - log det; otherwise the start covariance is 0.95 * (cov_init or emp_cov) with the
// diagonal of emp_cov, and the loop stops when |cost change| < tol * |cost| or after max_iter
// iterations. `verbose` adds one progress line per iteration to `lines`.
// SingularMatrix when the matrix to invert at the start is singular; NumericalFailure when the
// start cost is not finite; std::invalid_argument for max_iter < 1 (with regularize_param != 0),
// mismatched shapes or line-search constants outside (0, 1).
QuicResult graph_quic(const MatRef& emp_cov, const RowMat* cov_init, double regularize_param,
                      double beta, double sigma, double tol, double inner_tol, long max_iter,
                      long max_newton_iter, bool verbose, std::vector<std::string>& lines);

}  // namespace quilta::anomaly
