#include "quilta/engine/forecast/arima.hpp"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "quilta/engine/forecast/cancellation.hpp"
#include "quilta/engine/forecast/optimize.hpp"

namespace quilta::engine::forecast {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLog2Pi = 1.8378770664093453;
}  // namespace

int kpss_short_lags(std::size_t n) {
  return static_cast<int>(4.0 * std::pow(static_cast<double>(n) / 100.0, 0.25));
}

double kpss_statistic(std::span<const double> x, int fixed_lags, int* lags_out) {
  const std::size_t n = x.size();
  if (n < 2) throw std::invalid_argument("kpss: at least two values are needed");
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(n);
  std::vector<double> e(n);
  for (std::size_t i = 0; i < n; ++i) e[i] = x[i] - mean;
  auto lag_prod = [&](std::size_t i) {
    double acc = 0.0;
    for (std::size_t t = i; t < n; ++t) acc += e[t] * e[t - i];
    return acc;
  };
  const double dn = static_cast<double>(n);
  // Hobijn et al. (1998) automatic lag count.
  const int covlags = static_cast<int>(std::pow(dn, 2.0 / 9.0));
  double sum_sq = 0.0;
  for (double v : e) sum_sq += v * v;
  double s0 = sum_sq / dn, s1 = 0.0;
  for (int i = 1; i <= covlags; ++i) {
    const double pr = lag_prod(static_cast<std::size_t>(i)) / (dn / 2.0);
    s0 += pr;
    s1 += i * pr;
  }
  const double s_hat = s1 / s0;
  const double gamma_hat = 1.1447 * std::pow(s_hat * s_hat, 1.0 / 3.0);
  int lags = fixed_lags >= 0 ? fixed_lags : static_cast<int>(gamma_hat * std::pow(dn, 1.0 / 3.0));
  lags = std::min<int>(lags, static_cast<int>(n) - 1);
  if (lags < 0) lags = 0;
  if (lags_out) *lags_out = lags;
  double eta = 0.0, cum = 0.0;
  for (double v : e) {
    cum += v;
    eta += cum * cum;
  }
  eta /= dn * dn;
  double sig = sum_sq;
  for (int i = 1; i <= lags; ++i) sig += 2.0 * lag_prod(static_cast<std::size_t>(i)) * (1.0 - i / (lags + 1.0));
  sig /= dn;
  return eta / sig;
}

std::vector<double> stationary_coefficients(std::span<const double> x) {
  const std::size_t k = x.size();
  std::vector<double> a, prev;
  for (std::size_t j = 0; j < k; ++j) {
    const double r = x[j] / std::sqrt(1.0 + x[j] * x[j]);
    prev = a;
    a.assign(j + 1, 0.0);
    for (std::size_t i = 0; i < j; ++i) a[i] = prev[i] - r * prev[j - 1 - i];
    a[j] = r;
  }
  return a;
}

std::vector<double> unconstrained_coefficients(std::span<const double> a_in) {
  // Backward Durbin-Levinson: recover the partial autocorrelations, then invert r = x / sqrt(1 + x^2).
  std::vector<double> a(a_in.begin(), a_in.end());
  const std::size_t k = a.size();
  std::vector<double> x(k, 0.0);
  for (std::size_t j = k; j-- > 0;) {
    const double r = std::clamp(a[j], -0.999999, 0.999999);
    x[j] = r / std::sqrt(1.0 - r * r);
    if (j == 0) break;
    std::vector<double> prev(j);
    const double den = 1.0 - r * r;
    for (std::size_t i = 0; i < j; ++i) prev[i] = (a[i] + r * a[j - 1 - i]) / den;
    a.assign(prev.begin(), prev.end());
  }
  return x;
}

double min_root_modulus(std::span<const double> c) {
  std::size_t k = c.size();
  while (k > 0 && c[k - 1] == 0.0) --k;
  if (k == 0) return std::numeric_limits<double>::infinity();
  // The roots of 1 + c_1 z + ... + c_k z^k are the reciprocals of the eigenvalues of the
  // companion matrix of z^k + c_1 z^{k-1} + ... + c_k.
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
  for (std::size_t i = 0; i < k; ++i) C(0, static_cast<Eigen::Index>(i)) = -c[i];
  for (std::size_t i = 1; i < k; ++i) C(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i - 1)) = 1.0;
  Eigen::EigenSolver<Eigen::MatrixXd> es(C, false);
  if (es.info() != Eigen::Success) return 0.0;
  double largest = 0.0;
  for (Eigen::Index i = 0; i < es.eigenvalues().size(); ++i) largest = std::max(largest, std::abs(es.eigenvalues()(i)));
  return largest > 0.0 ? 1.0 / largest : std::numeric_limits<double>::infinity();
}

ArmaKalman::ArmaKalman(std::vector<double> phi, std::vector<double> theta)
    : phi_(std::move(phi)), theta_(std::move(theta)) {
  r_ = std::max(phi_.size(), theta_.size() + 1);
  a_.assign(r_, 0.0);
  P_.assign(r_ * r_, 0.0);
  T0_.assign(r_, 0.0);
  std::copy(phi_.begin(), phi_.end(), T0_.begin());
  R_.assign(r_, 0.0);
  R_[0] = 1.0;
  std::copy(theta_.begin(), theta_.end(), R_.begin() + 1);
}

namespace {
// One step of the covariance recursion for a state of dimension R known when compiling (the
// orders of the automatic search give R <= 6): the loops unroll and the branches on the
// position fold away. The arithmetic is that of the general step, term for term and in the
// same order, so either gives the same bits. `t0` is T's first column (phi padded with zeros
// to R), `rv` is R = (1, theta, 0...). Returns the largest change of P.
template <std::size_t R>
double covariance_step(const double* t0, const double* rv, double* a, double* P, double* K, bool missing, double v,
                       double f, bool gain) {
  double tp0[R], Pn[R * R];
  const double a0 = a[0];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < R; ++i) tp0[i] = i + 1 < R ? t0[i] * P[0] + P[(i + 1) * R] : t0[i] * P[0];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < R; ++i) K[i] = gain ? tp0[i] / f : 0.0;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < R; ++i)
    a[i] = t0[i] * a0 + (i + 1 < R ? a[i + 1] : 0.0) + (missing ? 0.0 : K[i] * v);
  double change = 0.0;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < R; ++i) {
    const double ki = gain ? K[i] * f : 0.0;
#pragma GCC unroll 8
    for (std::size_t j = i; j < R; ++j) {
      // (T P)_{i,j+1} = phi_i P_{0,j+1} + P_{i+1,j+1}
      const double tpj = j + 1 < R ? (i + 1 < R ? t0[i] * P[j + 1] + P[(i + 1) * R + j + 1] : t0[i] * P[j + 1]) : 0.0;
      const double acc = t0[j] * tp0[i] + tpj + rv[i] * rv[j] - ki * K[j];
      Pn[i * R + j] = Pn[j * R + i] = acc;
      change = std::max(change, std::abs(acc - P[i * R + j]));
    }
  }
#pragma GCC unroll 64
  for (std::size_t k = 0; k < R * R; ++k) P[k] = Pn[k];
  return change;
}
}  // namespace

bool ArmaKalman::initialise() {
  // The stationary covariance solves P = T P T' + R R'. P is symmetric and T has nonzeros only
  // in its first column (phi) and on its superdiagonal, so the system is written over the
  // r (r + 1) / 2 entries of the upper triangle with at most four terms of T P T' per row.
  const std::size_t r = r_;
  a_.assign(r, 0.0);
  const std::size_t p = phi_.size();
  auto Rget = [&](std::size_t i) -> double { return i == 0 ? 1.0 : (i - 1 < theta_.size() ? theta_[i - 1] : 0.0); };
  std::vector<std::size_t> index(r * r);
  std::size_t count = 0;
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t j = i; j < r; ++j) index[i * r + j] = index[j * r + i] = count++;
  Eigen::MatrixXd A = Eigen::MatrixXd::Identity(static_cast<Eigen::Index>(count), static_cast<Eigen::Index>(count));
  Eigen::VectorXd b(static_cast<Eigen::Index>(count));
  // Row i of T: (k, T_ik) for k = 0 (phi_i) and k = i + 1 (one).
  auto terms = [&](std::size_t i, std::size_t& n, std::size_t ks[2], double ts[2]) {
    n = 0;
    if (i < p && phi_[i] != 0.0) { ks[n] = 0; ts[n++] = phi_[i]; }
    if (i + 1 < r) { ks[n] = i + 1; ts[n++] = 1.0; }
  };
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t j = i; j < r; ++j) {
      const auto row = static_cast<Eigen::Index>(index[i * r + j]);
      b(row) = Rget(i) * Rget(j);
      std::size_t ni, nj, ki[2], kj[2];
      double ti[2], tj[2];
      terms(i, ni, ki, ti);
      terms(j, nj, kj, tj);
      for (std::size_t u = 0; u < ni; ++u)
        for (std::size_t w = 0; w < nj; ++w) A(row, static_cast<Eigen::Index>(index[ki[u] * r + kj[w]])) -= ti[u] * tj[w];
    }
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(A);
  const Eigen::VectorXd x = lu.solve(b);
  if (!x.allFinite() || !(x(0) > 0.0)) return false;
  for (std::size_t i = 0; i < r * r; ++i) P_[i] = x(static_cast<Eigen::Index>(index[i]));
  steady_ = false;
  return true;
}

