// l0-constrained precision solver: minimise
//   f(X) = tr(S X) - log det X + 0.5 * reg * sum_ij X_ij^2
// over positive definite X whose off-diagonal part has at most k nonzero entries, by an orthant
// (projected Newton) method with a conjugate-gradient direction on a working support, a
// projected backtracking line search, a steepest-descent fallback, and a continuation over
// decreasing (or increasing) budgets. Flat positions are row-major: i * n + j.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quilta/anomaly/dense.hpp"

namespace quilta::anomaly {

// f(X); +infinity when det X is not positive.
double l0_objective(const MatRef& emp_cov, const MatRef& X, double reg);

struct ObjectiveGradient {
  RowMat grad;   // S - invX + reg * X
  RowMat inv_x;  // (X^-1 + X^-T) / 2
};
// SingularMatrix when X is singular.
ObjectiveGradient l0_objective_gradient(const MatRef& emp_cov, const MatRef& X, double reg);

struct Projection {
  RowMat A;                           // diagonal of X plus its kept off-diagonal entries
  std::vector<std::int64_t> support;  // kept positions, by increasing magnitude
};

// Keeps the diagonal of X and its `sparsity` off-diagonal entries of largest magnitude (the
// diagonal positions rank with magnitude 0). Entries of equal magnitude are ordered by the pair
// {i, j} they belong to and then by position, so a mirror pair (i, j), (j, i) of equal magnitude
// is adjacent in the ranking; when the budget would keep only one entry of such a nonzero pair,
// that entry is dropped too, so a symmetric X always projects to a symmetric A. A budget above
// n^2 keeps every position, a negative one none. std::invalid_argument for a NaN budget.
Projection l0_projection(const MatRef& X, double sparsity);

struct CgDirection {
  RowMat D;  // zero outside the support
  double q;  // change of the objective predicted by the quadratic model for D
};

// Conjugate gradients from zero on (H + reg I) x = -g restricted to `support`, where H Q =
// invX Q invX: at most min(n^2, K) + 1 passes, stopping once the largest residual magnitude is at
// or below eps_r, or when the curvature along the direction is not positive (the step would be
// infinite or uphill). std::out_of_range for a position outside the matrix.
CgDirection cg(std::span<const std::int64_t> support, const MatRef& inv_x, const MatRef& grad,
               double reg, long K, double eps_r);

struct LineSearchResult {
  RowMat X;      // last trial point (projected)
  double f;      // its objective
  double alpha;  // accepted step, or <= alpha_min when none was accepted
  std::vector<std::int64_t> support;
};

// Trials alpha = 1, gamma, gamma^2, ... > alpha_min of the projection of X + alpha D; accepts the
// first whose objective falls below f + eta * q (strictly) and whose Cholesky factor exists with
// every diagonal entry above 1e-12. std::invalid_argument unless 0 <= alpha_min < 1 and
// 0 < gamma < 1.
LineSearchResult line_search(const MatRef& emp_cov, const MatRef& X, const MatRef& D, double q,
                             double f, double sparsity, double reg, double eta, double alpha_min,
                             double gamma);

struct OrthantSettings {
  double eta = 0.001;
  double gamma = 0.5;
  double alpha_min = 1e-4;
  double eps_outer = 1e-4;
  double eps_cg = 1e-4;
  long outer_maxiter = 30;
  double reg = 0.0;
};

// One l0-constrained solve from X0 with the off-diagonal budget derived from `sparsity`
// (k = n + 2 or the even number sparsity - n rounded down when that is larger). Returns the
// estimate and its objective. "Correcting spectrum." goes to `lines` when the projected start
// is shifted to make it positive definite. NumericalFailure when X0 or emp_cov has non-finite
// entries or the start objective is not finite.
std::pair<RowMat, double> orthant_method(const MatRef& X0, const MatRef& emp_cov, double sparsity,
                                         const OrthantSettings& settings,
                                         std::vector<std::string>& lines);

// Continuation: one orthant solve per level, the first from the identity, each later one from
// the previous estimate. Every run but the last uses eps_weak as outer tolerance, the last
// eps_strong (settings.eps_outer is ignored). std::invalid_argument for no level.
std::pair<RowMat, double> homotopy(const MatRef& emp_cov, std::span<const double> levels,
                                   double eps_weak, double eps_strong,
                                   const OrthantSettings& settings,
                                   std::vector<std::string>& lines);

}  // namespace quilta::anomaly
