/*
 * Tests the random generator and the series transforms built beside it. The generator is checked
 * for repeatable streams and for the moments of its normal draws. The transforms are checked on
 * short series with exact expected output, then on refused arguments, a seasonal decomposition and
 * peak marking.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "quilta/engine/reduce/random.hpp"
#include "quilta/engine/reduce/transform.hpp"

namespace r = quilta::engine::reduce;

TEST(EngineReduceRandom, ReproducibleAndDistinctPerCounter) {
  // a and b share both arguments, while c differs only in the second, which alone must change the
  // stream.
  r::Xoshiro256 a(42, 0), b(42, 0), c(42, 1);
  for (int i = 0; i < 10; ++i) {
    const std::uint64_t va = a.next();
    EXPECT_EQ(va, b.next());
    EXPECT_NE(va, c.next());
  }
}

TEST(EngineReduceRandom, NormalSamplerMoments) {
  r::Xoshiro256 g(7, 3);
  const int n = 200000;
  double s = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    const double z = g.normal();
    s += z;
    s2 += z * z;
  }
  // The standard error is about 0.0022 for the mean and 0.0032 for the second moment, so 0.01
  // leaves room; the fixed seed keeps the outcome repeatable.
  EXPECT_NEAR(s / n, 0.0, 0.01);
  EXPECT_NEAR(s2 / n, 1.0, 0.01);
}

TEST(EngineReduceTransform, SmallExamples) {
  const std::vector<double> x{2, 4, 6, 8};
  // The bounds are given reversed, so the minimum maps to 1 and the maximum to 0: 4 gives 1 - 2/6.
  const std::vector<double> scaled = r::min_max_scale(x, 1, 0);
  const std::vector<double> want{1, 2.0 / 3, 1.0 / 3, 0};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(scaled[i], want[i], 1e-15);
  EXPECT_EQ(r::difference(x), (std::vector<double>{2, 2, 2}));
  // Starts from the first value, then halves towards each new one: 0.5 * 6 + 0.5 * 3 = 4.5.
  EXPECT_EQ(r::ema(x, 0.5), (std::vector<double>{2, 3, 4.5, 6.25}));
  const r::Buckets b = r::paa(std::vector<double>{1, 2, 3, 4, 5}, 2);
  // Five values do not split evenly: the buckets are {1, 2} and {3, 4, 5}.
  EXPECT_EQ(b.starts, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(b.values, (std::vector<double>{1.5, 4}));
  // Three bins of width 2 over 2 to 8; the top value 8 joins the last bin instead of opening a
  // fourth.
  EXPECT_EQ(r::sax(x, 2, 8, 3), (std::vector<double>{0, 1, 2, 2}));
  const r::ZScore z = r::zscore(x);
  EXPECT_DOUBLE_EQ(z.mean, 5.0);
  EXPECT_DOUBLE_EQ(z.values[0], -3.0 / std::sqrt(5.0));
}

TEST(EngineReduceTransform, DecomposeRecoversAPureSeasonalPattern) {
  const std::vector<double> pattern{1, -2, 0.5, 0.5};
  std::vector<double> x;
  for (int k = 0; k < 5; ++k) {
    // The pattern sums to zero, so the level 10 belongs wholly to the trend.
    for (double p : pattern) x.push_back(10.0 + p);
  }
  const r::Decomposition d = r::decompose(x, 4, false);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(d.seasonal[i], pattern[i % 4], 1e-12);
  // A centred window for period 4 needs two neighbours on either side, so the first two trend
  // values are undefined.
  EXPECT_TRUE(std::isnan(d.trend[0]) && std::isnan(d.trend[1]) && !std::isnan(d.trend[2]));
  EXPECT_NEAR(d.trend[10], 10.0, 1e-12);
}

TEST(EngineReduceTransform, BadArgumentsAreRefused) {
  const std::vector<double> x{1, 2, 3};
  EXPECT_THROW(r::ema(x, -0.1), std::invalid_argument);
  EXPECT_THROW(r::paa(x, 4), std::invalid_argument);
  EXPECT_THROW(r::sax(x, 1, 0, 2), std::invalid_argument);
  EXPECT_THROW(r::decompose(x, 2, false), std::invalid_argument);
  EXPECT_THROW(r::moving_avg_peak_trough(x, 0, 1, 0, r::Peaks::Peak), std::invalid_argument);
  EXPECT_THROW(r::awgn(x, 0, -1, 42, 0), std::invalid_argument);
}

TEST(EngineReduceTransform, PeaksMarkAnOutlierAfterTheWarmUp) {
  std::vector<double> x(30, 0.0);
  // The alternation gives the window a nonzero spread to measure the outliers against.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i % 2) ? 0.1 : -0.1;
  x[20] = 5.0;
  x[25] = -5.0;
  const auto s = r::moving_avg_peak_trough(x, 5, 3.0, 0.0, r::Peaks::PeakAndTrough);
  EXPECT_EQ(s[20], 1.0);
  EXPECT_EQ(s[25], -1.0);
  EXPECT_EQ(r::moving_avg_peak_trough(x, 5, 3.0, 0.0, r::Peaks::Peak)[25], 0.0);
}