void ArmaKalman::step(double w, double& v, double& f) {
  const std::size_t r = r_;
  const std::size_t p = phi_.size();
  // T has phi in its first column and ones on its superdiagonal; R = (1, theta).
  f = P_[0];
  const bool missing = !std::isfinite(w);
  v = missing ? kNaN : w - a_[0];
  an_.resize(r);
  const double a0 = a_[0];
  if (steady_ && !missing) {
    for (std::size_t i = 0; i < r; ++i) an_[i] = (i < p ? phi_[i] * a0 : 0.0) + (i + 1 < r ? a_[i + 1] : 0.0) + K_[i] * v;
    a_.swap(an_);
    return;
  }
  steady_ = false;
  const bool gain = !missing && f > 0.0;
  if (K_.size() != r) K_.resize(r);
  // The unrolled steps for the state sizes of the automatic search; the general one beyond.
  using Step = double (*)(const double*, const double*, double*, double*, double*, bool, double, double, bool);
  static constexpr Step kSteps[] = {nullptr,           covariance_step<1>, covariance_step<2>, covariance_step<3>,
                                    covariance_step<4>, covariance_step<5>, covariance_step<6>};
  double change = -1.0;
  if (r < std::size(kSteps)) change = kSteps[r](T0_.data(), R_.data(), a_.data(), P_.data(), K_.data(), missing, v, f, gain);
  if (change >= 0.0) {
    if (!missing && change < 1e-12 * std::max(1.0, P_[0])) steady_ = true;
    return;
  }
  TP_.resize(r * r);
  // (T P)_{ij} = phi_i P_{0j} + P_{i+1,j}
  for (std::size_t i = 0; i < r; ++i) {
    double* row = &TP_[i * r];
    const double ph = i < p ? phi_[i] : 0.0;
    if (i + 1 < r) {
      const double* below = &P_[(i + 1) * r];
      for (std::size_t j = 0; j < r; ++j) row[j] = ph * P_[j] + below[j];
    } else {
      for (std::size_t j = 0; j < r; ++j) row[j] = ph * P_[j];
    }
  }
  for (std::size_t i = 0; i < r; ++i) K_[i] = gain ? TP_[i * r] / f : 0.0;
  for (std::size_t i = 0; i < r; ++i)
    an_[i] = (i < p ? phi_[i] * a0 : 0.0) + (i + 1 < r ? a_[i + 1] : 0.0) + (missing ? 0.0 : K_[i] * v);
  a_.swap(an_);
  Pn_.resize(r * r);
  change = 0.0;
  // P' = T P T' + R R' - K K' f, symmetric: the upper triangle, mirrored.
  for (std::size_t i = 0; i < r; ++i) {
    const double* tp = &TP_[i * r];
    const double ki = gain ? K_[i] * f : 0.0;
    for (std::size_t j = i; j < r; ++j) {
      // (T P T')_{ij} = sum_k TP_{ik} T_{jk} = phi_j TP_{i0} + TP_{i,j+1}
      double acc = (j < p ? phi_[j] * tp[0] : 0.0) + (j + 1 < r ? tp[j + 1] : 0.0) + R_[i] * R_[j] - ki * K_[j];
      Pn_[i * r + j] = Pn_[j * r + i] = acc;
      change = std::max(change, std::abs(acc - P_[i * r + j]));
    }
  }
  P_.swap(Pn_);
  if (!missing && change < 1e-12 * std::max(1.0, P_[0])) steady_ = true;
}

double ArmaKalman::predict(int h) const {
  if (h < 1) return kNaN;
  std::vector<double> out(static_cast<std::size_t>(h));
  predict_path(out);
  return out.back();
}

void ArmaKalman::predict_path(std::span<double> out) const {
  if (out.empty()) return;
  std::vector<double> a = a_, an(r_);
  out[0] = a[0];
  for (std::size_t s = 1; s < out.size(); ++s) {
    for (std::size_t i = 0; i < r_; ++i)
      an[i] = (i < phi_.size() ? phi_[i] * a[0] : 0.0) + (i + 1 < r_ ? a[i + 1] : 0.0);
    a.swap(an);
    out[s] = a[0];
  }
}

double arma_loglik(std::span<const double> w, double mean, const std::vector<double>& phi,
                   const std::vector<double>& theta, double sigma2, double* sigma2_out) {
  ArmaKalman kf(phi, theta);
  if (!kf.initialise()) return -std::numeric_limits<double>::infinity();
  double sum_logf = 0.0, sum_sq = 0.0;
  std::size_t n = 0;
  double last_f = -1.0, last_log = 0.0;  // once the filter is steady, F repeats
  for (double x : w) {
    double v, f;
    kf.step(std::isfinite(x) ? x - mean : kNaN, v, f);
    if (!std::isfinite(x)) continue;
    if (!(f > 0.0)) return -std::numeric_limits<double>::infinity();
    if (f != last_f) {
      last_f = f;
      last_log = std::log(f);
    }
    sum_logf += last_log;
    sum_sq += v * v / f;
    ++n;
  }
  if (n == 0) return -std::numeric_limits<double>::infinity();
  const double dn = static_cast<double>(n);
  if (sigma2 > 0.0) return -0.5 * (dn * (kLog2Pi + std::log(sigma2)) + sum_logf + sum_sq / sigma2);
  double s2 = sum_sq / dn;
  if (!(s2 > 0.0)) s2 = std::numeric_limits<double>::min();
  if (sigma2_out) *sigma2_out = s2;
  return -0.5 * (dn * (kLog2Pi + std::log(s2) + 1.0) + sum_logf);
}

