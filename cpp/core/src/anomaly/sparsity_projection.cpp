/*
 * Lowers trace(S X) - log det X plus a squared-norm penalty over symmetric matrices X, with a cap
 * on how many off-diagonal entries stay nonzero. homotopy starts at the identity and runs
 * orthant_method once per level, handing each result on as the next start. Each pass there takes
 * the gradient, picks a working set of positions, gets a Newton-like direction on that set from
 * cg, and lets line_search project and test shrinking steps. Supports and masks share one
 * addressing, the flat position i * n + j, which has to match the storage order of RowMat.
 */
#include "quilta/anomaly/sparsity_projection.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace quilta::anomaly {

namespace {

using FlatVec = Eigen::VectorXd;

// Returns a view into m, not a copy, so m must outlive it. Callers that go on to modify the values
// assign it to a FlatVec first.
Eigen::Map<const FlatVec> flat(const RowMat& m) { return {m.data(), m.size()}; }

// Flat positions to a 0/1 mask of length n2, checking their range.
std::vector<char> support_mask(std::span<const std::int64_t> support, std::int64_t n2) {
  std::vector<char> mask(static_cast<std::size_t>(n2), 0);
  for (const std::int64_t pos : support) {
    if (pos < 0 || pos >= n2) throw std::out_of_range("support position outside the matrix");
    // A position listed twice just sets the same flag again, so duplicates do no harm.
    mask[static_cast<std::size_t>(pos)] = 1;
  }
  return mask;
}

void restrict_to(FlatVec& v, const std::vector<char>& mask) {
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (!mask[static_cast<std::size_t>(i)]) v[i] = 0.0;
  }
}

// Smallest eigenvalue of X (by real part for a non-symmetric X) and its magnitude.
std::pair<double, double> smallest_eigenvalue(const RowMat& X) {
  // The test is for exact equality because the self-adjoint solver reads only one triangle and
  // would ignore a differing other half.
  if (X == X.transpose()) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(X, Eigen::EigenvaluesOnly);
    if (es.info() != Eigen::Success) throw NumericalFailure("eigenvalue computation failed");
    const double m = es.eigenvalues().minCoeff();
    return {m, std::abs(m)};
  }
  const Eigen::EigenSolver<Eigen::MatrixXd> es(X, false);
  if (es.info() != Eigen::Success) throw NumericalFailure("eigenvalue computation failed");
  const auto& ev = es.eigenvalues();
  std::complex<double> best = ev[0];
  for (Eigen::Index i = 1; i < ev.size(); ++i) {
    // Ties on the real part go to the smaller imaginary part, which makes the choice within a
    // conjugate pair deterministic. For -1 + 2i and -1 - 2i the result is {-1, 2.236}: the
    // magnitude can exceed the size of the real part.
    if (ev[i].real() < best.real() || (ev[i].real() == best.real() && ev[i].imag() < best.imag())) {
      best = ev[i];
    }
  }
  return {best.real(), std::abs(best)};
}

void check_settings(double alpha_min, double gamma) {
  // Written as a negated range test so that NaN is refused too. With alpha_min below 1,
  // line_search tries at least the full step, and so always fills its result.
  if (!(alpha_min >= 0.0 && alpha_min < 1.0)) {
    throw std::invalid_argument("alpha_min must lie in [0, 1)");
  }
  if (!(gamma > 0.0 && gamma < 1.0)) {
    throw std::invalid_argument("gamma must lie strictly between 0 and 1");
  }
}

}  // namespace

double l0_objective(const MatRef& emp_cov, const MatRef& X, double reg) {
  require_square(emp_cov, "emp_cov");
  require_square(X, "X", emp_cov.rows());
  // Sums emp_cov(i, j) * X(j, i), which equals the trace of the product without the cost of
  // forming it.
  const double trace = emp_cov.cwiseProduct(X.transpose()).sum();
  return (trace - log_det_or_minus_inf(X)) + (0.5 * reg) * X.squaredNorm();
}

ObjectiveGradient l0_objective_gradient(const MatRef& emp_cov, const MatRef& X, double reg) {
  require_square(emp_cov, "emp_cov");
  require_square(X, "X", emp_cov.rows());
  const RowMat A = checked_inverse(X);
  ObjectiveGradient out;
  out.inv_x = 0.5 * (A + A.transpose());
  // Derivative of l0_objective for symmetric X; the 0.5 in the penalty cancels against the square.
  // The inverse is averaged with its transpose first, since rounding can leave it slightly
  // asymmetric.
  out.grad = emp_cov - out.inv_x + reg * X;
  return out;
}

