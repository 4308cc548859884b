#include "quilta/anomaly/window_divergence.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quilta::anomaly {

namespace {

// The larger of two values; not-a-number when either is.
double nan_max(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return a > b ? a : b;
}

// Divergence of the conditional of column i under `other` from that under `ref`, where l_* is
// the off-diagonal part of row i of the precision (entry i set to 0).
double directed(const MatRef& cov_ref, const Eigen::VectorXd& l_ref, double lam_ref,
                const Eigen::VectorXd& l_other, double lam_other, Eigen::Index i) {
  const Eigen::VectorXd w = cov_ref.row(i).transpose();
  const double cross = w.dot(l_other - l_ref) - cov_ref(i, i) * (l_other(i) - l_ref(i));
  const double quad_other = l_other.dot(cov_ref * l_other);
  const double quad_ref = l_ref.dot(cov_ref * l_ref);
  return cross + quad_other / (2.0 * lam_other) - quad_ref / (2.0 * lam_ref) +
         0.5 * std::log(lam_ref / lam_other) + 0.5 * cov_ref(i, i) * (lam_other - lam_ref);
}

}  // namespace

std::vector<double> conditional_kl_divergences(const MatRef& cov_a, const MatRef& prec_a,
                                               const MatRef& cov_b, const MatRef& prec_b) {
  require_square(cov_a, "train covariance");
  const Eigen::Index p = cov_a.rows();
  require_square(prec_a, "train precision", p);
  require_square(cov_b, "test covariance", p);
  require_square(prec_b, "test precision", p);
  std::vector<double> out(static_cast<std::size_t>(p));
  for (Eigen::Index i = 0; i < p; ++i) {
    Eigen::VectorXd l_a = prec_a.row(i).transpose();
    Eigen::VectorXd l_b = prec_b.row(i).transpose();
    const double lam_a = l_a(i);
    const double lam_b = l_b(i);
    l_a(i) = 0.0;
    l_b(i) = 0.0;
    const double d_ab = directed(cov_a, l_a, lam_a, l_b, lam_b, i);
    const double d_ba = directed(cov_b, l_b, lam_b, l_a, lam_a, i);
    out[static_cast<std::size_t>(i)] = nan_max(d_ab, d_ba);
  }
  return out;
}

std::vector<double> stochastic_closest_points(const MatRef& prec_a, const MatRef& prec_b,
                                              const MatRef& sample_cov_a,
                                              const MatRef& sample_cov_b, double threshold) {
  require_square(prec_a, "train precision");
  const Eigen::Index p = prec_a.rows();
  require_square(prec_b, "test precision", p);
  require_square(sample_cov_a, "train sample covariance", p);
  require_square(sample_cov_b, "test sample covariance", p);
  std::vector<double> out(static_cast<std::size_t>(p));
  for (Eigen::Index i = 0; i < p; ++i) {
    double best = 0.0;
    bool first = true;
    for (const MatRef* prec : {&prec_a, &prec_b}) {
      double diff = 0.0, on_a = 0.0, on_b = 0.0;
      for (Eigen::Index k = 0; k < p; ++k) {
        // |x| < threshold is false for not-a-number, which therefore counts as a link.
        if (std::abs((*prec)(i, k)) < threshold) continue;
        diff += sample_cov_a(k, i) - sample_cov_b(k, i);
        on_a += sample_cov_a(k, i);
        on_b += sample_cov_b(k, i);
      }
      const double d = std::abs(diff) / std::abs((1.0 + on_a) * (1.0 + on_b));
      best = first ? d : nan_max(best, d);
      first = false;
    }
    out[static_cast<std::size_t>(i)] = best;
  }
  return out;
}

WindowCovariances sliding_window_covariances(std::span<const double> X, std::size_t n,
                                             std::size_t p, std::size_t length) {
  if (X.size() != n * p) throw std::invalid_argument("sliding_window_covariances: X is not n x p");
  if (length < 1 || length > n)
    throw std::invalid_argument("sliding_window_covariances: the window must hold 1 to n rows");
  const std::size_t windows = n - length + 1;
  WindowCovariances out;
  out.values.assign(windows * p * p, 0.0);
  out.rows.assign(windows, 0);
  // Rows without NaN, found once.
  std::vector<char> complete(n, 1);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t j = 0; j < p; ++j) {
      if (std::isnan(X[r * p + j])) {
        complete[r] = 0;
        break;
      }
    }
  }
  std::vector<double> mean(p);
  std::vector<double> centred;
  centred.reserve(length * p);
  for (std::size_t w = 0; w < windows; ++w) {
    centred.clear();
    std::fill(mean.begin(), mean.end(), 0.0);
    std::size_t m = 0;
    for (std::size_t r = w; r < w + length; ++r) {
      if (!complete[r]) continue;
      for (std::size_t j = 0; j < p; ++j) mean[j] += X[r * p + j];
      centred.insert(centred.end(), X.begin() + static_cast<std::ptrdiff_t>(r * p),
                     X.begin() + static_cast<std::ptrdiff_t>((r + 1) * p));
      ++m;
    }
    out.rows[w] = static_cast<std::int64_t>(m);
    double* cov = out.values.data() + w * p * p;
    if (m == 0) {
      std::fill(cov, cov + p * p, std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    for (std::size_t j = 0; j < p; ++j) mean[j] /= static_cast<double>(m);
    for (std::size_t k = 0; k < m; ++k) {
      for (std::size_t j = 0; j < p; ++j) centred[k * p + j] -= mean[j];
    }
    const double divisor = static_cast<double>(m) - 1.0;
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = a; b < p; ++b) {
        double s = 0.0;
        for (std::size_t k = 0; k < m; ++k) s += centred[k * p + a] * centred[k * p + b];
        cov[a * p + b] = cov[b * p + a] = s / divisor;
      }
    }
  }
  return out;
}

}  // namespace quilta::anomaly