double arma_loglik_gradient(std::span<const double> w, double mean, const std::vector<double>& phi,
                            const std::vector<double>& theta, double& d_mean, std::vector<double>& d_phi,
                            std::vector<double>& d_theta) {
  // The concentrated log-likelihood of arma_loglik, by a filter that keeps every step's state
  // and covariance, and its gradient by one backward pass through the filter's recursions
  // (reverse mode: the adjoints of the state a and of the covariance P, kept symmetric, run
  // from the last step to the first, then through the stationary initial covariance). The
  // structure of T (phi in the first column, ones above the diagonal) keeps each step O(r^2).
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::size_t p = phi.size(), q = theta.size();
  d_mean = 0.0;
  d_phi.assign(p, 0.0);
  d_theta.assign(q, 0.0);
  ArmaKalman kf(phi, theta);
  if (!kf.initialise()) return -kInf;
  const std::size_t r = kf.dim(), rr = r * r, len = w.size();
  std::vector<double> t0(r, 0.0), rv(r, 0.0);
  std::copy(phi.begin(), phi.end(), t0.begin());
  rv[0] = 1.0;
  std::copy(theta.begin(), theta.end(), rv.begin() + 1);
  std::vector<double> states(len * r), covs(len * rr), errors(len, kNaN);
  std::vector<double> a(r, 0.0), P = kf.cov(), g(r), an(r), Pn(rr);
  const std::vector<double> P0 = P;
  auto first_column = [&](const double* Pt, double* out) {  // (T P)_{i0}
    for (std::size_t i = 0; i < r; ++i) out[i] = t0[i] * Pt[0] + (i + 1 < r ? Pt[(i + 1) * r] : 0.0);
  };
  double sum_sq = 0.0, sum_logf = 0.0;
  std::size_t n = 0;
  for (std::size_t t = 0; t < len; ++t) {
    std::copy(a.begin(), a.end(), states.begin() + static_cast<std::ptrdiff_t>(t * r));
    std::copy(P.begin(), P.end(), covs.begin() + static_cast<std::ptrdiff_t>(t * rr));
    const double f = P[0];
    const bool observed = std::isfinite(w[t]);
    first_column(P.data(), g.data());
    double gain_v = 0.0, inv_f = 0.0;
    if (observed) {
      if (!(f > 0.0)) return -kInf;
      const double v = w[t] - mean - a[0];
      errors[t] = v;
      sum_sq += v * v / f;
      sum_logf += std::log(f);
      ++n;
      inv_f = 1.0 / f;
      gain_v = v * inv_f;
    }
    for (std::size_t i = 0; i < r; ++i) an[i] = t0[i] * a[0] + (i + 1 < r ? a[i + 1] : 0.0) + g[i] * gain_v;
    for (std::size_t i = 0; i < r; ++i)
      for (std::size_t j = i; j < r; ++j) {
        const double tp = j + 1 < r ? t0[i] * P[j + 1] + (i + 1 < r ? P[(i + 1) * r + j + 1] : 0.0) : 0.0;
        Pn[i * r + j] = Pn[j * r + i] = t0[j] * g[i] + tp + rv[i] * rv[j] - g[i] * g[j] * inv_f;
      }
    a.swap(an);
    P.swap(Pn);
  }
  if (n == 0 || !(sum_sq > 0.0)) return -kInf;
  const double dn = static_cast<double>(n);
  const double ll = -0.5 * (dn * (kLog2Pi + std::log(sum_sq / dn) + 1.0) + sum_logf);
  // d ll / d sum_sq and d ll / d sum_logf.
  const double c_sq = -0.5 * dn / sum_sq, c_log = -0.5;
  std::vector<double> ab(r, 0.0), B(rr, 0.0), abn(r), Bn(rr), Bg(r), Br(r), gb(r), u(r);
  for (std::size_t t = len; t-- > 0;) {
    const double* at = &states[t * r];
    const double* Pt = &covs[t * rr];
    const double f = Pt[0];
    first_column(Pt, g.data());
    for (std::size_t i = 0; i < r; ++i) {
      double x = 0.0, y = 0.0;
      for (std::size_t j = 0; j < r; ++j) {
        x += B[i * r + j] * g[j];
        y += B[i * r + j] * rv[j];
      }
      Bg[i] = x;
      Br[i] = y;
    }
    // a' = T a (+ K v), P' = T P T' + R R' (- g g' / f): T's first column and R.
    for (std::size_t i = 0; i < p; ++i) d_phi[i] += ab[i] * at[0] + 2.0 * Bg[i];
    for (std::size_t j = 0; j < q; ++j) d_theta[j] += 2.0 * Br[j + 1];
    const bool observed = std::isfinite(w[t]);
    double vb = 0.0, fb = 0.0;
    if (observed) {
      const double v = errors[t];
      double kab = 0.0, gBg = 0.0;
      for (std::size_t i = 0; i < r; ++i) {
        kab += g[i] * ab[i];
        gBg += g[i] * Bg[i];
      }
      vb = 2.0 * v / f * c_sq + kab / f;
      fb = -v * v / (f * f) * c_sq + c_log / f - v * kab / (f * f) + gBg / (f * f);
      for (std::size_t i = 0; i < r; ++i) gb[i] = (v * ab[i] - 2.0 * Bg[i]) / f;
      for (std::size_t i = 0; i < p; ++i) d_phi[i] += gb[i] * f;
      d_mean -= vb;
    }
    // The adjoints of a and P before the step: T' ab and T' B T, then what v, g and f add.
    double s0 = 0.0;
    for (std::size_t i = 0; i < r; ++i) s0 += t0[i] * ab[i];
    abn[0] = s0 - vb;
    for (std::size_t j = 1; j < r; ++j) abn[j] = ab[j - 1];
    for (std::size_t i = 0; i < r; ++i) {
      double x = 0.0;
      for (std::size_t l = 0; l < r; ++l) x += B[i * r + l] * t0[l];
      u[i] = x;
    }
    double u0 = 0.0;
    for (std::size_t i = 0; i < r; ++i) u0 += t0[i] * u[i];
    Bn[0] = u0;
    for (std::size_t k = 1; k < r; ++k) Bn[k] = Bn[k * r] = u[k - 1];
    for (std::size_t j = 1; j < r; ++j)
      for (std::size_t k = 1; k < r; ++k) Bn[j * r + k] = B[(j - 1) * r + k - 1];
    if (observed) {
      double h0 = 0.0;
      for (std::size_t i = 0; i < r; ++i) h0 += t0[i] * gb[i];
      Bn[0] += h0 + fb;
      for (std::size_t j = 1; j < r; ++j) {
        Bn[j * r] += 0.5 * gb[j - 1];
        Bn[j] += 0.5 * gb[j - 1];
      }
    }
    ab.swap(abn);
    B.swap(Bn);
  }
  // The stationary start P0 = T P0 T' + R R': the adjoint L solves L - T' L T = B.
  const auto R2 = static_cast<Eigen::Index>(rr);
  Eigen::MatrixXd M = Eigen::MatrixXd::Identity(R2, R2);
  auto Tij = [&](std::size_t i, std::size_t j) { return (j == 0 ? t0[i] : 0.0) + (j == i + 1 ? 1.0 : 0.0); };
  for (std::size_t a1 = 0; a1 < r; ++a1)
    for (std::size_t b1 = 0; b1 < r; ++b1)
      for (std::size_t j = 0; j < r; ++j) {
        const double ta = Tij(a1, j);
        if (ta == 0.0) continue;
        for (std::size_t k = 0; k < r; ++k)
          M(static_cast<Eigen::Index>(j * r + k), static_cast<Eigen::Index>(a1 * r + b1)) -= ta * Tij(b1, k);
      }
  const Eigen::VectorXd Lv = M.partialPivLu().solve(Eigen::Map<const Eigen::VectorXd>(B.data(), R2));
  if (!Lv.allFinite()) return -kInf;
  first_column(P0.data(), g.data());
  for (std::size_t i = 0; i < r; ++i) {
    double x = 0.0, y = 0.0;
    for (std::size_t j = 0; j < r; ++j) {
      const double lij = 0.5 * (Lv(static_cast<Eigen::Index>(i * r + j)) + Lv(static_cast<Eigen::Index>(j * r + i)));
      x += lij * g[j];
      y += lij * rv[j];
    }
    if (i < p) d_phi[i] += 2.0 * x;
    if (i >= 1 && i - 1 < q) d_theta[i - 1] += 2.0 * y;
  }
  return ll;
}

