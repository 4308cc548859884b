/*
 * Minimises an objective of several variables, either by moving a simplex that needs function
 * values only or by a quasi-Newton descent along gradients. Both read the objective through
 * safe_eval, so a point where it is undefined ranks as the worst possible instead of stopping the
 * search. The overload of bfgs without a gradient supplies finite differences and hands over to
 * the other one. No state outlives a call.
 */
#include "quilta/engine/forecast/optimize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quilta::engine::forecast {

namespace {

double safe_eval(const Objective& f, const std::vector<double>& x) {
  const double v = f(x);
  // NaN and both infinities become +infinity: a NaN would break the ordering that the sort in
  // nelder_mead relies on, and -infinity would win every comparison.
  return std::isfinite(v) ? v : std::numeric_limits<double>::infinity();
}

}  // namespace

MinimizeResult nelder_mead(const Objective& f, std::vector<double> x0, double step, double ftol,
                           int max_iter) {
  const std::size_t n = x0.size();
  MinimizeResult res;
  if (n == 0) {
    res.x = x0;
    res.value = safe_eval(f, x0);
    res.converged = true;
    return res;
  }
  std::vector<std::vector<double>> pts(n + 1, x0);
  std::vector<double> vals(n + 1);
  // The offset grows with coordinates larger than 1: with step 0.1, a start of 50 moves by 5,
  // while 0.5 or 0 moves by 0.1.
  for (std::size_t i = 0; i < n; ++i) pts[i + 1][i] += (x0[i] != 0.0 ? step * std::max(1.0, std::abs(x0[i])) : step);
  for (std::size_t i = 0; i <= n; ++i) vals[i] = safe_eval(f, pts[i]);
  std::vector<std::size_t> order(n + 1);
  std::vector<double> centroid(n), xr(n), xe(n), xc(n);
  int it = 0;
  for (; it < max_iter; ++it) {
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return vals[a] < vals[b]; });
    const std::size_t best = order.front(), worst = order.back(), second = order[n - 1];
    const double spread = vals[worst] - vals[best];
    // The finite check comes first because infinity minus infinity is NaN. The tolerance is
    // relative for large values and absolute near zero.
    if (std::isfinite(vals[worst]) && spread <= ftol * (1.0 + std::abs(vals[best]))) {
      res.converged = true;
      break;
    }
    std::fill(centroid.begin(), centroid.end(), 0.0);
    // Stops before order[n], so the worst point is left out of the centroid it is reflected
    // through.
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < n; ++j) centroid[j] += pts[order[k]][j] / static_cast<double>(n);
    for (std::size_t j = 0; j < n; ++j) xr[j] = centroid[j] + (centroid[j] - pts[worst][j]);
    const double fr = safe_eval(f, xr);
    if (fr < vals[best]) {
      for (std::size_t j = 0; j < n; ++j) xe[j] = centroid[j] + 2.0 * (centroid[j] - pts[worst][j]);
      const double fe = safe_eval(f, xe);
      if (fe < fr) { pts[worst] = xe; vals[worst] = fe; } else { pts[worst] = xr; vals[worst] = fr; }
      continue;
    }
    if (fr < vals[second]) { pts[worst] = xr; vals[worst] = fr; continue; }
    // Contract towards the better side: between centroid and reflection if that beat the worst
    // point, otherwise between centroid and worst point.
    const bool outside = fr < vals[worst];
    for (std::size_t j = 0; j < n; ++j)
      xc[j] = outside ? centroid[j] + 0.5 * (xr[j] - centroid[j]) : centroid[j] + 0.5 * (pts[worst][j] - centroid[j]);
    const double fc = safe_eval(f, xc);
    if (fc < std::min(fr, vals[worst])) { pts[worst] = xc; vals[worst] = fc; continue; }
    // Starts at 1 so that the best point, which the others move halfway towards, stays fixed.
    for (std::size_t k = 1; k <= n; ++k) {
      auto& p = pts[order[k]];
      for (std::size_t j = 0; j < n; ++j) p[j] = pts[best][j] + 0.5 * (p[j] - pts[best][j]);
      vals[order[k]] = safe_eval(f, p);
    }
  }
  // Scanned afresh, since order predates the last replacement when the loop runs out of
  // iterations.
  const std::size_t b = static_cast<std::size_t>(std::min_element(vals.begin(), vals.end()) - vals.begin());
  res.x = pts[b];
  res.value = vals[b];
  res.iterations = it;
  return res;
}

