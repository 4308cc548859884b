#include "quilta/engine/reduce/hypothesis_tests.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>

namespace quilta::engine::reduce {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool any_nan(std::span<const double> x) {
  return std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
}

struct Ols {
  Eigen::VectorXd beta;
  double ssr;
  Eigen::MatrixXd xtx_inv;
};

// Ordinary least squares through a column-pivoted QR; the inverse of X'X comes from R so the
// standard errors keep the accuracy of the factorisation.
Ols ols(const Eigen::MatrixXd& X, const Eigen::VectorXd& y) {
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(X);
  Ols r;
  r.beta = qr.solve(y);
  r.ssr = (y - X * r.beta).squaredNorm();
  const Eigen::Index p = X.cols();
  const Eigen::MatrixXd R = qr.matrixR().topLeftCorner(p, p).triangularView<Eigen::Upper>();
  const Eigen::MatrixXd Rinv =
      R.triangularView<Eigen::Upper>().solve(Eigen::MatrixXd::Identity(p, p));
  const Eigen::MatrixXd inv_perm = Rinv * Rinv.transpose();
  // Undo the column permutation: (X P)'(X P) = P' X'X P.
  r.xtx_inv = qr.colsPermutation() * inv_perm * qr.colsPermutation().transpose();
  return r;
}

// Autocovariances of x about its mean at lags 0 .. max_lag, divided by n (adjusted = False).
std::vector<double> autocov(std::span<const double> x, std::size_t max_lag) {
  const std::size_t n = x.size();
  double m = 0.0;
  for (double v : x) m += v;
  m /= static_cast<double>(n);
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = x[i] - m;
  std::vector<double> c(max_lag + 1, 0.0);
  for (std::size_t k = 0; k <= max_lag; ++k) {
    double s = 0.0;
    for (std::size_t t = 0; t + k < n; ++t) s += d[t] * d[t + k];
    c[k] = s / static_cast<double>(n);
  }
  return c;
}

// The ADF regression of the differences d[t] on the level x[t], the lagged differences
// d[t - 1] .. d[t - lag] and a constant (t = lag .. n - 2), solved from its normal equations so
// that no n x (lag + 2) matrix is built: one pass accumulates X'X and X'y, a second the residual
// sum of squares. The level and the differences are shifted by their means first (the constant
// absorbs any shift, so the level coefficient is unchanged) and X'X is scaled to a unit diagonal
// before it is factorised, which keeps the system well conditioned. The blocks of X'X between
// lagged differences are sums over windows of one series shifted together, so each follows from
// its neighbour on the diagonal by adding one product and removing another.
struct AdfNormal {
  double beta0;  // the level coefficient
  double inv00;  // (X'X)^-1 at the level
  double ssr;
};

// A running sum in blocks: short partial sums keep rounding low over millions of terms.
struct BlockSum {
  double total = 0.0, part = 0.0;
  int count = 0;
  void add(double v) {
    part += v;
    if (++count == 4096) {
      total += part;
      part = 0.0;
      count = 0;
    }
  }
  double value() const { return total + part; }
};

AdfNormal adf_normal_equations(std::span<const double> x, std::int64_t lag) {
  const auto n = static_cast<std::int64_t>(x.size());
  const std::int64_t p = lag + 2, first = lag, last = n - 2;  // rows t = first .. last
  double xm = 0.0;
  for (double v : x) xm += v;
  xm /= static_cast<double>(n);
  std::vector<double> e(static_cast<std::size_t>(n - 1));  // shifted differences
  double dm = 0.0;
  for (std::int64_t t = 0; t + 1 < n; ++t) dm += x[t + 1] - x[t];
  dm /= static_cast<double>(n - 1);
  for (std::int64_t t = 0; t + 1 < n; ++t) e[t] = (x[t + 1] - x[t]) - dm;

  // Column 0 the level, 1 .. lag the lagged differences, p - 1 the constant.
  std::vector<BlockSum> level_row(static_cast<std::size_t>(p)), lag_row(static_cast<std::size_t>(p)),
      xty(static_cast<std::size_t>(p));
  for (std::int64_t t = first; t <= last; ++t) {
    const double lv = x[t] - xm, yv = e[t];
    level_row[0].add(lv * lv);
    xty[0].add(lv * yv);
    const double d1 = lag > 0 ? e[t - 1] : 0.0;
    for (std::int64_t j = 1; j <= lag; ++j) {
      const double dj = e[t - j];
      level_row[j].add(lv * dj);
      lag_row[j].add(d1 * dj);
      xty[j].add(dj * yv);
    }
    level_row[p - 1].add(lv);
    if (lag > 0) lag_row[p - 1].add(d1);
    xty[p - 1].add(yv);
  }
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(p, p);
  Eigen::VectorXd b(p);
  for (std::int64_t j = 0; j < p; ++j) {
    A(0, j) = A(j, 0) = level_row[j].value();
    b(j) = xty[j].value();
  }
  for (std::int64_t k = 1; k <= lag; ++k) A(1, k) = A(k, 1) = lag_row[k].value();
  // Sum of each lagged difference column: the same window moved back one step per lag.
  double csum = lag > 0 ? lag_row[p - 1].value() : 0.0;
  for (std::int64_t j = 1; j <= lag; ++j) {
    if (j > 1) csum += e[first - j] - e[last - j + 1];
    A(j, p - 1) = A(p - 1, j) = csum;
  }
  for (std::int64_t j = 1; j < lag; ++j) {
    for (std::int64_t k = j; k < lag; ++k) {
      const double v = A(j, k) + e[first - 1 - j] * e[first - 1 - k] - e[last - j] * e[last - k];
      A(j + 1, k + 1) = A(k + 1, j + 1) = v;
    }
  }
  A(p - 1, p - 1) = static_cast<double>(last - first + 1);

  Eigen::VectorXd scale(p);
  for (std::int64_t j = 0; j < p; ++j) scale(j) = A(j, j) > 0.0 ? 1.0 / std::sqrt(A(j, j)) : 1.0;
  const Eigen::MatrixXd As = scale.asDiagonal() * A * scale.asDiagonal();
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(As);
  const Eigen::VectorXd beta = scale.asDiagonal() * qr.solve(scale.asDiagonal() * b);
  Eigen::VectorXd unit = Eigen::VectorXd::Zero(p);
  unit(0) = 1.0;
  const double inv00 = scale(0) * scale(0) * qr.solve(unit)(0);

  BlockSum ssr;
  for (std::int64_t t = first; t <= last; ++t) {
    double r = e[t] - beta(0) * (x[t] - xm) - beta(p - 1);
    for (std::int64_t j = 1; j <= lag; ++j) r -= beta(j) * e[t - j];
    ssr.add(r * r);
  }
  return {beta(0), inv00, ssr.value()};
}

// MacKinnon (2010) critical-value response surfaces, constant only, one series:
// rows 1 %, 5 %, 10 %; columns the coefficients of 1, 1/T, 1/T^2, 1/T^3.
constexpr double kCrit[3][4] = {
    {-3.43035, -6.5393, -16.786, -79.433},
    {-2.86154, -2.8903, -4.234, -40.04},
    {-2.56677, -1.5384, -2.809, 0.0},
};

}  // namespace