bool fit_arma(std::span<const double> w, int p, int q, bool constant, ArimaFit& out, double min_ar_root,
              double boundary_tolerance, std::span<const double> start_values) {
  // Missing values of w are unobserved: the sums below run over the others (`n` counts them),
  // and the likelihood's filter predicts across the missing ones.
  const std::size_t len = w.size(), n = observed_count(w);
  const int k = p + q + (constant ? 1 : 0);
  if (static_cast<int>(n) <= k + 2) return false;
  double mean0 = 0.0;
  for (double v : w)
    if (std::isfinite(v)) mean0 += v;
  mean0 /= static_cast<double>(n);
  double scale = 0.0;
  for (double v : w)
    if (std::isfinite(v)) scale += (v - mean0) * (v - mean0);
  scale = std::sqrt(scale / static_cast<double>(n));
  if (!(scale > 0.0)) scale = 1.0;
  const double ar_scale = 1.0 / std::max(min_ar_root, 1.0), ma_scale = 1.0 / kMinMaRootModulus;
  // Parameter vector: [mean / scale], AR partial autocorrelations, MA partial autocorrelations.
  auto unpack = [&](const std::vector<double>& x, double& mu, std::vector<double>& phi, std::vector<double>& theta) {
    std::size_t o = 0;
    mu = constant ? x[o++] * scale + mean0 : 0.0;
    phi = stationary_coefficients(std::span<const double>(x.data() + o, static_cast<std::size_t>(p)));
    o += static_cast<std::size_t>(p);
    theta = stationary_coefficients(std::span<const double>(x.data() + o, static_cast<std::size_t>(q)));
    for (double& t : theta) t = -t;
    // Scaling coefficient k by s^k divides every root by s: the parameters then range over the
    // polynomials whose roots keep the margin, and a fit never reaches the boundary.
    double sk = 1.0;
    for (double& a : phi) a *= (sk *= ar_scale);
    sk = 1.0;
    for (double& t : theta) t *= (sk *= ma_scale);
  };
  const std::size_t dim = static_cast<std::size_t>(k);
  std::vector<double> x0(dim, 0.0);
  const std::span<const double> cw = start_values.size() == len ? start_values : w;
  auto css = [&](const std::vector<double>& x) {
    poll_cancellation();
    double mu;
    std::vector<double> phi, theta;
    unpack(x, mu, phi, theta);
    // Conditional sums of squares: a missing value has no error and stands at the mean as a lag.
    std::vector<double> e(len, 0.0);
    double acc = 0.0;
    std::size_t cnt = 0;
    for (std::size_t t = static_cast<std::size_t>(p); t < len; ++t) {
      if (!std::isfinite(cw[t])) continue;
      double pred = 0.0;
      for (int i = 0; i < p; ++i) {
        const double lag = cw[t - 1 - static_cast<std::size_t>(i)];
        if (std::isfinite(lag)) pred += phi[static_cast<std::size_t>(i)] * (lag - mu);
      }
      for (int j = 0; j < q; ++j)
        if (t >= static_cast<std::size_t>(j + 1)) pred += theta[static_cast<std::size_t>(j)] * e[t - 1 - static_cast<std::size_t>(j)];
      e[t] = cw[t] - mu - pred;
      acc += e[t] * e[t];
      ++cnt;
    }
    return cnt > 0 ? 0.5 * std::log(acc / static_cast<double>(cnt) / (scale * scale)) : kNaN;
  };
  auto exact = [&](const std::vector<double>& x) {
    poll_cancellation();
    double mu;
    std::vector<double> phi, theta;
    unpack(x, mu, phi, theta);
    double s2;
    const double ll = arma_loglik(w, mu, phi, theta, -1.0, &s2);
    return -ll / static_cast<double>(n);
  };
  // With missing values the filter's covariance never settles (each gap unsettles it again),
  // so every value of the likelihood costs the full recursion at every step, and central
  // differences take two of them per parameter: the gradient comes from one backward pass
  // through the filter instead. On complete values the filter soon turns steady, a value is
  // cheap, and the differences are kept.
  const bool gaps = n < len;
  auto exact_gradient = [&](const std::vector<double>& x, double fx) {
    poll_cancellation();
    double mu;
    std::vector<double> phi, theta;
    unpack(x, mu, phi, theta);
    double d_mu;
    std::vector<double> d_phi, d_theta;
    const double ll = arma_loglik_gradient(w, mu, phi, theta, d_mu, d_phi, d_theta);
    std::vector<double> grad(dim, 0.0);
    const double dn = static_cast<double>(n);
    if (!std::isfinite(ll)) {
      // No likelihood along the stored path (a covariance lost to rounding): differences.
      std::vector<double> xp = x;
      for (std::size_t i = 0; i < dim; ++i) {
        const double h = 1e-6 * std::max(1.0, std::abs(x[i]));
        xp[i] = x[i] + h;
        const double fp = exact(xp);
        xp[i] = x[i];
        grad[i] = std::isfinite(fp) ? (fp - fx) / h : 0.0;
      }
      return grad;
    }
    // The objective is -ll / n; the transform from x to (mean, phi, theta) is differentiated
    // by central differences (it is cheap and smooth).
    std::size_t o = 0;
    if (constant) grad[o++] = -d_mu * scale / dn;
    std::vector<double> xp = x, phi_p, theta_p, phi_m, theta_m;
    double mu_p, mu_m;
    for (std::size_t i = o; i < dim; ++i) {
      const double h = 1e-6 * std::max(1.0, std::abs(x[i]));
      xp[i] = x[i] + h;
      unpack(xp, mu_p, phi_p, theta_p);
      xp[i] = x[i] - h;
      unpack(xp, mu_m, phi_m, theta_m);
      xp[i] = x[i];
      double acc = 0.0;
      for (std::size_t j = 0; j < phi.size(); ++j) acc += d_phi[j] * (phi_p[j] - phi_m[j]);
      for (std::size_t j = 0; j < theta.size(); ++j) acc += d_theta[j] * (theta_p[j] - theta_m[j]);
      grad[i] = -acc / (2.0 * h) / dn;
    }
    return grad;
  };
  auto minimise = [&](const std::vector<double>& from) {
    return gaps ? bfgs(exact, exact_gradient, from, 1e-4, 200) : bfgs(exact, from, 1e-4, 200);
  };
  std::vector<double> start = x0;
  if (dim > 0) {
    const auto c = bfgs(css, x0, 1e-5, 100);
    if (std::isfinite(c.value)) start = c.x;
  }
  // The objective is the log-likelihood per value: a gradient below 1e-4 leaves less than
  // n 1e-8 of log-likelihood on the table, far below what separates two orders by AICc.
  auto res = minimise(start);
  if (!std::isfinite(res.value)) {
    res = minimise(x0);
    if (!std::isfinite(res.value)) return false;
  }
  ArimaFit f;
  f.p = p;
  f.q = q;
  f.constant = constant;
  unpack(res.x, f.mean, f.phi, f.theta);
  double s2 = kNaN;
  f.loglik = arma_loglik(std::vector<double>(w.begin(), w.end()), f.mean, f.phi, f.theta, -1.0, &s2);
  if (!std::isfinite(f.loglik)) return false;
  // A fit on the boundary of the stationary or invertible region (a unit root, or a common
  // factor that cancels on it) forecasts unreliably. The parametrisation keeps the margin, and a
  // fit that lost it to rounding is refused. With a boundary tolerance, a fit whose root is
  // pressed against the margin (the optimiser stops where the transform flattens, a little short
  // of it) is refused too: the likelihood pushed that root towards the unit circle.
  std::vector<double> ar(f.phi.size());
  for (std::size_t i = 0; i < ar.size(); ++i) ar[i] = -f.phi[i];
  constexpr double kSlack = 1e-6;
  const double ar_floor = boundary_tolerance > 0.0 ? std::max(min_ar_root, 1.0) * (1.0 + boundary_tolerance)
                                                   : std::max(min_ar_root, 1.0) - kSlack;
  const double ma_floor = boundary_tolerance > 0.0 ? kMinMaRootModulus * (1.0 + boundary_tolerance)
                                                   : kMinMaRootModulus - kSlack;
  if (min_root_modulus(ar) < ar_floor || min_root_modulus(f.theta) < ma_floor) return false;
  f.sigma2 = s2;
  const double kk = k + 1.0, dn = static_cast<double>(n);
  f.aicc = -2.0 * f.loglik + 2.0 * kk + (dn - kk - 1.0 > 0.0 ? 2.0 * kk * (kk + 1.0) / (dn - kk - 1.0)
                                                              : std::numeric_limits<double>::infinity());
  out = f;
  return true;
}

namespace {
std::vector<double> difference(std::span<const double> y, int d) {
  std::vector<double> w(y.begin(), y.end());
  for (int k = 0; k < d; ++k) {
    if (w.size() < 2) return {};
    for (std::size_t i = 0; i + 1 < w.size(); ++i) w[i] = w[i + 1] - w[i];
    w.pop_back();
  }
  return w;
}

// The differencing order from KPSS tests (at most 2). The tests need consecutive values: on
// data with missing values they read the run up to the last observed value, a gap inside it
// bridged by a line.
int kpss_order(std::span<const double> y) {
  const std::vector<double> x = observed_count(y) == y.size() ? std::vector<double>(y.begin(), y.end())
                                                               : observed_run_filled(y);
  int d = 0;
  std::vector<double> w = x;
  while (d < 2 && w.size() > 3 && kpss_statistic(w, kpss_short_lags(w.size())) > kKpssCritical5) {
    ++d;
    w = difference(x, d);
  }
  return d;
}

// A fit on the bridged values is kept only where it predicts the observed values clearly better
// than the fit on those alone: by more than this in Akaike's criterion, past which the worse of
// two models has essentially no support.
constexpr double kClearlyBetter = 10.0;

// Whether a value of y is missing between two observed ones.
bool has_inner_gap(std::span<const double> y) {
  std::size_t first = 0, last = y.size();
  while (first < last && !std::isfinite(y[first])) ++first;
  while (last > first && !std::isfinite(y[last - 1])) --last;
  return observed_count(y.subspan(first, last - first)) < last - first;
}
}  // namespace

RegularARIMAAlgorithm::RegularARIMAAlgorithm(ArimaSettings s) : s_(s) {
  s_.error_horizon = checked_error_horizon(s_.error_horizon, "RegularARIMAAlgorithm");
  if (s_.p_max < 0) s_.p_max = 5;
  if (s_.q_max < 0) s_.q_max = 5;
  if (s_.p_min < 0) s_.p_min = 0;
  if (s_.q_min < 0) s_.q_min = 0;
  if (s_.p_min > s_.p_max || s_.q_min > s_.q_max)
    throw std::invalid_argument("RegularARIMAAlgorithm: the order bounds are empty (min above max)");
  if (s_.p_max > 20 || s_.q_max > 20 || s_.d > 3)
    throw std::invalid_argument("RegularARIMAAlgorithm: orders are limited to p, q <= 20 and d <= 3");
  next_ = training_size();
}

