#include "quilta/causal/sparse_hawkes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quilta::causal {

namespace {

struct Kernel {
  bool power;
  double eta;
  double phi(double s, double b) const {
    return power ? (eta - 1.0) * b * std::pow(1.0 + b * s, -eta) : b * std::exp(-b * s);
  }
  // log phi and its first two derivatives in beta.
  void log_phi(double s, double b, double& v, double& d1, double& d2) const {
    if (power) {
      const double u = 1.0 + b * s;
      v = std::log(eta - 1.0) + std::log(b) - eta * std::log(u);
      d1 = 1.0 / b - eta * s / u;
      d2 = -1.0 / (b * b) + eta * s * s / (u * u);
    } else {
      v = std::log(b) - b * s;
      d1 = 1.0 / b - s;
      d2 = -1.0 / (b * b);
    }
  }
  // Phi(s) = integral of phi over [0, s] and its first two derivatives in beta.
  void cum(double s, double b, double& v, double& d1, double& d2) const {
    if (power) {
      const double u = 1.0 + b * s;
      const double p = std::pow(u, -(eta - 1.0));
      v = 1.0 - p;
      d1 = (eta - 1.0) * s * p / u;
      d2 = -eta * (eta - 1.0) * s * s * p / (u * u);
    } else {
      const double e = std::exp(-b * s);
      v = 1.0 - e;
      d1 = s * e;
      d2 = -s * s * e;
    }
  }
};

// Positive root of nu x^2 + B x - C = 0 (B > 0, C >= 0): the maximiser of
// C log x - B x - nu x^2 / 2.
double positive_root(double nu, double B, double C) {
  if (C <= 0.0) return 0.0;
  if (nu <= 0.0) return C / B;
  return 2.0 * C / (B + std::sqrt(B * B + 4.0 * nu * C));
}

// Log-prior of a positive parameter and its derivatives.
struct Prior {
  bool gauss, gamma;
  double nu, a, b;
  double value(double x) const {
    double v = 0.0;
    if (gauss) v -= 0.5 * nu * x * x;
    if (gamma) v += (a - 1.0) * std::log(x) - b * x;
    return v;
  }
  void derivs(double x, double& d1, double& d2) const {
    d1 = 0.0;
    d2 = 0.0;
    if (gauss) {
      d1 -= nu * x;
      d2 -= nu;
    }
    if (gamma) {
      d1 += (a - 1.0) / x - b;
      d2 -= (a - 1.0) / (x * x);
    }
  }
  // Maximiser of C log x - B x + value(x).
  double argmax(double B, double C) const {
    return positive_root(gauss ? nu : 0.0, B + (gamma ? b : 0.0), C + (gamma ? a - 1.0 : 0.0));
  }
};

void require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

}  // namespace