std::int64_t adf_default_lag(std::size_t n) {
  if (n < 2) return 0;
  auto l = static_cast<std::int64_t>(std::floor(std::cbrt(static_cast<double>(n - 1))));
  // cbrt of an exact cube may land one ulp low.
  while ((l + 1) * (l + 1) * (l + 1) <= static_cast<std::int64_t>(n - 1)) ++l;
  return l;
}

double mackinnon_p(double statistic) {
  // MacKinnon (1994), constant only, one series: bounds, switch point and the polynomial
  // coefficients (ascending powers) of the normal quantile below and above it.
  constexpr double kMax = 2.74, kMin = -18.83, kStar = -1.61;
  constexpr double kSmall[3] = {2.1659, 1.4412, 0.038269};
  constexpr double kLarge[4] = {1.7339, 0.93202, -0.12745, -0.010368};
  if (std::isnan(statistic)) return kNaN;
  if (statistic > kMax) return 1.0;
  if (statistic < kMin) return 0.0;
  double z = 0.0;
  if (statistic <= kStar) {
    z = kSmall[0] + statistic * (kSmall[1] + statistic * kSmall[2]);
  } else {
    z = kLarge[0] + statistic * (kLarge[1] + statistic * (kLarge[2] + statistic * kLarge[3]));
  }
  return boost::math::cdf(boost::math::normal(), z);
}

AdfResult adf(std::span<const double> x, std::int64_t lag, double threshold) {
  if (lag < 0) throw std::invalid_argument("adf: lag must not be negative, got " + std::to_string(lag));
  AdfResult r{kNaN, kNaN, lag, 0, kNaN, kNaN, kNaN, threshold, false};
  const auto n = static_cast<std::int64_t>(x.size());
  // The regression needs more observations than regressors; a series too short for the lag
  // (or one with NaN) gives NaN, which never counts as stationary.
  if (n < 4 || lag > n / 2 - 2 || any_nan(x)) return r;
  const std::int64_t nobs = n - 1 - lag;
  const std::int64_t p = lag + 2;
  const AdfNormal fit = adf_normal_equations(x, lag);
  const double df = static_cast<double>(nobs - p);
  const double se = std::sqrt(fit.ssr / df * fit.inv00);
  r.statistic = fit.beta0 / se;
  r.nobs = nobs;
  r.p_value = mackinnon_p(r.statistic);
  const double inv = 1.0 / static_cast<double>(nobs);
  double* crit[3] = {&r.critical_1, &r.critical_5, &r.critical_10};
  for (int k = 0; k < 3; ++k) {
    *crit[k] = kCrit[k][0] + inv * (kCrit[k][1] + inv * (kCrit[k][2] + inv * kCrit[k][3]));
  }
  r.stationary = r.statistic < threshold;
  return r;
}

