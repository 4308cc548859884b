/*
 * Estimates a sparse precision matrix by minimising trace minus log determinant plus an L1
 * penalty. The driver starts from a shrunken covariance, then repeats two steps: coordinate
 * descent finds a symmetric Newton direction, and a backtracking line search turns it into a
 * positive definite point with its inverse and cost. Those outputs feed the next round, so the
 * covariance stays the inverse of the precision up to rounding. Messages are appended to the
 * caller's list, and numerical trouble is thrown as NumericalFailure.
 */
#include "quilta/anomaly/newton_precision.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace quilta::anomaly {

namespace {

void require_unit_interval(double v, const char* name) {
  if (!(v > 0.0 && v < 1.0)) {
    throw std::invalid_argument(std::string(name) + " must lie strictly between 0 and 1");
  }
}

}  // namespace

// The penalty covers the diagonal too. When chol is given it must be the lower Cholesky factor of
// precision, since log det(L L^T) is twice the sum of the logs of its diagonal; this spares a
// second factorisation in the line search.
double quic_objective(const MatRef& emp_cov, const MatRef& precision, const RowMat* chol,
                      double regularize_param) {
  require_square(emp_cov, "emp_cov");
  require_square(precision, "precision", emp_cov.rows());
  // sum_ij P_ij S_ji = tr(S P)
  const double trace = precision.cwiseProduct(emp_cov.transpose()).sum();
  double log_det;
  if (chol != nullptr) {
    require_square(*chol, "L", emp_cov.rows());
    log_det = 2.0 * chol->diagonal().array().log().sum();
  } else {
    log_det = log_det_or_minus_inf(precision);
  }
  return trace - log_det + regularize_param * precision.cwiseAbs().sum();
}

double soft_threshold(double z, double r) {
  const double shrunk = std::max(std::abs(z) - r, 0.0);
  // Without this test a NaN would fail both comparisons below and come out as 0.
  if (std::isnan(z)) return z;
  return z > 0.0 ? shrunk : (z < 0.0 ? -shrunk : 0.0);
}

// Element i is read before it is written, so z and out may be the same span.
void soft_threshold(std::span<const double> z, double r, std::span<double> out) {
  if (z.size() != out.size()) throw std::invalid_argument("output length differs from input");
  for (std::size_t i = 0; i < z.size(); ++i) out[i] = soft_threshold(z[i], r);
}

// Solves the quadratic model around X for D, one symmetric pair at a time. W must be symmetric and
// the inverse of X, because W is used both for the gradient emp_cov - W and for the curvature. The
// result is zero when no sweeps are asked for.
RowMat newton_direction(const MatRef& X, const MatRef& W, const MatRef& emp_cov,
                        long max_newton_iter, double regularize_param, double inner_tolerance) {
  require_square(emp_cov, "emp_cov");
  const Eigen::Index p = emp_cov.rows();
  require_square(X, "X", p);
  require_square(W, "W", p);
  RowMat D = RowMat::Zero(p, p);
  if (max_newton_iter <= 0 || p == 0) return D;

  // The free set depends on X and W only, which stay fixed during the solve.
  std::vector<std::pair<Eigen::Index, Eigen::Index>> free_pairs;
  for (Eigen::Index i = 0; i < p; ++i) {
    for (Eigen::Index j = i; j < p; ++j) {
      const double g = emp_cov(i, j) - W(i, j);
      // An entry that is zero in X is left out when its gradient is too small to overcome the
      // penalty. With a penalty of 0.1 and a tolerance of 0.01, a gradient of 0.095 is kept
      // because it exceeds 0.09.
      if (std::abs(g) > regularize_param - inner_tolerance || X(i, j) != 0.0) {
        free_pairs.emplace_back(i, j);
      }
    }
  }

  // Column-major copies: b needs column i of W against column j of U = D W.
  const Eigen::MatrixXd Wc = W;
  Eigen::MatrixXd U = Eigen::MatrixXd::Zero(p, p);
  for (long sweep = 0; sweep < max_newton_iter; ++sweep) {
    for (const auto& [i, j] : free_pairs) {
      const double wij = W(i, j);
      double a = wij * wij;
      if (i != j) a += W(i, i) * W(j, j);
      // The dot product is entry (i, j) of W D W, so b is the gradient of the model at the current
      // D, not at the start.
      const double b = emp_cov(i, j) - wij + Wc.col(i).dot(U.col(j));
      const double c = X(i, j) + D(i, j);
      // mu moves the entry from c to its one-dimensional minimiser. With c = 0.5, a = 1, b = 0.2
      // and a penalty of 0.1, the shrunk value is 0.2 and mu is -0.3; an entry can land on exactly
      // zero this way.
      const double mu = -c + soft_threshold(c - b / a, regularize_param / a);
      if (mu == 0.0) continue;
      if (i != j) {
        D(i, j) += mu;
        D(j, i) += mu;
        // D(i, j) scales row j of W in row i of D W, so U must change along with D or the next b
        // is computed from a stale product.
        U.row(i) += mu * W.row(j);
        U.row(j) += mu * W.row(i);
      } else {
        D(i, i) += mu;
        U.row(i) += mu * W.row(i);
      }
    }
  }
  return D;
}

