// The shared generator and the order statistics every domain reads through quilta::stats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "quilta/engine/reduce/random.hpp"
#include "quilta/stats/quantiles.hpp"
#include "quilta/stats/random.hpp"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// Seeded engine noise is stored in users' results: the generator behind the engine's
// (seed, counter) seeding must keep drawing the same numbers.
TEST(SharedGenerator, EngineSeedingDrawsTheNumbersItAlwaysDrew) {
  quilta::engine::reduce::Xoshiro256 g(42, 7);
  EXPECT_EQ(g.next(), 0x24bfb39aeb008c15ULL);
  EXPECT_EQ(g.next(), 0xd858489e7fc02496ULL);
  EXPECT_EQ(g.next(), 0x3deebe24036964f3ULL);
  EXPECT_DOUBLE_EQ(g.uniform(), 0.32488162248278846);
  EXPECT_DOUBLE_EQ(g.normal(), 0.94029895824268073);
  EXPECT_DOUBLE_EQ(g.normal(), 1.7786345643878718);
}

TEST(SharedGenerator, SameStartSameStreamAndDistinctStarts) {
  quilta::stats::Xoshiro256 a(5), b(5), c(6);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t v = a.next();
    EXPECT_EQ(v, b.next());
    EXPECT_NE(v, c.next());
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(SharedGenerator, BoundedDrawsCoverTheRangeEvenly) {
  quilta::stats::Xoshiro256 g(11);
  for (std::uint64_t n : {1ULL, 2ULL, 7ULL, 1000ULL}) {
    std::vector<int> counts(static_cast<std::size_t>(std::min<std::uint64_t>(n, 7)), 0);
    const int draws = 70000;
    for (int i = 0; i < draws; ++i) {
      const std::uint64_t v = g.below(n);
      ASSERT_LT(v, n);
      if (v < counts.size()) ++counts[static_cast<std::size_t>(v)];
    }
    // Each of the first values turns up about draws / n times, within five binomial standard
    // deviations (a fixed seed: the counts never change).
    const double expected = draws / static_cast<double>(n);
    for (int c : counts) EXPECT_NEAR(c, expected, 5.0 * std::sqrt(expected) + 1.0);
  }
}

TEST(SharedGenerator, UniformStaysInsideTheOpenInterval) {
  quilta::stats::Xoshiro256 g(3);
  double lo = 1.0, hi = 0.0, sum = 0.0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    const double u = g.uniform();
    lo = std::min(lo, u);
    hi = std::max(hi, u);
    sum += u;
  }
  EXPECT_GT(lo, 0.0);
  EXPECT_LT(hi, 1.0);
  EXPECT_NEAR(sum / n, 0.5, 0.005);
}

// numpy.percentile(x, 100 * level) of the values below, written out by hand.
struct QuantileCase {
  std::vector<double> sorted;
  double level;
  double numpy;
};

class QuantileThroughAccessor : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(QuantileThroughAccessor, EqualsTheSpanVersionAndNumpy) {
  const auto& c = GetParam();
  const double span_value = quilta::stats::linear_quantile(c.sorted, c.level);
  const double accessor_value = quilta::stats::linear_quantile_of(
      c.sorted.size(), c.level, [&](std::size_t i) { return c.sorted[i]; });
  if (std::isnan(c.numpy)) {
    EXPECT_TRUE(std::isnan(span_value));
    EXPECT_TRUE(std::isnan(accessor_value));
  } else {
    EXPECT_EQ(span_value, c.numpy);
    EXPECT_EQ(accessor_value, c.numpy);
  }
}

INSTANTIATE_TEST_SUITE_P(
    NumpyCases, QuantileThroughAccessor,
    ::testing::Values(QuantileCase{{1, 2, 3, 4}, 0.25, 1.75}, QuantileCase{{1, 2, 3, 4}, 0.5, 2.5},
                      QuantileCase{{1, 2, 3, 4}, 1.0, 4.0}, QuantileCase{{1, 2, 3, 4}, 0.0, 1.0},
                      QuantileCase{{7}, 0.3, 7.0}, QuantileCase{{0, 10}, 0.75, 7.5},
                      // numpy measures the top fraction from index -1: inf - inf there is NaN.
                      QuantileCase{{1, kInf}, 1.0, std::numeric_limits<double>::quiet_NaN()},
                      QuantileCase{{}, 0.5, std::numeric_limits<double>::quiet_NaN()}));

TEST(MedianThroughAccessor, MiddleValuesFromPositiveZero) {
  const std::vector<std::vector<double>> cases{{3}, {1, 2}, {-0.0, -0.0}, {-0.0}, {1, 2, 9}, {-kInf, kInf}};
  for (const auto& sorted : cases) {
    const double via = quilta::stats::median_of(sorted.size(), [&](std::size_t i) { return sorted[i]; });
    const double direct = quilta::stats::median_of_sorted(sorted);
    if (std::isnan(direct)) {
      EXPECT_TRUE(std::isnan(via));
    } else {
      EXPECT_EQ(via, direct);
      EXPECT_EQ(std::signbit(via), std::signbit(direct));
    }
  }
  // numpy's median sums from +0.0: a middle value of -0.0 comes out as +0.0.
  const std::vector<double> negative_zero{-0.0};
  EXPECT_FALSE(std::signbit(quilta::stats::median_of_sorted(negative_zero)));
}