Projection l0_projection(const MatRef& X, double sparsity) {
  require_square(X, "X");
  if (std::isnan(sparsity)) throw std::invalid_argument("sparsity must be a number");
  const std::int64_t n = X.rows();
  const std::int64_t n2 = n * n;

  // Stays in double until the range is known, so a huge or infinite sparsity is caught by the
  // branches below and never reaches the integer cast.
  const double cut = static_cast<double>(n2) - sparsity;
  std::int64_t start;
  if (cut >= static_cast<double>(n2)) {
    start = n2;  // negative budget: nothing kept
  } else if (cut <= 0.0) {
    start = 0;  // budget of n^2 or more: everything kept
  } else {
    // Truncating the cut rounds the kept count up: n = 3 and sparsity 2.5 give cut 6.5, start 6
    // and three kept entries, before the mirror check below.
    start = static_cast<std::int64_t>(std::trunc(cut));
  }

  // Ranking key: magnitude (0 on the diagonal), then the pair {i, j}, then the position. The
  // order is total, so ranking only the kept part and the entry just below the cut gives the
  // same result as sorting everything.
  struct Entry {
    double mag;
    // Same number for (i, j) and (j, i), so mirror entries of equal magnitude sort next to each
    // other. With n = 3, positions 2 and 6 both get pair 2.
    std::int64_t pair;
    std::int64_t pos;
    bool operator<(const Entry& o) const {
      if (mag != o.mag) return mag < o.mag;
      if (pair != o.pair) return pair < o.pair;
      return pos < o.pos;
    }
  };
  std::vector<Entry> entries(static_cast<std::size_t>(n2));
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t j = 0; j < n; ++j) {
      const std::int64_t pos = i * n + j;
      entries[static_cast<std::size_t>(pos)] = {i == j ? 0.0 : std::abs(X(i, j)),
                                                std::min(i, j) * n + std::max(i, j), pos};
    }
  }
  const std::int64_t first_ranked = start > 0 ? start - 1 : 0;
  if (first_ranked < n2) {
    auto from = entries.begin() + first_ranked;
    // Moves the smaller entries in front of the cut in linear time, so that only the tail needs a
    // full sort. One entry below the cut is ranked as well because the mirror check compares
    // against it.
    std::nth_element(entries.begin(), from, entries.end());
    std::sort(from, entries.end());
  }
  if (start > 0 && start < n2) {
    const Entry& first = entries[static_cast<std::size_t>(start)];
    const Entry& below = entries[static_cast<std::size_t>(start - 1)];
    // Take n = 3 with magnitudes 5, 3 and 1 for the pairs 01, 02 and 12, and sparsity 3. Start is
    // 6, which splits pair 02 across ranks 5 and 6, so start becomes 7 and only pair 01 is kept.
    // Zero entries are left alone, since splitting them changes no value in A.
    if (first.mag > 0.0 && first.pair == below.pair) {
      ++start;  // never keep one entry of a mirror pair without the other
    }
  }

  Projection out;
  out.A = RowMat::Zero(n, n);
  out.support.reserve(static_cast<std::size_t>(n2 - std::min(start, n2)));
  for (std::int64_t r = start; r < n2; ++r) {
    const std::int64_t pos = entries[static_cast<std::size_t>(r)].pos;
    // The support comes out in rank order, smallest magnitude first, not in position order. It can
    // hold diagonal or zero positions when the budget exceeds the nonzero off-diagonal entries.
    out.support.push_back(pos);
    const std::int64_t i = pos / n, j = pos % n;
    if (i != j) out.A(i, j) = X(i, j);
  }
  // The diagonal is copied whatever the budget, even when the support is empty.
  out.A.diagonal() = X.diagonal();
  return out;
}

