/*
 * Checks the autocorrelation and the seasonality terms built on it against a plain double loop.
 * Noisy sine series come from fixed seeds, so each run sees the same numbers, and direct_acf
 * supplies the expected values for both functions. The remaining cases pin what happens past the
 * last lag, on constant or single-value series, and on refused arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/stats/seasonality.hpp"

namespace {

// The autocorrelation summed directly over the lag's pairs, as the definition reads.
double direct_acf(const std::vector<double>& x, std::int64_t k) {
  double m = 0.0;
  for (double v : x) m += v;
  m /= static_cast<double>(x.size());
  double s1 = 0.0, s2 = 0.0;
  // Starting at k keeps the unsigned index i - k from wrapping. With k at or past the size the
  // loop does not run and the sum stays 0.
  for (std::size_t i = static_cast<std::size_t>(k); i < x.size(); ++i) s1 += (x[i] - m) * (x[i - k] - m);
  for (double v : x) s2 += (v - m) * (v - m);
  return s1 / s2;
}

std::vector<double> noisy_cycle(std::size_t n, double period, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(2 * M_PI * static_cast<double>(i) / period) + noise(gen);
  return x;
}

}  // namespace

TEST(AutocorrelationAt, MatchesTheDirectSumAtEveryLag) {
  const auto x = noisy_cycle(97, 12.0, 3);  // a prime length: the FFT's Bluestein road
  // Lag 96 is the last with a pair, x[96] with x[0]; from 97 on the result must be exactly 0.
  for (std::int64_t k : {0, 1, 2, 11, 12, 50, 96})
    EXPECT_NEAR(quilta::stats::autocorrelation_at(x, k), direct_acf(x, k), 1e-12) << k;
  EXPECT_EQ(quilta::stats::autocorrelation_at(x, 97), 0.0);
  EXPECT_EQ(quilta::stats::autocorrelation_at(x, 1000), 0.0);
}

TEST(AutocorrelationAt, ConstantSeriesAndBadArguments) {
  const std::vector<double> c(6, 2.5);
  EXPECT_TRUE(std::isnan(quilta::stats::autocorrelation_at(c, 1)));
  // The zero variance wins over the rule that lags past the end give 0.
  EXPECT_TRUE(std::isnan(quilta::stats::autocorrelation_at(c, 10)));
  EXPECT_THROW(quilta::stats::autocorrelation_at(c, -1), std::out_of_range);
  EXPECT_THROW(quilta::stats::autocorrelation_at(std::vector<double>{}, 0), std::invalid_argument);
}

TEST(SeasonalityTerms, SumsSquaresInLagOrder) {
  const auto x = noisy_cycle(60, 7.0, 5);
  for (std::int64_t p : {1, 2, 3, 7, 59, 60, 80}) {
    const auto t = quilta::stats::seasonality_terms(x, p);
    double sum = direct_acf(x, 1) * direct_acf(x, 1);
    // The lag-1 square is in the sum even for p = 1, and p = 80 stops at lag 59, the last one 60
    // values have.
    for (std::int64_t i = 2; i < p && i < 60; ++i) sum += direct_acf(x, i) * direct_acf(x, i);
    EXPECT_NEAR(t.sum, sum, 1e-12) << p;
    EXPECT_NEAR(t.at_period, p < 60 ? direct_acf(x, p) : 0.0, 1e-12) << p;
  }
  // A strongly alternating series: the lag-1 term enters squared, so the sum stays positive.
  std::vector<double> alt(40);
  // The mean is 0, so the lag-1 value is -39/40 = -0.975 and its square about 0.951, above the
  // bound of 0.9.
  for (std::size_t i = 0; i < alt.size(); ++i) alt[i] = i % 2 ? 1.0 : -1.0;
  EXPECT_GT(quilta::stats::seasonality_terms(alt, 2).sum, 0.9);
  const auto one = quilta::stats::seasonality_terms(std::vector<double>{4.0}, 3);
  EXPECT_TRUE(std::isnan(one.sum));
  EXPECT_TRUE(std::isnan(one.at_period));
}
