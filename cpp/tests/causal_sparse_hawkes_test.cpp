/*
 * Fits sparse Hawkes models to simulated event streams and checks how the fit stops and reports. A
 * seeded simulator with a known impact matrix supplies event times and types, which go to
 * fit_sparse_hawkes with settings adjusted per test. One test compares default stopping with a
 * much tighter run, the other counts progress calls and ends a fit from inside the callback.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "quilta/causal/sparse_hawkes.hpp"

namespace {

using quilta::causal::fit_sparse_hawkes;
using quilta::causal::HawkesProgress;
using quilta::causal::HawkesSettings;

struct Stream {
  std::vector<double> times;
  std::vector<std::int64_t> types;
};

// Ogata thinning for lambda_d(t) = mu_d + sum_i A[d, k_i] beta e^{-beta (t - t_i)}, beta = 1.
Stream simulate(std::size_t n, unsigned seed) {
  const std::vector<double> mu{0.2, 0.15, 0.25, 0.1};
  // Row is the type being excited, column the type that excites. Each column sums to at most 0.8,
  // so an event triggers fewer than one further event on average and the stream does not explode.
  const std::vector<double> A{0.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.6, 0.4, 0.0, 0.3, 0.0, 0.0, 0.0, 0.5, 0.0};
  const std::size_t K = 4;
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> excite(K, 0.0);
  Stream s;
  double t = 0.0;
  while (s.times.size() < n) {
    // Intensities can only decay until the next event, so their present sum bounds them from above
    // until then; it has to be taken afresh after each candidate.
    double bound = 0.0;
    for (std::size_t d = 0; d < K; ++d) bound += mu[d] + excite[d];
    // 1 - u lies in (0, 1], which keeps the logarithm finite.
    const double w = -std::log(1.0 - u(gen)) / bound;
    t += w;
    double total = 0.0;
    std::vector<double> lam(K);
    for (std::size_t d = 0; d < K; ++d) {
      // The decay is applied before the accept test, so a rejected candidate still moves time and
      // excitation forward together.
      excite[d] *= std::exp(-w);
      lam[d] = mu[d] + excite[d];
      total += lam[d];
    }
    // One draw does both jobs: above total it rejects the candidate, otherwise the slice of lam it
    // falls into gives the type.
    double x = u(gen) * bound;
    if (x > total) continue;
    std::size_t d = 0;
    while (d + 1 < K && x > lam[d]) x -= lam[d++];
    s.times.push_back(t);
    s.types.push_back(static_cast<std::int64_t>(d));
    for (std::size_t e = 0; e < K; ++e) excite[e] += A[e * K + d];
  }
  return s;
}

HawkesSettings exponential(std::int64_t nh) {
  HawkesSettings s;
  s.nh = nh;
  s.power = false;
  return s;
}

TEST(CausalSparseHawkes, DefaultStoppingEndsNearTheTightOptimumAndNeverDescends) {
  const Stream st = simulate(6000, 21);
  const auto loose = fit_sparse_hawkes(st.times, st.types, 4, exponential(40));
  HawkesSettings tight_settings = exponential(40);
  tight_settings.err_threshold = 1e-10;
  tight_settings.itr_max = 2000;
  const auto tight = fit_sparse_hawkes(st.times, st.types, 4, tight_settings);
  ASSERT_TRUE(loose.converged);
  ASSERT_TRUE(tight.converged);
  EXPECT_LE(std::abs(loose.loglik.back() - tight.loglik.back()), 1.0);
  for (const auto* f : {&loose, &tight})
    for (std::size_t i = 1; i < f->objective.size(); ++i)
      EXPECT_GE(f->objective[i], f->objective[i - 1] - 1e-9 * std::abs(f->objective[i - 1]));
  // Impacts reported as zero include those the fit set to exactly zero.
  for (std::size_t j = 0; j < 16; ++j) {
    if (tight.A_epsilon[j] == 0.0) {
      EXPECT_EQ(tight.A[j], 0.0);
    }
  }
}

TEST(CausalSparseHawkes, ProgressIsCalledEveryKIterationsAndCanStopTheFit) {
  const Stream st = simulate(400, 5);
  HawkesSettings s = exponential(10);
  // A zero threshold keeps the fit from converging early, so all 7 iterations run and the reports
  // fall at 3 and 6.
  s.err_threshold = 0.0;
  s.itr_max = 7;
  s.report_every = 3;
  std::vector<std::int64_t> seen;
  s.progress = [&](const HawkesProgress& p) {
    seen.push_back(p.iteration);
    EXPECT_TRUE(std::isfinite(p.loglik));
    return true;
  };
  auto f = fit_sparse_hawkes(st.times, st.types, 4, s);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 6}));
  EXPECT_EQ(f.loglik.size(), 7u);
  EXPECT_FALSE(f.stopped);

  seen.clear();
  s.progress = [&](const HawkesProgress& p) {
    seen.push_back(p.iteration);
    // Returning false at iteration 3 ends the fit there, well before the limit of 7, and this must
    // count as stopped, not converged.
    return p.iteration < 3;
  };
  s.report_every = 1;
  f = fit_sparse_hawkes(st.times, st.types, 4, s);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(f.loglik.size(), 3u);
  EXPECT_TRUE(f.stopped);
  EXPECT_FALSE(f.converged);
}

}  // namespace