// Conjugate gradients on the quadratic model of the objective, with the unknown held at zero
// outside the support. With 1 x 1 input invX = 1, grad = 2 and reg = 1, one step gives D = -1 and
// q = -2 + 0.5 + 0.5 = -1.
CgDirection cg(std::span<const std::int64_t> support, const MatRef& inv_x, const MatRef& grad,
               double reg, long K, double eps_r) {
  require_square(grad, "grad");
  const Eigen::Index n = grad.rows();
  require_square(inv_x, "invX", n);
  const std::int64_t n2 = static_cast<std::int64_t>(n) * n;
  const std::vector<char> mask = support_mask(support, n2);

  const RowMat grad_copy = grad;
  FlatVec g = flat(grad_copy);
  restrict_to(g, mask);
  FlatVec x = FlatVec::Zero(n2);
  FlatVec r = -g;
  FlatVec dir = r;
  const long cap = static_cast<long>(std::min<std::int64_t>(n2, K));
  RowMat Q(n, n), Y(n, n);
  // The bound is inclusive, so up to cap + 1 steps run. The size test comes first because maxCoeff
  // needs a non-empty vector.
  for (long k = 0; k <= cap && r.size() > 0 && r.cwiseAbs().maxCoeff() > eps_r; ++k) {
    Q = Eigen::Map<const RowMat>(dir.data(), n, n);
    // Applies the curvature as two n x n products instead of building an n^2 x n^2 matrix. Masking
    // y afterwards keeps r and dir zero outside the support.
    Y.noalias() = inv_x * (Q * inv_x);
    FlatVec y = flat(Y);
    restrict_to(y, mask);
    y += reg * dir;
    const double rtr = r.dot(r);
    const double qty = dir.dot(y);
    if (!(qty > 0.0) || !std::isfinite(qty)) break;  // no positive curvature along dir
    const double alpha = rtr / qty;
    x += alpha * dir;
    FlatVec r_next = r - alpha * y;
    const double beta = r_next.dot(r_next) / rtr;
    dir = r_next + beta * dir;
    r = std::move(r_next);
  }
  CgDirection out;
  out.D = Eigen::Map<const RowMat>(x.data(), n, n);
  const RowMat XiDXi = (inv_x * out.D) * inv_x;
  FlatVec prod = flat(XiDXi);
  restrict_to(prod, mask);
  const Eigen::Map<const RowMat> P(prod.data(), n, n);
  // Change in objective that the model predicts for D: zero when D is zero, negative for a useful
  // step. line_search scales its required decrease by it.
  out.q = g.dot(x) + 0.5 * out.D.cwiseProduct(P.transpose()).sum() +
          0.5 * reg * out.D.squaredNorm();
  return out;
}

LineSearchResult line_search(const MatRef& emp_cov, const MatRef& X, const MatRef& D, double q,
                             double f, double sparsity, double reg, double eta, double alpha_min,
                             double gamma) {
  require_square(emp_cov, "emp_cov");
  const Eigen::Index n = emp_cov.rows();
  require_square(X, "X", n);
  require_square(D, "D", n);
  check_settings(alpha_min, gamma);
  LineSearchResult out;
  double alpha = 1.0;
  // With gamma 0.5 and alpha_min 0.1 the trials are 1, 0.5, 0.25 and 0.125. If none passes, alpha
  // comes back as 0.0625 and the other fields hold the last rejected trial, so alpha must be
  // compared with alpha_min.
  while (alpha > alpha_min) {
    Projection proj = l0_projection(X + alpha * D, sparsity);
    out.f = l0_objective(emp_cov, proj.A, reg);
    out.X = std::move(proj.A);
    out.support = std::move(proj.support);
    if (out.f - f < eta * q) {
      // Projection can destroy positive definiteness, so a lower objective is not enough: the
      // Cholesky factorisation must succeed with every diagonal entry of its factor above 1e-12.
      const Eigen::LLT<RowMat> llt(out.X);
      if (llt.info() == Eigen::Success && (llt.matrixLLT().diagonal().array() > 1e-12).all()) {
        break;
      }
    }
    alpha = gamma * alpha;
  }
  out.alpha = alpha;
  return out;
}