std::size_t RegularARIMAAlgorithm::training_size() const {
  if (s_.min_training_data > 0) return static_cast<std::size_t>(s_.min_training_data);
  // Three values per quantity of the largest candidate (AR, MA, constant, scale and one for the
  // differencing); the search then keeps to the orders the values at fit time support.
  return static_cast<std::size_t>(std::max(30, kValuesPerQuantity * (s_.p_max + s_.q_max + 3)));
}

RegularARMAAlgorithm::RegularARMAAlgorithm(std::int64_t min_training_data, int p_min, int p_max, int q_min, int q_max)
    : RegularARIMAAlgorithm(ArimaSettings{1, true, false, min_training_data, p_min, p_max, 0, q_min, q_max}) {
  label_ = "RegularARMAAlgorithm";
}

void RegularARIMAAlgorithm::reset() {
  fitted_ = false;
  tries_ = 0;
  next_ = training_size();
  fit_ = ArimaFit{};
  kf_ = ArmaKalman{};
  last_.clear();
  gap_x_.clear(), gap_P_.clear(), gap_y_.clear();
  seen_ = 0;
  refit_pending_ = false;
  history_.clear();
  history_.shrink_to_fit();
  filled_rows_.clear();
}

std::size_t RegularARIMAAlgorithm::identifying_size() const {
  // About ten values per estimated quantity of the largest candidate (AR, MA, constant and
  // scale), after differencing.
  const int d = s_.d >= 0 ? s_.d : 2;
  return static_cast<std::size_t>(std::max(50, 10 * (s_.p_max + s_.q_max + 2) + d));
}

std::size_t RegularARIMAAlgorithm::refit_size() const { return s_.min_training_data > 0 ? 0 : identifying_size(); }

int supported_order_sum(std::size_t n) {
  return static_cast<int>(std::min<std::size_t>(n / kValuesPerQuantity, 1000)) - 3;
}

