#include "quilta/anomaly/svdd.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quilta::anomaly {

SvddSolution solve_svdd_dual(std::span<const double> K, std::size_t m, double cap, double tol,
                             std::int64_t max_iter) {
  if (m == 0 || K.size() != m * m) throw std::invalid_argument("svdd: K is not m x m");
  for (double v : K) {
    if (!std::isfinite(v)) throw std::invalid_argument("svdd: K holds a non-finite value");
  }
  if (!(cap * static_cast<double>(m) >= 1.0 - 1e-12)) {
    throw std::invalid_argument("svdd: m * cap must be at least 1");
  }
  cap = std::max(cap, 1.0 / static_cast<double>(m));
  SvddSolution out;
  std::vector<double>& a = out.weights;
  // Start: fill the rows in order up to the cap until the weights sum to 1.
  a.assign(m, 0.0);
  double left = 1.0;
  for (std::size_t i = 0; i < m && left > 0.0; ++i) {
    a[i] = std::min(cap, left);
    left -= a[i];
  }
  std::vector<double> g(m);
  for (std::size_t i = 0; i < m; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < m; ++j) s += K[i * m + j] * a[j];
    g[i] = 2.0 * s - K[i * m + i];
  }
  const double tiny = 1e-12;
  for (std::int64_t it = 0; it < max_iter; ++it) {
    // i: may grow (a_i < cap), smallest gradient; j: may shrink (a_j > 0), largest gradient.
    std::size_t i = m, j = m;
    double gi = std::numeric_limits<double>::infinity(), gj = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < m; ++k) {
      if (a[k] < cap - tiny && g[k] < gi) {
        gi = g[k];
        i = k;
      }
      if (a[k] > tiny && g[k] > gj) {
        gj = g[k];
        j = k;
      }
    }
    out.iterations = it;
    if (i == m || j == m || gj - gi <= tol) {
      out.converged = true;
      return out;
    }
    // Move d from j to i: f changes by d (g_i - g_j) + d^2 (K_ii + K_jj - 2 K_ij).
    const double curvature = K[i * m + i] + K[j * m + j] - 2.0 * K[i * m + j];
    double d = curvature > tiny ? (gj - gi) / (2.0 * curvature) : std::numeric_limits<double>::infinity();
    d = std::min({d, cap - a[i], a[j]});
    a[i] += d;
    a[j] -= d;
    for (std::size_t k = 0; k < m; ++k) g[k] += 2.0 * d * (K[k * m + i] - K[k * m + j]);
  }
  out.iterations = max_iter;
  return out;
}

}  // namespace quilta::anomaly