GrangerResult granger(std::span<const double> effect, std::span<const double> cause, std::int64_t lag) {
  if (effect.size() != cause.size()) {
    throw std::invalid_argument("granger: the two series differ in length (" + std::to_string(effect.size()) +
                                " and " + std::to_string(cause.size()) + ")");
  }
  if (lag < 1) throw std::invalid_argument("granger: lag must be at least 1, got " + std::to_string(lag));
  GrangerResult r{kNaN, kNaN, static_cast<double>(lag), kNaN};
  const auto n = static_cast<std::int64_t>(effect.size());
  if (n <= 3 * lag + 1 || any_nan(effect) || any_nan(cause)) return r;
  const std::int64_t nobs = n - lag;
  Eigen::MatrixXd own(nobs, lag + 1), joint(nobs, 2 * lag + 1);
  Eigen::VectorXd y(nobs);
  for (std::int64_t row = 0; row < nobs; ++row) {
    const std::int64_t t = row + lag;
    y(row) = effect[t];
    for (std::int64_t j = 1; j <= lag; ++j) {
      own(row, j - 1) = effect[t - j];
      joint(row, j - 1) = effect[t - j];
      joint(row, lag + j - 1) = cause[t - j];
    }
    own(row, lag) = 1.0;
    joint(row, 2 * lag) = 1.0;
  }
  const double ssr_own = ols(own, y).ssr;
  const double ssr_joint = ols(joint, y).ssr;
  const double df_den = static_cast<double>(nobs - (2 * lag + 1));
  r.df_den = df_den;
  r.f_statistic = (ssr_own - ssr_joint) / ssr_joint / static_cast<double>(lag) * df_den;
  if (std::isfinite(r.f_statistic) && r.f_statistic >= 0.0) {
    boost::math::fisher_f dist(static_cast<double>(lag), df_den);
    r.p_value = boost::math::cdf(boost::math::complement(dist, r.f_statistic));
  } else if (std::isfinite(r.f_statistic)) {
    r.p_value = 1.0;
  }
  return r;
}

LjungBox ljung_box(std::span<const double> x, std::int64_t num_lags, std::int64_t period) {
  if (num_lags < 1) throw std::invalid_argument("ljung_box: num_lags must be at least 1");
  if (period < 1) throw std::invalid_argument("ljung_box: period must be at least 1");
  const auto n = static_cast<std::int64_t>(x.size());
  if (num_lags * period >= n) {
    throw std::invalid_argument("ljung_box: the largest lag (" + std::to_string(num_lags * period) +
                                ") must be below the window length (" + std::to_string(n) + ")");
  }
  if (any_nan(x)) return {kNaN, kNaN};
  const std::vector<double> c = autocov(x, static_cast<std::size_t>(num_lags * period));
  const double dn = static_cast<double>(n);
  double q = 0.0;
  for (std::int64_t k = 1; k <= num_lags; ++k) {
    const std::int64_t l = k * period;
    const double rk = c[static_cast<std::size_t>(l)] / c[0];
    q += rk * rk / (dn - static_cast<double>(l));
  }
  q *= dn * (dn + 2.0);
  LjungBox r{q, kNaN};
  if (std::isfinite(q)) {
    boost::math::chi_squared dist(static_cast<double>(num_lags));
    r.p_value = boost::math::cdf(boost::math::complement(dist, q));
  }
  return r;
}

WindowedLjungBox ljung_box_windows(std::span<const double> x, std::int64_t window, std::int64_t step,
                                   std::int64_t num_lags, std::int64_t period) {
  if (window < 2) throw std::invalid_argument("ljung_box: window must be at least 2");
  if (step < 1) throw std::invalid_argument("ljung_box: step must be at least 1");
  if (num_lags < 1 || period < 1 || num_lags * period >= window) {
    throw std::invalid_argument("ljung_box: num_lags and period must be at least 1 with num_lags * period below window");
  }
  WindowedLjungBox out;
  const auto w = static_cast<std::size_t>(window);
  for (std::size_t s = 0; s + w <= x.size(); s += static_cast<std::size_t>(step)) {
    const LjungBox lb = ljung_box(x.subspan(s, w), num_lags, period);
    out.starts.push_back(s);
    out.statistic.push_back(lb.statistic);
    out.p_value.push_back(lb.p_value);
  }
  return out;
}

}  // namespace quilta::engine::reduce