std::pair<RowMat, double> orthant_method(const MatRef& X0, const MatRef& emp_cov, double sparsity,
                                         const OrthantSettings& s,
                                         std::vector<std::string>& lines) {
  require_square(X0, "X0");
  const Eigen::Index n = X0.rows();
  require_square(emp_cov, "emp_cov", n);
  check_settings(s.alpha_min, s.gamma);
  if (std::isnan(sparsity)) throw std::invalid_argument("sparsity must be a number");
  if (!X0.allFinite() || !emp_cov.allFinite()) {
    throw NumericalFailure("non-finite entries in the start matrix or the covariance");
  }

  // Off-diagonal budget: n + 2, or the even part of sparsity - n when that is larger.
  const double nd = static_cast<double>(n);
  const double even = 2.0 * std::floor((sparsity - nd) / 2.0);
  // For n = 10, sparsity 25 gives 14, while sparsity 20 gives 10 and is raised to 12.
  const double k = even > nd + 2.0 ? even : nd + 2.0;

  Projection start = l0_projection(X0, k);
  RowMat X = std::move(start.A);
  std::vector<std::int64_t> old_support = std::move(start.support);
  const auto [mineig, mineig_abs] = smallest_eigenvalue(X);
  if (mineig <= 0.0) {
    lines.emplace_back("Correcting spectrum.");
    // Shifts the spectrum above zero so that the log determinant exists: a symmetric X with
    // smallest eigenvalue -0.3 ends up with eps_outer.
    X.diagonal().array() += mineig_abs + s.eps_outer;
  }
  double f = l0_objective(emp_cov, X, s.reg);
  if (!std::isfinite(f)) throw NumericalFailure("non-finite objective at the start point");

  const std::int64_t n2 = static_cast<std::int64_t>(n) * n;
  long itr = 1;
  bool stop = false;
  std::vector<char> in_union(static_cast<std::size_t>(n2));
  std::vector<std::int64_t> working;
  do {
    const ObjectiveGradient og = l0_objective_gradient(emp_cov, X, s.reg);
    const std::vector<std::int64_t> grad_support = l0_projection(og.grad, k).support;
    RowMat sd_step = X - og.grad;
    // eval() builds the average in a temporary; without it the transpose would read entries
    // already overwritten.
    sd_step = (0.5 * (sd_step + sd_step.transpose())).eval();
    std::vector<std::int64_t> support = l0_projection(sd_step, k).support;

    std::fill(in_union.begin(), in_union.end(), 0);
    for (const auto* set : std::initializer_list<const std::vector<std::int64_t>*>{
             &support, &old_support, &grad_support}) {
      for (const std::int64_t pos : *set) in_union[static_cast<std::size_t>(pos)] = 1;
    }
    working.clear();
    // Walking the flags in order yields each position once, ascending, even when the three
    // supports overlap.
    for (std::int64_t pos = 0; pos < n2; ++pos) {
      if (in_union[static_cast<std::size_t>(pos)]) working.push_back(pos);
    }

    CgDirection dir = cg(working, og.inv_x, og.grad, s.reg, 10, s.eps_cg);
    const RowMat D = 0.5 * (dir.D + dir.D.transpose());
    LineSearchResult ls =
        line_search(emp_cov, X, D, dir.q, f, k, s.reg, s.eta, s.alpha_min, s.gamma);
    const double alpha = ls.alpha;

    bool stop_quad = false;
    if (itr >= s.outer_maxiter) {
      stop = true;
    } else {
      stop_quad = std::abs(dir.q) < s.eps_outer;
    }
    double alpha2 = 1.0;
    if ((alpha <= s.alpha_min && !stop) || stop_quad) {
      const RowMat descent = -1.0 * og.grad;
      // Fallback to plain steepest descent when the first search failed or its predicted gain is
      // negligible. With q and eta both 0, any strict decrease is enough. Its result replaces that
      // of the first search.
      ls = line_search(emp_cov, X, descent, 0.0, f, k, s.reg, 0.0, s.alpha_min, s.gamma);
      alpha2 = ls.alpha;
    }

    if (alpha <= s.alpha_min && alpha2 <= s.alpha_min) {
      stop = true;
    } else if (std::abs(f - ls.f) < s.eps_outer && itr > 1) {
      stop = true;
    }
    if (alpha2 > s.alpha_min) {
      X = (ls.X + ls.X.transpose()) / 2.0;
      f = ls.f;
      old_support = std::move(ls.support);
    }
    ++itr;
  } while (!stop);
  return {std::move(X), f};
}

std::pair<RowMat, double> homotopy(const MatRef& emp_cov, std::span<const double> levels,
                                   double eps_weak, double eps_strong,
                                   const OrthantSettings& settings,
                                   std::vector<std::string>& lines) {
  require_square(emp_cov, "S");
  if (levels.empty()) throw std::invalid_argument("the continuation needs at least one level");
  const Eigen::Index p = emp_cov.rows();
  std::pair<RowMat, double> result{RowMat::Identity(p, p), 0.0};
  for (std::size_t r = 0; r < levels.size(); ++r) {
    OrthantSettings run = settings;
    // Intermediate levels only supply a starting point, so they use eps_weak; the last one uses
    // eps_strong. Three levels run weak, weak, strong.
    run.eps_outer = r + 1 == levels.size() ? eps_strong : eps_weak;
    result = orthant_method(result.first, emp_cov, levels[r], run, lines);
  }
  return result;
}

}  // namespace quilta::anomaly