bool RegularARIMAAlgorithm::search(std::span<const double> y, ArimaFit& best, std::size_t rows,
                                   const ArimaFit* from) const {
  // Missing values of y are unobserved: a difference that needs one is missing too.
  const int d = s_.d < 0 ? kpss_order(y) : s_.d;
  const std::vector<double> w = difference(y, d);
  if (observed_count(w) < 3) return false;
  // Given the fit of y with its gaps bridged, its order is fitted on the observed values, the
  // sums of squares of its start taken on the bridged values: a start that reads a missing lag
  // as the mean lands, where gaps recur within every few lags, on a far poorer optimum.
  std::vector<double> start_values;
  if (from != nullptr && from->d == d) {
    std::vector<double> b(y.begin(), y.end());
    if (fill_gaps(b)) start_values = difference(b, d);
  }
  std::set<std::tuple<int, int, bool>> tried;
  bool any = false;
  // What the values support: orders with p + q <= max_order_sum (the rule of the training size)
  // and, on fewer rows than identify the orders (sizes count rows, missing or not), no root
  // pressed against its margin (such
  // samples cannot tell a root near the unit circle from a deterministic level, trend or season,
  // and the fit's forecasts run off once the data move: a nearly non-invertible MA part
  // amplifies any level change it did not see by 1 / theta(1)).
  const std::size_t observed = observed_count(y);
  const int max_order_sum = supported_order_sum(observed);
  const double boundary_tolerance = rows < identifying_size() ? kBoundaryTolerance : 0.0;
  auto consider = [&](int p, int q, bool c) {
    p = std::clamp(p, s_.p_min, s_.p_max);
    q = std::clamp(q, s_.q_min, s_.q_max);
    if (p + q > max_order_sum) return false;
    if (d > 1) c = false;
    if (!tried.insert({p, q, c}).second) return false;
    poll_cancellation();
    ArimaFit f;
    if (!fit_arma(w, p, q, c, f, s_.d < 0 ? kMinArRootModulus : 1.0, boundary_tolerance, start_values) ||
        !std::isfinite(f.aicc))
      return false;
    f.d = d;
    if (!any || f.aicc < best.aicc) {
      best = f;
      any = true;
      return true;
    }
    return false;
  };
  const bool c0 = d <= 1;
  if (!start_values.empty() && consider(from->p, from->q, from->constant)) return true;
  if (!any) {
    consider(2, 2, c0);
    consider(0, 0, c0);
    consider(1, 0, c0);
    consider(0, 1, c0);
    if (c0) consider(0, 0, false);
  }
  for (int step = 0; any && step < 94; ++step) {
    const int p = best.p, q = best.q;
    const bool c = best.constant;
    bool improved = false;
    const int moves[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
    for (const auto& mv : moves) {
      const int np = p + mv[0], nq = q + mv[1];
      if (np < s_.p_min || np > s_.p_max || nq < s_.q_min || nq > s_.q_max) continue;
      if (consider(np, nq, c)) { improved = true; break; }
    }
    if (!improved && d <= 1 && consider(p, q, !c)) improved = true;
    if (!improved) break;
  }
  return any;
}

bool RegularARIMAAlgorithm::search_or_filled(std::span<const double> y, ArimaFit& out, bool& filled,
                                             std::size_t rows) const {
  filled = false;
  if (observed_count(y) == y.size()) return search(y, out, rows);
  // The observed values alone are fitted on the differences they hold, and a difference that
  // needs a missing value is missing too: across a gap the change from the value before it to
  // the one after it is lost. Gaps scattered at random lose changes at every phase alike: the
  // observed values are fitted, unless more than one observed value in five lacks its
  // difference, where the values with each gap bridged by a line are (each is the other's
  // fallback when it gives no order). Gaps that recur with a period (every sixth value missing,
  // say) lose every change at some phase, and the likelihood of the differences left can favour
  // an order whose forecasts run off: the orders are then searched on the bridged values (they
  // keep those changes), that order is fitted on the observed values alone too, and the fit
  // kept is the one whose one-step predictions of the observed values, the missing ones
  // unobserved in both replays, are the better: the observed fit unless the bridged one is
  // clearly better.
  std::vector<double> bridged(y.begin(), y.end());
  const int d = s_.d < 0 ? kpss_order(y) : s_.d;
  const std::vector<double> w = difference(y, d);
  if (!has_inner_gap(y) || !periodic_gaps(w)) {
    const std::size_t differences = observed_count(w) + static_cast<std::size_t>(d);
    const bool few = 5 * differences < 4 * observed_count(y);
    if (!few && search(y, out, rows)) {
      refine_on_levels(y, out, rows);
      return true;
    }
    if (fill_gaps(bridged) && search(bridged, out, rows)) {
      filled = true;
      return true;
    }
    if (!few || !search(y, out, rows)) return false;
    refine_on_levels(y, out, rows);
    return true;
  }
  ArimaFit from_bridged;
  const bool bridged_ok = fill_gaps(bridged) && search(bridged, from_bridged, rows);
  ArimaFit observed;
  const bool observed_ok = search(y, observed, rows, bridged_ok ? &from_bridged : nullptr);
  if (bridged_ok &&
      (!observed_ok || replay_score(from_bridged, y) < replay_score(observed, y) - kClearlyBetter)) {
    out = from_bridged;
    filled = true;
    return true;
  }
  if (!observed_ok) return false;
  out = observed;
  refine_on_levels(y, out, rows);
  return true;
}

double RegularARIMAAlgorithm::levels_loglik(const ArimaFit& f, std::span<const double> y, double* sigma2,
                                            std::size_t* n_out) const {
  RegularARIMAAlgorithm a(s_);
  a.fit_ = f;
  a.fitted_ = true;
  a.start();
  double sum_logf = 0.0, sum_sq = 0.0;
  std::size_t n = 0;
  for (double x : y) {
    double v, fv;
    a.filter(x, &v, &fv);
    if (!std::isfinite(v)) continue;
    if (!(fv > 0.0)) return -std::numeric_limits<double>::infinity();
    sum_logf += std::log(fv);
    sum_sq += v * v / fv;
    ++n;
  }
  if (n_out) *n_out = n;
  if (n == 0) return -std::numeric_limits<double>::infinity();
  const double dn = static_cast<double>(n);
  double s2 = sum_sq / dn;
  if (!(s2 > 0.0)) s2 = std::numeric_limits<double>::min();
  if (sigma2) *sigma2 = s2;
  return -0.5 * (dn * (std::log(2.0 * 3.14159265358979323846 * s2) + 1.0) + sum_logf);
}

void RegularARIMAAlgorithm::refine_on_levels(std::span<const double> y, ArimaFit& f, std::size_t rows) const {
  if (f.d < 1 || !has_inner_gap(y)) return;
  // The parametrisation of fit_arma: the mean in units of the differences' spread about it, the
  // AR and MA parts as unconstrained reals that keep their roots beyond the margins.
  const std::vector<double> w = difference(y, f.d);
  double scale = 0.0;
  std::size_t nw = 0;
  for (double v : w)
    if (std::isfinite(v)) scale += (v - f.mean) * (v - f.mean), ++nw;
  scale = nw > 0 ? std::sqrt(scale / static_cast<double>(nw)) : 0.0;
  if (!(scale > 0.0)) scale = 1.0;
  const double ar_scale = 1.0 / std::max(s_.d < 0 ? kMinArRootModulus : 1.0, 1.0), ma_scale = 1.0 / kMinMaRootModulus;
  const std::size_t p = f.phi.size(), q = f.theta.size();
  std::vector<double> a(p), c(q);
  double sk = 1.0;
  for (std::size_t i = 0; i < p; ++i) a[i] = f.phi[i] / (sk *= ar_scale);
  sk = 1.0;
  for (std::size_t i = 0; i < q; ++i) c[i] = -f.theta[i] / (sk *= ma_scale);
  std::vector<double> x0;
  if (f.constant) x0.push_back(0.0);
  for (double v : unconstrained_coefficients(a)) x0.push_back(v);
  for (double v : unconstrained_coefficients(c)) x0.push_back(v);
  const double mean0 = f.mean;
  auto unpack = [&](const std::vector<double>& x) {
    ArimaFit g = f;
    std::size_t o = 0;
    g.mean = f.constant ? mean0 + x[o++] * scale : 0.0;
    g.phi = stationary_coefficients(std::span<const double>(x.data() + o, p));
    o += p;
    g.theta = stationary_coefficients(std::span<const double>(x.data() + o, q));
    for (double& t : g.theta) t = -t;
    double s = 1.0;
    for (double& v : g.phi) v *= (s *= ar_scale);
    s = 1.0;
    for (double& v : g.theta) v *= (s *= ma_scale);
    return g;
  };
  std::size_t n = 0;
  const double start = levels_loglik(unpack(x0), y, nullptr, &n);
  if (!std::isfinite(start) || n == 0) return;
  const double dn = static_cast<double>(n);
  auto objective = [&](const std::vector<double>& x) {
    poll_cancellation();
    return -levels_loglik(unpack(x), y, nullptr, nullptr) / dn;
  };
  if (x0.empty()) return;
  // (From the differences' optimum the levels' lies near: a few dozen steps reach it.)
  const auto res = bfgs(objective, x0, 1e-4, 30);
  if (!std::isfinite(res.value) || !(-res.value * dn > start)) return;
  ArimaFit g = unpack(res.x);
  double s2 = kNaN;
  g.loglik = levels_loglik(g, y, &s2, &n);
  if (!std::isfinite(g.loglik)) return;
  std::vector<double> ar(g.phi.size());
  for (std::size_t i = 0; i < ar.size(); ++i) ar[i] = -g.phi[i];
  // The margins as the search keeps them (a root pressed against its margin, on fewer rows than
  // identify the orders, is no fit: the fit of the differences stays).
  constexpr double kSlack = 1e-6;
  const double min_ar = std::max(s_.d < 0 ? kMinArRootModulus : 1.0, 1.0);
  const double tolerance = rows < identifying_size() ? kBoundaryTolerance : 0.0;
  const double ar_floor = tolerance > 0.0 ? min_ar * (1.0 + tolerance) : min_ar - kSlack;
  const double ma_floor = tolerance > 0.0 ? kMinMaRootModulus * (1.0 + tolerance) : kMinMaRootModulus - kSlack;
  if (min_root_modulus(ar) < ar_floor || min_root_modulus(g.theta) < ma_floor) return;
  g.sigma2 = s2;
  const double kk = static_cast<int>(p + q) + (g.constant ? 1.0 : 0.0) + 1.0, m = static_cast<double>(n);
  g.aicc = -2.0 * g.loglik + 2.0 * kk + (m - kk - 1.0 > 0.0 ? 2.0 * kk * (kk + 1.0) / (m - kk - 1.0)
                                                             : std::numeric_limits<double>::infinity());
  f = g;
}

double RegularARIMAAlgorithm::replay_score(const ArimaFit& f, std::span<const double> y) const {
  // Akaike's criterion of the one-step errors of the observed values, the model filtering y
  // from its start with the missing values as prediction-only steps.
  RegularARIMAAlgorithm a(s_);
  a.fit_ = f;
  a.fitted_ = true;
  a.start();
  double sum_sq = 0.0;
  std::size_t n = 0;
  for (double v : y) {
    if (std::isfinite(v)) {
      const double e = v - a.predict(1);
      if (std::isfinite(e)) {
        sum_sq += e * e;
        ++n;
      }
    }
    a.filter(v);
  }
  if (n == 0 || !(sum_sq > 0.0)) return std::numeric_limits<double>::infinity();
  const double dn = static_cast<double>(n);
  return dn * std::log(sum_sq / dn) + 2.0 * (f.p + f.q + (f.constant ? 1 : 0) + 1);
}

bool RegularARIMAAlgorithm::try_fit(std::span<const double> y) {
  // A long batch is estimated on its most recent values (the cost of a fit grows with them);
  // the online model then filters all of them with the parameters found.
  // Sizes count rows, missing or not; rows before the first observed value hold nothing to fit
  // and the fit's states belong to that value's row (the same values without those rows fit
  // the same model); a long batch's values fitted end at the last observed one (a missing
  // tail, however long, is replayed by prediction).
  const std::size_t rows = y.size();
  fit_offset_ = leading_missing(y);
  y = y.subspan(fit_offset_);
  const std::size_t given = y.size();
  if (y.size() > kMaxFitValues) {
    std::size_t end = y.size();
    while (end > 0 && !std::isfinite(y[end - 1])) --end;
    y = y.first(end);
  }
  // A fit waits only where its observed values are too few for what it estimates: those that
  // support the least model (no AR or MA term), at most the training size.
  const std::size_t need = std::min<std::size_t>(training_size(), 3 * kValuesPerQuantity);
  if (const std::size_t seen = observed_count(y); seen < need) {
    next_ = rows + (need - seen);
    return false;
  }
  if (y.size() > kMaxFitValues) y = y.last(kMaxFitValues);
  ArimaFit f;
  bool filled = false;
  bool ok = !y.empty() && search_or_filled(y, f, filled, std::min(given, kMaxFitValues));
  if (!ok && s_.force_model && !y.empty()) {
    const int d = s_.d >= 0 ? s_.d : kpss_order(y);
    auto w = difference(y, d);
    // No difference observed (every other value missing, say): the drift and scale come from
    // the differences of the observed values with each gap bridged by a line.
    if (observed_count(w) == 0) w = difference(observed_run_filled(y), d);
    const std::size_t observed = observed_count(w);
    if (observed > 0) {
      // ARIMA(0, d, 0): random walk (with drift for d <= 1) or white noise around the mean.
      f = ArimaFit{};
      f.d = d;
      f.constant = d <= 1;
      double m = 0.0, s2 = 0.0;
      for (double v : w)
        if (std::isfinite(v)) m += v;
      m /= static_cast<double>(observed);
      for (double v : w)
        if (std::isfinite(v)) s2 += (v - m) * (v - m);
      f.mean = f.constant ? m : 0.0;
      f.sigma2 = std::max(s2 / static_cast<double>(observed), std::numeric_limits<double>::min());
      f.loglik = arma_loglik(w, f.mean, {}, {}, f.sigma2);
      ok = true;
    }
  }
  if (!ok) {
    ++tries_;
    next_ = tries_ <= 3 ? static_cast<std::size_t>(std::ceil(1.5 * static_cast<double>(rows)))
                        : std::numeric_limits<std::size_t>::max();
    return false;
  }
  fit_ = f;
  fitted_ = true;
  filled_fit_ = filled;
  next_ = std::numeric_limits<std::size_t>::max();
  refit_pending_ = given < refit_size();
  // A fit on the bridged values has those replayed, filled; the refit takes them as missing.
  filled_rows_.clear();
  if (filled && refit_pending_)
    for (double v : y) filled_rows_.push_back(!std::isfinite(v));
  start();
  return true;
}

void RegularARIMAAlgorithm::start() {
  kf_ = ArmaKalman(fit_.phi, fit_.theta);
  kf_.initialise();
  last_.assign(static_cast<std::size_t>(fit_.d), 0.0);
  seen_ = 0;
  gap_x_.clear(), gap_P_.clear(), gap_y_.clear();
  history_.clear();
  if (refit_pending_) history_.reserve(refit_size());
}

bool RegularARIMAAlgorithm::refit() {
  // The provisional fit saw few values; estimate orders and parameters again on all of them and
  // filter them anew. Should no order fit, the provisional model stays. Nothing changes before
  // the search has ended.
  ArimaFit f;
  bool filled = false;
  const bool ok = observed_count(history_) > 0 && search_or_filled(history_, f, filled, history_.size());
  refit_pending_ = false;
  filled_rows_ = {};
  std::vector<double> values = std::move(history_);
  history_ = {};
  if (!ok) return false;
  if (filled) fill_gaps(values);  // fitted on the bridged values: those are filtered
  // The new fit, filtered over the values, is taken only where its state would load (a wild
  // value can drive it to a variance or states that are not finite): otherwise the provisional
  // model stays, final now.
  RegularARIMAAlgorithm refitted(*this);
  refitted.fit_ = f;
  refitted.start();
  for (double v : values) refitted.update(v);
  try {
    (void)load(refitted.save());
  } catch (const std::invalid_argument&) {
    return false;
  }
  *this = std::move(refitted);
  return true;
}

void RegularARIMAAlgorithm::update(double y) {
  if (refit_pending_) {
    const std::size_t row = history_.size();
    const bool filled_row = row < filled_rows_.size() && filled_rows_[row];
    history_.push_back(std::isfinite(y) && !filled_row ? y : kNaN);
    if (history_.size() >= refit_size()) {
      bool replaced = false;
      try {
        replaced = refit();
      } catch (...) {
        // An interrupted refit leaves the provisional model, final now, and it takes the value.
        refit_pending_ = false;
        history_ = {};
        filter(y);
        throw;
      }
      if (replaced) return;  // the replay took y
    }
  }
  filter(y);
}

void RegularARIMAAlgorithm::filter(double y, double* v_out, double* f_out) {
  const bool missing = !std::isfinite(y);
  const int d = fit_.d;
  if (v_out) *v_out = kNaN;
  if (f_out) *f_out = kNaN;
  if (d > 0 && seen_ >= d && (missing || !gap_x_.empty())) {
    gap_filter(y, v_out, f_out);
    ++seen_;
    return;
  }
  if (missing) {
    // Before d values in a row the levels are not known yet: they start again at the next value
    // (a difference across the gap would read the series' trend as a shock).
    if (seen_ < d) {
      seen_ = 0;
      return;
    }
    y = predict(1);
  }
  double cur = y;
  for (int k = 0; k < d; ++k) {
    const std::size_t kk = static_cast<std::size_t>(k);
    if (seen_ > k) {
      const double nd = cur - last_[kk];
      last_[kk] = cur;
      cur = nd;
    } else {
      last_[kk] = cur;
      ++seen_;
      return;
    }
  }
  double v, f;
  kf_.step(missing ? kNaN : cur - fit_.mean, v, f);
  if (!missing) {
    if (v_out) *v_out = v;
    if (f_out) *f_out = f;
  }
  ++seen_;
}

void RegularARIMAAlgorithm::gap_transition(std::vector<double>& x, std::vector<double>* P) const {
  const std::size_t r = kf_.dim(), d = static_cast<std::size_t>(fit_.d), m = r + d, p = fit_.phi.size();
  // F: rows of the ARMA state (phi in the first column, ones on the superdiagonal), then the
  // levels: l_k' = l_k + ... + l_{d-1} + mean + a_0.
  auto F = [&](std::size_t i, std::size_t j) -> double {
    if (i < r) return (j == 0 && i < p ? fit_.phi[i] : 0.0) + (j == i + 1 && j < r ? 1.0 : 0.0);
    return j == 0 || (j >= i) ? 1.0 : 0.0;
  };
  // F's nonzeros, row by row (at most d + 2 a row).
  std::vector<std::size_t> at;
  std::vector<double> val;
  std::vector<std::size_t> start(m + 1, 0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j)
      if (const double fij = F(i, j); fij != 0.0) at.push_back(j), val.push_back(fij);
    start[i + 1] = at.size();
  }
  std::vector<double> nx(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t e = start[i]; e < start[i + 1]; ++e) nx[i] += val[e] * x[at[e]];
    if (i >= r) nx[i] += fit_.mean;
  }
  x.swap(nx);
  if (P == nullptr) return;
  // P' = F P F' + R R' (on the ARMA state).
  std::vector<double> FP(m * m, 0.0), Pn(m * m, 0.0);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t e = start[i]; e < start[i + 1]; ++e)
      for (std::size_t j = 0; j < m; ++j) FP[i * m + j] += val[e] * (*P)[at[e] * m + j];
  auto Rv = [&](std::size_t i) { return i == 0 ? 1.0 : i < r && i - 1 < fit_.theta.size() ? fit_.theta[i - 1] : 0.0; };
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = i; j < m; ++j) {
      double acc = i < r && j < r ? Rv(i) * Rv(j) : 0.0;
      for (std::size_t e = start[j]; e < start[j + 1]; ++e) acc += FP[i * m + at[e]] * val[e];
      Pn[i * m + j] = Pn[j * m + i] = acc;
    }
  P->swap(Pn);
}