HawkesFit fit_sparse_hawkes(std::span<const double> times, std::span<const std::int64_t> types,
                            std::size_t K, const HawkesSettings& s) {
  require(times.size() == types.size(), "timestamps and event types differ in length");
  require(times.size() >= 2, "at least two events are needed (the first one opens the window)");
  require(K >= 1, "at least one event type is needed");
  const std::size_t N = times.size() - 1;
  for (std::size_t n = 0; n <= N; ++n) {
    require(std::isfinite(times[n]), "timestamp " + std::to_string(n) + " is not finite");
    require(n == 0 || times[n] >= times[n - 1],
            "timestamps must be in non-decreasing order (event " + std::to_string(n) + " precedes its predecessor)");
    require(types[n] >= 0 && static_cast<std::size_t>(types[n]) < K, "event type index out of range");
  }
  const double T = times[N] - times[0];
  require(T > 0.0, "the events span no time");
  require(s.nh >= 0, "Nh must not be negative");
  const std::size_t nh = static_cast<std::size_t>(s.nh);
  require(nh == 0 || (N + 1) <= kMaxHistoryEntries / nh,
          "Nh = " + std::to_string(nh) + " over " + std::to_string(N + 1) +
              " events needs a history table larger than " + std::to_string(kMaxHistoryEntries) +
              " entries; give a shorter Nh");
  require(s.sparse_level >= 0.5 && s.sparse_level < 1.0, "sparse_level must lie in [0.5, 1)");
  require(s.epsilon > 0.0, "epsilon must be positive");
  require(s.nu_mu >= 0.0 && s.nu_beta >= 0.0 && s.nu_A >= 0.0, "nu_mu, nu_beta and nu_A must not be negative");
  const bool gauss = s.prior != HawkesPrior::gamma, gamma = s.prior != HawkesPrior::gauss;
  if (gamma)
    require(s.a_mu > 1.0 && s.a_beta > 1.0 && s.b_mu > 0.0 && s.b_beta > 0.0,
            "the Gamma prior needs a_mu, a_beta > 1 and b_mu, b_beta > 0");
  if (s.power) require(s.eta > 1.0 && std::isfinite(s.eta), "the power decay needs eta > 1");
  require(s.itr_max >= 0, "itr_max must not be negative");

  const Kernel ker{s.power, s.eta};
  const Prior pmu{gauss, gamma, s.nu_mu, s.a_mu, s.b_mu};
  const Prior pbeta{gauss, gamma, s.nu_beta, s.a_beta, s.b_beta};
  const double tau = std::log(s.sparse_level / (1.0 - s.sparse_level));
  const double eps = s.epsilon;

  HawkesFit f;
  f.K = K;
  f.events = N + 1;
  f.nh = nh;
  f.tau = tau;
  std::vector<std::size_t> count(K, 0);
  for (std::size_t n = 1; n <= N; ++n) ++count[types[n]];
  std::vector<double> mu(K), beta(K), A(K * K);
  if (!s.mu0.empty()) {
    require(s.mu0.size() == K && s.beta0.size() == K && s.A0.size() == K * K, "starting values of the wrong size");
    mu = s.mu0;
    beta = s.beta0;
    A = s.A0;
  } else {
    const double rate = static_cast<double>(N) / T;
    for (std::size_t d = 0; d < K; ++d) {
      mu[d] = std::max(0.5 * static_cast<double>(count[d]) / T, 1e-3 / T);
      beta[d] = rate;
    }
    std::fill(A.begin(), A.end(), 0.5 / static_cast<double>(K));
  }

  // Time from each event to the end of the window.
  std::vector<double> rest(N + 1);
  for (std::size_t i = 0; i <= N; ++i) rest[i] = times[N] - times[i];
  // Events of each type (n >= 1), for the decay updates.
  std::vector<std::vector<std::size_t>> of_type(K);
  for (std::size_t n = 1; n <= N; ++n) of_type[types[n]].push_back(n);

  f.qself.assign(N + 1, 0.0);
  f.qhist.assign((N + 1) * nh, 0.0);
  f.qself[0] = 1.0;
  std::vector<double> Qself(K), Q(K * K);
  // Exponential decay: sum of q (t_n - t_i) over the pairs of each effect type, which with the
  // sums of q makes the kernel part of the decay surrogate O(1).
  std::vector<double> Qlag(K);

  // E-step: responsibilities at (mu, beta, A), their sums, and the log-likelihood.
  auto estep = [&]() {
    std::fill(Qself.begin(), Qself.end(), 0.0);
    std::fill(Q.begin(), Q.end(), 0.0);
    std::fill(Qlag.begin(), Qlag.end(), 0.0);
    double ll = 0.0;
    for (std::size_t n = 1; n <= N; ++n) {
      const std::size_t d = static_cast<std::size_t>(types[n]);
      const std::size_t lo = n > nh ? n - nh : 0;
      double* row = f.qhist.data() + n * nh;
      const double* Ad = A.data() + d * K;
      double lam = mu[d];
      for (std::size_t i = lo; i < n; ++i) {
        const double a = Ad[types[i]];
        const double v = a > 0.0 ? a * ker.phi(times[n] - times[i], beta[d]) : 0.0;
        row[i - lo] = v;
        lam += v;
      }
      ll += std::log(lam);
      const double inv = 1.0 / lam;
      f.qself[n] = mu[d] * inv;
      Qself[d] += f.qself[n];
      double* Qd = Q.data() + d * K;
      double lag = 0.0;
      for (std::size_t i = lo; i < n; ++i) {
        row[i - lo] *= inv;
        Qd[types[i]] += row[i - lo];
        lag += row[i - lo] * (times[n] - times[i]);
      }
      Qlag[d] += lag;
    }
    for (std::size_t d = 0; d < K; ++d) {
      ll -= mu[d] * T;
      const double* Ad = A.data() + d * K;
      for (std::size_t i = 0; i < N; ++i) {
        const double a = Ad[types[i]];
        if (a > 0.0) {
          double v, d1, d2;
          ker.cum(rest[i], beta[d], v, d1, d2);
          ll -= a * v;
        }
      }
    }
    return ll;
  };
  auto objective = [&](double ll) {
    double obj = ll;
    for (std::size_t d = 0; d < K; ++d) obj += pmu.value(mu[d]) + pbeta.value(beta[d]);
    for (double a : A) obj -= 0.5 * s.nu_A * a * a + tau * a / (a + eps);
    return obj;
  };

  // Surrogate of the decay of type d (the terms that hold beta_d) and its beta-derivatives.
  auto decay_surrogate = [&](std::size_t d, double b, double& g1, double& g2) {
    double g = pbeta.value(b);
    pbeta.derivs(b, g1, g2);
    if (!s.power) {
      double q = 0.0;
      for (std::size_t c = 0; c < K; ++c) q += Q[d * K + c];
      g += q * std::log(b) - b * Qlag[d];
      g1 += q / b - Qlag[d];
      g2 -= q / (b * b);
    }
    static const std::vector<std::size_t> none;
    for (std::size_t n : (s.power ? of_type[d] : none)) {
      const std::size_t lo = n > nh ? n - nh : 0;
      const double* row = f.qhist.data() + n * nh;
      for (std::size_t i = lo; i < n; ++i) {
        const double q = row[i - lo];
        if (q <= 0.0) continue;
        double v, d1, d2;
        ker.log_phi(times[n] - times[i], b, v, d1, d2);
        g += q * v;
        g1 += q * d1;
        g2 += q * d2;
      }
    }
    const double* Ad = A.data() + d * K;
    for (std::size_t i = 0; i < N; ++i) {
      const double a = Ad[types[i]];
      if (a <= 0.0) continue;
      double v, d1, d2;
      ker.cum(rest[i], b, v, d1, d2);
      g -= a * v;
      g1 -= a * d1;
      g2 -= a * d2;
    }
    return g;
  };

  // One minorise-maximise update of (mu, beta, A) from the responsibilities of the last E-step.
  auto mstep = [&]() {
    // Base intensities.
    for (std::size_t d = 0; d < K; ++d) mu[d] = pmu.argmax(T, Qself[d]);
    // Decays: Newton steps in log beta, each accepted only when the surrogate does not fall.
    for (std::size_t d = 0; d < K; ++d) {
      double b = beta[d], g1, g2;
      double g = decay_surrogate(d, b, g1, g2);
      for (int step = 0; step < 20; ++step) {
        const double gu = b * g1, guu = b * b * g2 + b * g1;
        double du = guu < 0.0 ? -gu / guu : (gu > 0.0 ? 0.5 : -0.5);
        du = std::clamp(du, -3.0, 3.0);
        if (!(std::abs(du) > 1e-10)) break;
        bool moved = false;
        for (int half = 0; half < 40; ++half, du *= 0.5) {
          const double nb = b * std::exp(du);
          double h1, h2;
          const double h = decay_surrogate(d, nb, h1, h2);
          if (std::isfinite(h) && h >= g) {
            moved = h > g || nb != b;
            b = nb;
            g = h;
            g1 = h1;
            g2 = h2;
            break;
          }
        }
        if (!moved || std::abs(du) < 1e-9) break;
      }
      beta[d] = b;
    }
    // Impacts: the smoothed count is concave in a >= 0, so its tangent at the current value
    // bounds it from above and each entry has a closed-form update.
    for (std::size_t d = 0; d < K; ++d) {
      std::vector<double> mass(K, 0.0);
      for (std::size_t i = 0; i < N; ++i) {
        double v, d1, d2;
        ker.cum(rest[i], beta[d], v, d1, d2);
        mass[types[i]] += v;
      }
      for (std::size_t c = 0; c < K; ++c) {
        const double a = A[d * K + c];
        const double slope = tau * eps / ((a + eps) * (a + eps));
        if (mass[c] + slope > 0.0 || s.nu_A > 0.0)
          A[d * K + c] = positive_root(s.nu_A, mass[c] + slope, Q[d * K + c]);
      }
    }
  };

  // The parameters as one vector: mu (K), beta (K), A (K x K).
  const std::size_t P = 2 * K + K * K;
  auto pack = [&](std::vector<double>& th) {
    th.resize(P);
    std::copy(mu.begin(), mu.end(), th.begin());
    std::copy(beta.begin(), beta.end(), th.begin() + static_cast<std::ptrdiff_t>(K));
    std::copy(A.begin(), A.end(), th.begin() + static_cast<std::ptrdiff_t>(2 * K));
  };
  auto unpack = [&](const std::vector<double>& th) {
    std::copy(th.begin(), th.begin() + static_cast<std::ptrdiff_t>(K), mu.begin());
    std::copy(th.begin() + static_cast<std::ptrdiff_t>(K), th.begin() + static_cast<std::ptrdiff_t>(2 * K),
              beta.begin());
    std::copy(th.begin() + static_cast<std::ptrdiff_t>(2 * K), th.end(), A.begin());
  };
  auto relative = [](double now, double before) { return std::abs(now - before) / std::max(1.0, std::abs(now)); };

  double ll = estep();
  double obj = objective(ll);
  const double ll_start = ll, obj_start = obj;
  std::vector<double> th0, th1, th2, thx;
  // Largest extrapolation length: grows while extrapolations succeed at it, shrinks after a
  // rejected one.
  double step_max = 1.0;
  constexpr double kStepFactor = 4.0;
  constexpr int kBacktracks = 4;
  for (std::int64_t it = 0; it < s.itr_max; ++it) {
    const double ll_prev = ll, obj_prev = obj;
    pack(th0);
    mstep();
    estep();
    pack(th1);
    mstep();
    const double ll2 = estep();
    const double obj2 = objective(ll2);
    pack(th2);
    ll = ll2;
    obj = obj2;
    // Extrapolation length from the first and second differences of the log-parameters; an
    // entry that is zero at any of the three points keeps its value at the second one.
    double rr = 0.0, vv = 0.0;
    for (std::size_t i = 0; i < P; ++i) {
      if (!(th0[i] > 0.0 && th1[i] > 0.0 && th2[i] > 0.0)) continue;
      const double l0 = std::log(th0[i]), l1 = std::log(th1[i]), l2 = std::log(th2[i]);
      const double r = l1 - l0, v = l2 - 2.0 * l1 + l0;
      rr += r * r;
      vv += v * v;
    }
    double alpha = vv > 0.0 ? std::min(-1.0, -std::sqrt(rr / vv)) : -1.0;
    alpha = std::max(alpha, -step_max);
    // Try the extrapolation, halving its excess length over a plain double update while the
    // objective there falls below the second update's (the monotone safeguard).
    bool extrapolated = false, tried = false;
    for (int trial = 0; trial < kBacktracks && alpha < -1.0; ++trial, alpha = 0.5 * (alpha - 1.0)) {
      thx.resize(P);
      for (std::size_t i = 0; i < P; ++i) {
        if (!(th0[i] > 0.0 && th1[i] > 0.0 && th2[i] > 0.0)) {
          thx[i] = th2[i];
          continue;
        }
        const double l0 = std::log(th0[i]), l1 = std::log(th1[i]), l2 = std::log(th2[i]);
        const double r = l1 - l0, v = l2 - 2.0 * l1 + l0;
        thx[i] = std::exp(l0 - 2.0 * alpha * r + alpha * alpha * v);
      }
      unpack(thx);
      tried = true;
      const double objx = objective(estep());
      if (std::isfinite(objx) && objx >= obj2) {
        extrapolated = true;
        break;
      }
    }
    if (extrapolated) {
      // A plain update from the extrapolated point, which cannot lower the objective.
      mstep();
      ll = estep();
      obj = objective(ll);
    } else if (tried) {
      unpack(th2);
      estep();
    }
    // Impacts below epsilon that the two plain updates shrank are headed for zero, which the
    // minorise-maximise updates reach only in the limit: set them to zero when that does not
    // lower the objective. A zero impact stays zero.
    {
      std::vector<std::size_t> drop;
      for (std::size_t j = 0; j < K * K; ++j) {
        const std::size_t i = 2 * K + j;
        if (A[j] > 0.0 && A[j] < eps && th2[i] < th1[i] && th1[i] < th0[i]) drop.push_back(j);
      }
      if (!drop.empty()) {
        std::vector<double> kept(drop.size());
        for (std::size_t m = 0; m < drop.size(); ++m) {
          kept[m] = A[drop[m]];
          A[drop[m]] = 0.0;
        }
        const double llz = estep();
        const double objz = objective(llz);
        if (std::isfinite(objz) && objz >= obj) {
          ll = llz;
          obj = objz;
        } else {
          for (std::size_t m = 0; m < drop.size(); ++m) A[drop[m]] = kept[m];
          estep();
        }
      }
    }
    if (alpha == -step_max && (extrapolated || !tried)) step_max *= kStepFactor;
    else if (tried && !extrapolated) step_max = std::max(1.0, step_max / kStepFactor);
    const double res = std::max(relative(ll, ll_prev), relative(obj, obj_prev));
    f.loglik.push_back(ll);
    f.objective.push_back(obj);
    f.residual.push_back(res);
    // Converged when the log-likelihood and the objective moved by less than the threshold,
    // relatively, over the last two iterations: one short iteration can come from an
    // extrapolation that was cut back.
    if (it >= 1) {
      const std::size_t last = f.loglik.size() - 1;
      const double ll_before = last >= 2 ? f.loglik[last - 2] : ll_start;
      const double obj_before = last >= 2 ? f.objective[last - 2] : obj_start;
      f.converged = std::max(relative(ll, ll_before), relative(obj, obj_before)) < s.err_threshold;
    }
    if (s.progress && s.report_every > 0 && (it + 1) % s.report_every == 0 &&
        !s.progress(HawkesProgress{it + 1, ll, obj, res})) {
      f.stopped = true;
      break;
    }
    if (f.converged) break;
  }
  f.mu = mu;
  f.beta = beta;
  f.A_epsilon = A;
  f.A.resize(K * K);
  for (std::size_t j = 0; j < K * K; ++j) {
    f.A[j] = A[j] > eps ? A[j] : 0.0;
    f.l0norm += f.A[j] != 0.0;
  }
  if (f.loglik.empty()) {
    f.loglik.push_back(ll);
    f.objective.push_back(obj);
  }
  return f;
}

}  // namespace quilta::causal
