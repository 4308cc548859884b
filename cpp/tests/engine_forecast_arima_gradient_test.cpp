// The ARMA likelihood's gradient from the backward pass through the Kalman filter, which the
// ARIMA fit uses on values with missing ones: checked against central differences of the
// likelihood itself, on complete values and with missing ones, and the fit that uses it
// against a derivative-free maximisation of the same likelihood.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/optimize.hpp"

using namespace quilta::engine::forecast;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ARMA(phi, theta) around `mean` with unit innovations, a share `missing` of the values NaN.
std::vector<double> arma_series(std::size_t n, const std::vector<double>& phi, const std::vector<double>& theta,
                                double mean, double missing, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e;
  std::uniform_real_distribution<double> u;
  const std::size_t burn = 200;
  std::vector<double> x(n + burn, 0.0), eps(n + burn);
  for (std::size_t t = 0; t < x.size(); ++t) {
    eps[t] = e(g);
    double v = eps[t];
    for (std::size_t i = 0; i < phi.size(); ++i)
      if (t > i) v += phi[i] * x[t - 1 - i];
    for (std::size_t j = 0; j < theta.size(); ++j)
      if (t > j) v += theta[j] * eps[t - 1 - j];
    x[t] = v;
  }
  std::vector<double> y(x.begin() + burn, x.end());
  for (double& v : y) v = u(g) < missing ? kNaN : v + mean;
  return y;
}

double concentrated(const std::vector<double>& w, double mean, const std::vector<double>& phi,
                    const std::vector<double>& theta) {
  return arma_loglik(w, mean, phi, theta, -1.0);
}
}  // namespace

TEST(ForecastArimaGradient, BackwardPassMatchesCentralDifferences) {
  struct Case {
    std::vector<double> phi, theta;
    double missing;
  };
  // Orders up to the automatic search's largest state (r = 6) and one beyond it; complete
  // values, scattered missing ones, many missing ones, and MA roots near the 1.01 margin.
  const std::vector<Case> cases = {
      {{0.6}, {}, 0.0},
      {{0.6}, {}, 0.1},
      {{}, {0.5}, 0.05},
      {{0.5, -0.3}, {0.4}, 0.2},
      {{0.3, 0.2, -0.1}, {0.5, 0.2}, 0.1},
      {{0.9}, {-0.97}, 0.05},
      {{0.2, 0.1, 0.1, -0.1, 0.05}, {0.3, -0.2, 0.1, 0.05, 0.02}, 0.1},
      {{0.2, 0.1, 0.1, -0.1, 0.05, 0.02, 0.01}, {0.3}, 0.1},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    const auto w = arma_series(400, c.phi, c.theta, 3.0, c.missing, seed++);
    // The gradient is taken away from the optimum, where it is far from zero.
    const double mean = 2.5;
    std::vector<double> phi = c.phi, theta = c.theta;
    for (double& v : phi) v *= 0.8;
    for (double& v : theta) v *= 0.8;
    double d_mean;
    std::vector<double> d_phi, d_theta;
    const double ll = arma_loglik_gradient(w, mean, phi, theta, d_mean, d_phi, d_theta);
    ASSERT_TRUE(std::isfinite(ll));
    EXPECT_NEAR(ll, concentrated(w, mean, phi, theta), 1e-8 * std::abs(ll)) << "missing " << c.missing;
    const double h = 1e-6;
    auto check = [&](double got, double plus, double minus, const char* what, std::size_t i) {
      const double want = (plus - minus) / (2.0 * h);
      EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::abs(want)))
          << what << "[" << i << "], p " << phi.size() << " q " << theta.size() << " missing " << c.missing;
    };
    check(d_mean, concentrated(w, mean + h, phi, theta), concentrated(w, mean - h, phi, theta), "mean", 0);
    for (std::size_t i = 0; i < phi.size(); ++i) {
      auto pp = phi, pm = phi;
      pp[i] += h;
      pm[i] -= h;
      check(d_phi[i], concentrated(w, mean, pp, theta), concentrated(w, mean, pm, theta), "phi", i);
    }
    for (std::size_t j = 0; j < theta.size(); ++j) {
      auto tp = theta, tm = theta;
      tp[j] += h;
      tm[j] -= h;
      check(d_theta[j], concentrated(w, mean, phi, tp), concentrated(w, mean, phi, tm), "theta", j);
    }
  }
}

TEST(ForecastArimaGradient, ANonStationaryArPartHasNoLikelihood) {
  const auto w = arma_series(100, {0.5}, {}, 0.0, 0.1, 7);
  double d_mean = 1.0;
  std::vector<double> d_phi, d_theta;
  EXPECT_EQ(arma_loglik_gradient(w, 0.0, {1.2}, {}, d_mean, d_phi, d_theta), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(d_mean, 0.0);
  ASSERT_EQ(d_phi.size(), 1u);
  EXPECT_EQ(d_phi[0], 0.0);
}

TEST(ForecastArimaGradient, FitWithMissingValuesReachesTheLikelihoodMaximum) {
  // The fit on values with missing ones (gradient from the backward pass) ends where a
  // derivative-free search of the same likelihood, started from the fit's own optimum and
  // from the truth, finds nothing better.
  struct Case {
    std::vector<double> phi, theta;
    double missing;
  };
  const std::vector<Case> cases = {{{0.7}, {}, 0.05}, {{0.5, 0.2}, {0.4}, 0.1}, {{0.4}, {-0.6, 0.3}, 0.2}};
  unsigned seed = 11;
  for (const auto& c : cases) {
    const auto w = arma_series(600, c.phi, c.theta, 1.0, c.missing, seed++);
    const int p = static_cast<int>(c.phi.size()), q = static_cast<int>(c.theta.size());
    ArimaFit fit;
    ASSERT_TRUE(fit_arma(w, p, q, true, fit, 1.0));
    const Objective neg = [&](const std::vector<double>& x) {
      std::vector<double> phi(x.begin() + 1, x.begin() + 1 + p), theta(x.begin() + 1 + p, x.end());
      const double ll = concentrated(w, x[0], phi, theta);
      return std::isfinite(ll) ? -ll : std::numeric_limits<double>::infinity();
    };
    std::vector<double> at_fit{fit.mean}, at_truth{1.0};
    at_fit.insert(at_fit.end(), fit.phi.begin(), fit.phi.end());
    at_fit.insert(at_fit.end(), fit.theta.begin(), fit.theta.end());
    at_truth.insert(at_truth.end(), c.phi.begin(), c.phi.end());
    at_truth.insert(at_truth.end(), c.theta.begin(), c.theta.end());
    const double best = std::min(nelder_mead(neg, at_fit, 0.05, 1e-12, 4000).value,
                                 nelder_mead(neg, at_truth, 0.05, 1e-12, 4000).value);
    EXPECT_GE(fit.loglik, -best - 1e-3) << "p " << p << " q " << q << " missing " << c.missing;
  }
}