namespace {

std::vector<double> gradient(const Objective& f, const std::vector<double>& x, double fx) {
  std::vector<double> g(x.size());
  std::vector<double> xp = x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double h = 1e-6 * std::max(1.0, std::abs(x[i]));
    xp[i] = x[i] + h;
    const double fp = safe_eval(f, xp);
    xp[i] = x[i] - h;
    const double fm = safe_eval(f, xp);
    xp[i] = x[i];
    // Beside an undefined region the difference falls back to the side that is finite, using fx
    // for the other end.
    if (std::isfinite(fp) && std::isfinite(fm)) g[i] = (fp - fm) / (2.0 * h);
    else if (std::isfinite(fp)) g[i] = (fp - fx) / h;
    else if (std::isfinite(fm)) g[i] = (fx - fm) / h;
    else g[i] = 0.0;
  }
  return g;
}

}  // namespace

MinimizeResult bfgs(const Objective& f, std::vector<double> x, double gtol, int max_iter) {
  return bfgs(f, [&f](const std::vector<double>& at, double fx) { return gradient(f, at, fx); }, std::move(x), gtol,
              max_iter);
}

MinimizeResult bfgs(const Objective& f, const Gradient& grad, std::vector<double> x, double gtol, int max_iter) {
  const std::size_t n = x.size();
  MinimizeResult res;
  double fx = safe_eval(f, x);
  if (n == 0 || !std::isfinite(fx)) {
    res.x = x;
    res.value = fx;
    res.converged = n == 0;
    return res;
  }
  // Row-major estimate of the inverse Hessian; the identity makes the first direction steepest
  // descent.
  std::vector<double> H(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) H[i * n + i] = 1.0;
  std::vector<double> g = grad(x, fx);
  std::vector<double> p(n), xn(n), s(n), yv(n), Hy(n);
  int it = 0;
  for (; it < max_iter; ++it) {
    double gmax = 0.0;
    for (double v : g) gmax = std::max(gmax, std::abs(v));
    if (gmax < gtol) { res.converged = true; break; }
    double slope = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      double acc = 0.0;
      for (std::size_t j = 0; j < n; ++j) acc -= H[i * n + j] * g[j];
      p[i] = acc;
      slope += acc * g[i];
    }
    // Written as a negation so that a NaN slope restarts too.
    if (!(slope < 0.0)) {  // not a descent direction: restart from steepest descent
      std::fill(H.begin(), H.end(), 0.0);
      for (std::size_t i = 0; i < n; ++i) { H[i * n + i] = 1.0; p[i] = -g[i]; }
      slope = 0.0;
      for (std::size_t i = 0; i < n; ++i) slope -= g[i] * g[i];
    }
    double step = 1.0, fn = 0.0;
    bool accepted = false;
    for (int ls = 0; ls < 40; ++ls) {
      for (std::size_t i = 0; i < n; ++i) xn[i] = x[i] + step * p[i];
      fn = safe_eval(f, xn);
      // Sufficient decrease: with fx 10, slope -4 and step 0.5, fn must be at most 9.9998. An
      // infinite trial value fails and halves the step.
      if (fn <= fx + 1e-4 * step * slope) { accepted = true; break; }
      step *= 0.5;
    }
    if (!accepted) { res.converged = true; break; }
    const std::vector<double> gn = grad(xn, fn);
    double sy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      s[i] = xn[i] - x[i];
      yv[i] = gn[i] - g[i];
      sy += s[i] * yv[i];
    }
    const double df = fx - fn;
    x = xn;
    g = gn;
    fx = fn;
    // Positive curvature along the step keeps H positive definite; otherwise the previous H is
    // kept.
    if (sy > 1e-12) {
      double yHy = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        double acc = 0.0;
        for (std::size_t j = 0; j < n; ++j) acc += H[i * n + j] * yv[j];
        Hy[i] = acc;
        yHy += yv[i] * acc;
      }
      const double rho = 1.0 / sy;
      // H is symmetric, so Hy serves for both cross terms, and it must be complete before H is
      // overwritten.
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          H[i * n + j] += rho * ((1.0 + rho * yHy) * s[i] * s[j] - Hy[i] * s[j] - s[i] * Hy[j]);
    }
    // The break skips the loop's increment, so the step just taken is counted here.
    if (df >= 0.0 && df <= 1e-12 * (1.0 + std::abs(fx))) { res.converged = true; ++it; break; }
  }
  res.x = x;
  res.value = fx;
  res.iterations = it;
  return res;
}

}  // namespace quilta::engine::forecast