void RegularARIMAAlgorithm::gap_filter(double y, double* v_out, double* f_out) {
  const std::size_t r = kf_.dim(), d = static_cast<std::size_t>(fit_.d), m = r + d;
  if (gap_x_.empty()) {
    // The ARMA filter's prediction for this row, the levels of the row before known exactly.
    gap_x_ = kf_.state();
    gap_x_.insert(gap_x_.end(), last_.begin(), last_.end());
    gap_P_.assign(m * m, 0.0);
    for (std::size_t i = 0; i < r; ++i)
      for (std::size_t j = 0; j < r; ++j) gap_P_[i * m + j] = kf_.cov()[i * r + j];
    gap_y_.clear();
  }
  if (std::isfinite(y)) {
    // y = a_0 + l_0 + ... + l_{d-1} + mean, observed without noise of its own.
    std::vector<double> ph(m, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
      ph[i] = gap_P_[i * m];
      for (std::size_t k = r; k < m; ++k) ph[i] += gap_P_[i * m + k];
    }
    double f = ph[0], pred = gap_x_[0] + fit_.mean;
    for (std::size_t k = r; k < m; ++k) f += ph[k], pred += gap_x_[k];
    if (v_out) *v_out = y - pred;
    if (f_out) *f_out = f;
    if (f > 0.0) {
      const double v = y - pred;
      for (std::size_t i = 0; i < m; ++i) gap_x_[i] += ph[i] * v / f;
      for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) gap_P_[i * m + j] -= ph[i] * ph[j] / f;
    }
    gap_y_.push_back(y);
  } else {
    gap_y_.clear();
  }
  gap_transition(gap_x_, &gap_P_);
  if (gap_y_.size() < d) return;
  // d values in a row: the levels are their differences, and the ARMA filter goes on from the
  // joint state's ARMA part.
  std::vector<double> w(gap_y_.end() - static_cast<std::ptrdiff_t>(d), gap_y_.end());
  for (std::size_t k = 0; k < d; ++k) {
    last_[k] = w.back();
    for (std::size_t i = 0; i + 1 < w.size(); ++i) w[i] = w[i + 1] - w[i];
    w.pop_back();
  }
  std::vector<double> a(gap_x_.begin(), gap_x_.begin() + static_cast<std::ptrdiff_t>(r)), P(r * r);
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t j = 0; j < r; ++j) P[i * r + j] = gap_P_[i * m + j];
  kf_.state() = std::move(a);
  kf_.cov() = std::move(P);
  kf_.set_steady_gain({});
  gap_x_.clear(), gap_P_.clear(), gap_y_.clear();
}

double RegularARIMAAlgorithm::predict(int h) const {
  if (!fitted_ || h < 1 || seen_ < fit_.d) return kNaN;
  std::vector<double> s(static_cast<std::size_t>(h));
  predict_path(s);
  return s.back();
}

void RegularARIMAAlgorithm::predict_path(std::span<double> s) const {
  if (!fitted_ || seen_ < fit_.d) {
    std::fill(s.begin(), s.end(), kNaN);
    return;
  }
  if (!gap_x_.empty()) {
    // The levels unknown since a missing value: the joint state's forecasts.
    const std::size_t r = kf_.dim(), m = gap_x_.size();
    std::vector<double> x = gap_x_;
    for (std::size_t h = 0; h < s.size(); ++h) {
      if (h > 0) gap_transition(x, nullptr);
      double y = x[0] + fit_.mean;
      for (std::size_t k = r; k < m; ++k) y += x[k];
      s[h] = y;
    }
    return;
  }
  kf_.predict_path(s);
  for (double& v : s) v += fit_.mean;
  // Undo the differencing: cumulative sums from the last values of each difference.
  for (int k = fit_.d - 1; k >= 0; --k) {
    double acc = last_[static_cast<std::size_t>(k)];
    for (double& v : s) {
      acc += v;
      v = acc;
    }
  }
}