// Tries steps 1, beta, beta^2 and so on until one is positive definite and lowers the cost enough.
// Each failed factorisation adds a line to the log, whatever the caller's verbose setting.
ArmijoStep armijo_step(const MatRef& emp_cov, const MatRef& X, const MatRef& W, const MatRef& D,
                       double current_cost, double regularize_param, double beta, double sigma,
                       std::vector<std::string>& lines) {
  require_square(emp_cov, "emp_cov");
  const Eigen::Index p = emp_cov.rows();
  require_square(X, "X", p);
  require_square(W, "W", p);
  require_square(D, "D", p);
  require_unit_interval(beta, "beta");
  require_unit_interval(sigma, "sigma");
  // An infinite or NaN entry would stay non-finite however small alpha gets, so the trial == X
  // exit could not be reached.
  if (!D.allFinite()) throw NumericalFailure("the Newton direction has non-finite entries");

  const double current_l1 = X.cwiseAbs().sum();
  // delta is the change the linearised smooth part plus the exact penalty predicts for a full
  // step. With delta = -2, sigma = 0.1 and alpha = 0.5, the cost must fall by at least 0.1.
  const double delta = (emp_cov - W).cwiseProduct(D.transpose()).sum() +
                       regularize_param * (X + D).cwiseAbs().sum() -
                       regularize_param * current_l1;
  RowMat trial(p, p);
  for (int i = 0;; ++i) {
    const double alpha = std::pow(beta, static_cast<double>(i));
    trial = X + alpha * D;
    Eigen::LLT<RowMat> llt(trial);
    if (llt.info() != Eigen::Success) {
      lines.emplace_back("error: Matrix is not positive definite");
    } else {
      RowMat L = llt.matrixL();
      if ((L.diagonal().array() > 0.0).all()) {
        const double cost = quic_objective(emp_cov, trial, &L, regularize_param);
        if (cost <= current_cost + alpha * sigma * delta) {
          const RowMat L_inv = L.triangularView<Eigen::Lower>().solve(RowMat::Identity(p, p));
          // Since trial = L L^T, its inverse is L^-T L^-1, and the triangular solve reuses the
          // factor already at hand.
          RowMat new_W = L_inv.transpose() * L_inv;
          return {std::move(trial), std::move(new_W), std::move(L), cost};
        }
      }
    }
    if (trial == X) break;  // the step no longer moves the point: stop shrinking
  }
  // No step was accepted: stay at X.
  Eigen::LLT<RowMat> llt{RowMat(X)};
  if (llt.info() != Eigen::Success) {
    throw NumericalFailure("line search found no positive definite step");
  }
  RowMat L = llt.matrixL();
  const double cost = quic_objective(emp_cov, X, &L, regularize_param);
  if (!std::isfinite(cost)) throw NumericalFailure("non-finite cost in the line search");
  const RowMat L_inv = L.triangularView<Eigen::Lower>().solve(RowMat::Identity(p, p));
  RowMat new_W = L_inv.transpose() * L_inv;
  return {RowMat(X), std::move(new_W), std::move(L), cost};
}

QuicResult graph_quic(const MatRef& emp_cov, const RowMat* cov_init, double regularize_param,
                      double beta, double sigma, double tol, double inner_tol, long max_iter,
                      long max_newton_iter, bool verbose, std::vector<std::string>& lines) {
  require_square(emp_cov, "emp_cov");
  const Eigen::Index p = emp_cov.rows();
  QuicResult out;
  // Without a penalty the minimiser is the plain inverse, and the trace term becomes tr(I) = p.
  // This path returns before the iteration and line search parameters are checked.
  if (regularize_param == 0.0) {
    out.precision = checked_inverse(emp_cov);
    out.covariance = emp_cov;
    const double cost = static_cast<double>(p) - log_det_or_minus_inf(out.precision);
    if (!std::isfinite(cost)) {
      throw NumericalFailure("non-finite cost: emp_cov is not positive definite");
    }
    out.costs.push_back(cost);
    out.iteration = 0;
    return out;
  }
  if (max_iter < 1) throw std::invalid_argument("max_iter must be at least 1");
  require_unit_interval(beta, "beta");
  require_unit_interval(sigma, "sigma");

  RowMat W;
  if (cov_init != nullptr) {
    require_square(*cov_init, "cov_init", p);
    W = 0.95 * (*cov_init);
  } else {
    W = 0.95 * emp_cov;
  }
  // Only the off-diagonal entries stay shrunk by 0.95; the diagonal comes from emp_cov even when
  // cov_init is given.
  W.diagonal() = emp_cov.diagonal();
  RowMat P = checked_inverse(W);

  double cost = quic_objective(emp_cov, P, nullptr, regularize_param);
  if (!std::isfinite(cost)) {
    throw NumericalFailure("non-finite cost at the start: the start is not positive definite");
  }
  out.costs.push_back(cost);
  long iteration = 0;
  for (iteration = 0; iteration < max_iter; ++iteration) {
    const RowMat D = newton_direction(P, W, emp_cov, max_newton_iter, regularize_param, inner_tol);
    ArmijoStep step = armijo_step(emp_cov, P, W, D, cost, regularize_param, beta, sigma, lines);
    P = std::move(step.X);
    W = std::move(step.W);
    cost = step.cost;
    out.costs.push_back(cost);
    // costs begins with the starting cost, so after the push above index iteration holds the cost
    // before this step.
    const double cost_diff = cost - out.costs[static_cast<std::size_t>(iteration)];
    if (verbose) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "[graph_quic] Iteration % 3li, cost % 3.2e, difference %.3e",
                    iteration, cost, cost_diff);
      lines.emplace_back(buf);
    }
    if (std::abs(cost_diff) < tol * std::abs(cost)) break;
  }
  // A loop that runs out leaves iteration one past the last step; the result reports the
  // zero-based index of the last step run.
  if (iteration == max_iter) iteration = max_iter - 1;
  out.precision = std::move(P);
  out.covariance = std::move(W);
  out.iteration = iteration;
  return out;
}

}  // namespace quilta::anomaly