double RegularARIMAAlgorithm::variance_factor(int h) const {
  if (!fitted_ || h < 1) return kNaN;
  // psi-weights of theta(B) / (phi(B) (1 - B)^d).
  std::vector<double> ar(fit_.phi);  // phi*(B) = phi(B)(1-B)^d as 1 - sum ar_i B^i
  for (int k = 0; k < fit_.d; ++k) {
    std::vector<double> nx(ar.size() + 1, 0.0);
    // (1 - sum a_i B^i)(1 - B) = 1 - (a_1 + 1) B - sum_{i>=2} (a_i - a_{i-1}) B^i + a_last B^{last+1}
    for (std::size_t i = 0; i < nx.size(); ++i) {
      const double ai = i < ar.size() ? ar[i] : 0.0;
      const double aprev = i == 0 ? -1.0 : ar[i - 1];
      nx[i] = ai - aprev;
    }
    ar = nx;
  }
  std::vector<double> psi(static_cast<std::size_t>(h), 0.0);
  psi[0] = 1.0;
  double v = 1.0;
  for (int j = 1; j < h; ++j) {
    double acc = j - 1 < static_cast<int>(fit_.theta.size()) ? fit_.theta[static_cast<std::size_t>(j - 1)] : 0.0;
    for (int i = 1; i <= j && i <= static_cast<int>(ar.size()); ++i)
      acc += ar[static_cast<std::size_t>(i - 1)] * psi[static_cast<std::size_t>(j - i)];
    psi[static_cast<std::size_t>(j)] = acc;
    v += acc * acc;
  }
  return v;
}

std::string RegularARIMAAlgorithm::describe() const {
  std::ostringstream o;
  o << label_ << "(";
  if (fitted_)
    o << "ARIMA(" << fit_.p << "," << fit_.d << "," << fit_.q << ")" << (fit_.constant ? " with constant" : "")
      << ", sigma2=" << fit_.sigma2 << ", aicc=" << fit_.aicc;
  else
    o << "not fitted";
  o << ")";
  return o.str();
}

ModelState RegularARIMAAlgorithm::save() const {
  ModelState st;
  st.kind = "arima";
  // 2: a provisional fit's pending refit and the values kept for it; 3: the joint state of the
  // levels and the ARMA state while the levels are unknown after a missing value.
  st.version = 3;
  st.ints = {s_.error_horizon, s_.use_full_error_history, s_.force_model, s_.min_training_data, s_.p_min, s_.p_max,
             s_.d, s_.q_min, s_.q_max, label_ == "RegularARMAAlgorithm", fitted_, tries_,
             next_ == std::numeric_limits<std::size_t>::max() ? -1 : static_cast<std::int64_t>(next_)};
  if (fitted_) {
    const auto gain = kf_.steady_gain();
    st.ints.insert(st.ints.end(), {fit_.p, fit_.d, fit_.q, fit_.constant, seen_,
                                   static_cast<std::int64_t>(kf_.dim()), !gain.empty()});
    st.reals = {fit_.mean, fit_.sigma2, fit_.loglik, fit_.aicc};
    st.reals.insert(st.reals.end(), fit_.phi.begin(), fit_.phi.end());
    st.reals.insert(st.reals.end(), fit_.theta.begin(), fit_.theta.end());
    st.reals.insert(st.reals.end(), last_.begin(), last_.end());
    st.reals.insert(st.reals.end(), kf_.state().begin(), kf_.state().end());
    st.reals.insert(st.reals.end(), kf_.cov().begin(), kf_.cov().end());
    st.reals.insert(st.reals.end(), gain.begin(), gain.end());
    st.ints.insert(st.ints.end(), {refit_pending_, static_cast<std::int64_t>(history_.size())});
    st.reals.insert(st.reals.end(), history_.begin(), history_.end());
    st.ints.insert(st.ints.end(), {!gap_x_.empty(), static_cast<std::int64_t>(gap_y_.size())});
    st.reals.insert(st.reals.end(), gap_x_.begin(), gap_x_.end());
    st.reals.insert(st.reals.end(), gap_P_.begin(), gap_P_.end());
    st.reals.insert(st.reals.end(), gap_y_.begin(), gap_y_.end());
  }
  return st;
}

std::unique_ptr<RegularARIMAAlgorithm> RegularARIMAAlgorithm::load(const ModelState& st) {
  StateCursor c(st, "arima", 3);
  constexpr std::int64_t kBig = std::int64_t{1} << 40;
  ArimaSettings s;
  s.error_horizon = static_cast<int>(c.integer_in(1, kMaxErrorHorizon));
  s.use_full_error_history = c.flag();
  s.force_model = c.flag();
  s.min_training_data = c.integer_in(-kBig, kBig);
  s.p_min = static_cast<int>(c.integer_in(0, 20));
  s.p_max = static_cast<int>(c.integer_in(0, 20));
  s.d = static_cast<int>(c.integer_in(-1, 3));
  s.q_min = static_cast<int>(c.integer_in(0, 20));
  s.q_max = static_cast<int>(c.integer_in(0, 20));
  const bool is_arma = c.flag();
  if (s.p_min > s.p_max || s.q_min > s.q_max) c.fail("order bounds are empty");
  auto a = std::make_unique<RegularARIMAAlgorithm>(s);
  if (is_arma) a->label_ = "RegularARMAAlgorithm";
  const bool fitted = c.flag();
  a->tries_ = static_cast<int>(c.integer_in(0, 4));
  const std::int64_t next = c.integer_in(-1, kBig);
  a->next_ = next < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(next);
  if (fitted) {
    ArimaFit& f = a->fit_;
    f.p = static_cast<int>(c.integer_in(0, 20));
    f.d = static_cast<int>(c.integer_in(0, 3));
    f.q = static_cast<int>(c.integer_in(0, 20));
    f.constant = c.flag();
    a->seen_ = c.integer_in(0, std::int64_t{1} << 62);
    const std::int64_t r = c.integer_in(1, 21);
    if (r != std::max<std::int64_t>(f.p, f.q + 1)) c.fail("state dimension does not match the orders");
    const bool steady = c.flag();
    f.mean = c.finite_real();
    f.sigma2 = c.finite_real();
    f.loglik = c.real();
    f.aicc = c.real();
    f.phi = c.reals(static_cast<std::size_t>(f.p));
    f.theta = c.reals(static_cast<std::size_t>(f.q));
    a->last_ = c.reals(static_cast<std::size_t>(f.d));
    const auto state = c.reals(static_cast<std::size_t>(r));
    const auto cov = c.reals(static_cast<std::size_t>(r * r));
    const auto gain = c.reals(steady ? static_cast<std::size_t>(r) : 0);
    for (const std::vector<double>* v : std::initializer_list<const std::vector<double>*>{&f.phi, &f.theta, &a->last_, &state, &cov, &gain})
      for (double x : *v)
        if (!std::isfinite(x)) c.fail("non-finite model state");
    if (c.version() >= 2) {
      // Version 1 states predate provisional fits: nothing pending.
      const std::size_t ident = a->refit_size();
      a->refit_pending_ = c.flag();
      if (a->refit_pending_ && ident == 0) c.fail("a refit is pending without a derived training size");
      const std::int64_t kept = c.integer_in(0, a->refit_pending_ ? static_cast<std::int64_t>(ident) - 1 : 0);
      a->history_ = c.reals(static_cast<std::size_t>(kept));
      for (double x : a->history_)
        if (std::isinf(x)) c.fail("infinite kept value");
    }
    if (c.version() >= 3 && c.flag()) {
      // (Version 2 states hold no such stretch: the levels were known.)
      if (f.d < 1 || a->seen_ < f.d) c.fail("levels unknown without differences to know them by");
      const std::size_t m = static_cast<std::size_t>(r + f.d);
      const std::int64_t run = c.integer_in(0, f.d - 1);
      a->gap_x_ = c.reals(m);
      a->gap_P_ = c.reals(m * m);
      a->gap_y_ = c.reals(static_cast<std::size_t>(run));
      for (const std::vector<double>* v : {&a->gap_x_, &a->gap_P_, &a->gap_y_})
        for (double x : *v)
          if (!std::isfinite(x)) c.fail("non-finite model state");
    } else if (c.version() >= 3) {
      c.integer_in(0, 0);
    }
    a->kf_ = ArmaKalman(f.phi, f.theta);
    a->kf_.state() = state;
    a->kf_.cov() = cov;
    a->kf_.set_steady_gain(gain);
    a->fitted_ = true;
  }
  c.end();
  return a;
}

}  // namespace quilta::engine::forecast
