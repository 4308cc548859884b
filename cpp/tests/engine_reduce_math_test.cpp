/*
 * Compares the transforms, statistics and hypothesis tests of the reduce namespace with direct
 * sums, hand-worked values and known identities. The FFT tests recompute each checked entry from
 * its definition, while the statistics use four-element inputs. Random inputs come from one seeded
 * helper, so a run is repeatable. Empty input, NaN and bad arguments have tests of their own,
 * since the three are answered differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/engine/reduce/fft.hpp"
#include "quilta/engine/reduce/math.hpp"
#include "quilta/engine/reduce/pair.hpp"
#include "quilta/engine/reduce/hypothesis_tests.hpp"

namespace r = quilta::engine::reduce;

namespace {

// The generator's sequence is fixed by the standard, but the output of std::normal_distribution is
// not. Tests built on this should not depend on exact draws, which may differ between standard
// libraries.
std::vector<double> normals(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> d;
  std::vector<double> x(n);
  for (auto& v : x) v = d(g);
  return x;
}

}  // namespace

TEST(EngineReduceFft, MatchesTheDirectTransformAtPowerOfTwoAndPrimeLengths) {
  for (std::size_t n : {1u, 2u, 8u, 13u, 97u, 100u}) {
    const std::vector<double> x = normals(n, static_cast<unsigned>(n));
    std::vector<r::cplx> a(x.begin(), x.end());
    r::dft(a);
    for (std::size_t k = 0; k < n; ++k) {
      r::cplx s = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        // Reducing j * k modulo n drops whole turns before the conversion to double and keeps the
        // angle accurate: for n = 100 and j = k = 99, 9801 becomes 1.
        const double ang = -2.0 * std::numbers::pi * static_cast<double>(j * k % n) / static_cast<double>(n);
        s += x[j] * r::cplx(std::cos(ang), std::sin(ang));
      }
      EXPECT_NEAR(a[k].real(), s.real(), 1e-9) << n << " " << k;
      EXPECT_NEAR(a[k].imag(), s.imag(), 1e-9) << n << " " << k;
    }
  }
}

TEST(EngineReduceFft, LargeCorrelationAgreesWithTheDirectSum) {
  const std::vector<double> a = normals(300, 1), b = normals(211, 2);  // above the direct-sum size
  const std::vector<double> c = r::fft_correlate_full(a, b);
  ASSERT_EQ(c.size(), a.size() + b.size() - 1);
  for (std::size_t k : {0u, 100u, 210u, 400u, 509u}) {
    double s = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      // Entry k is the lag k - (b.size() - 1), so k = 210 is the unshifted sum. Signed arithmetic
      // is needed because k = 0, i = 0 gives -210, which the range check then skips.
      const auto ai = static_cast<std::int64_t>(i + k) - static_cast<std::int64_t>(b.size() - 1);
      if (ai >= 0 && ai < static_cast<std::int64_t>(a.size())) s += a[static_cast<std::size_t>(ai)] * b[i];
    }
    EXPECT_NEAR(c[k], s, 1e-10) << k;
  }
}

TEST(EngineReduceMath, SmallExamples) {
  const std::vector<double> x{1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(r::sum(x), 10.0);
  EXPECT_DOUBLE_EQ(r::mean(x), 2.5);
  // Population form: the squared deviations sum to 5 and are divided by 4, not 3.
  EXPECT_DOUBLE_EQ(r::standard_deviation(x), std::sqrt(1.25));
  EXPECT_DOUBLE_EQ(r::percentile(x, 50), 2.5);
  // Interpolates over the n - 1 gaps: a third of 3 is index 1, which holds 2.
  EXPECT_DOUBLE_EQ(r::percentile(x, 100.0 / 3.0), 2.0);
  EXPECT_DOUBLE_EQ(r::median(x), 2.5);
  EXPECT_DOUBLE_EQ(r::skewness(x), 0.0);
  // Excess kurtosis: 2.5625 / 1.25^2 = 1.64, less 3.
  EXPECT_NEAR(r::kurtosis(x), -1.36, 1e-12);
  EXPECT_DOUBLE_EQ(r::abs_sum_of_changes(x), 3.0);
  EXPECT_DOUBLE_EQ(r::abs_energy(x), 30.0);
  const std::vector<std::int64_t> t{0, 1, 3, 6};
  // Trapezoids over the uneven ticks: 1.5 * 1, 2.5 * 2 and 3.5 * 3.
  EXPECT_DOUBLE_EQ(r::integral(t, x), 1.5 + 5.0 + 10.5);
  EXPECT_EQ(r::histogram(x, 1, 4, 3, false), (std::vector<double>{1, 1, 2}));  // last bin closed
  // Upper edges are inclusive here: 1 and 2 are at or below 2, giving 2/4. With the histogram's
  // half-open bins the 2 would fall in the upper half.
  EXPECT_EQ(r::cdf(x, 0, 4, 2), (std::vector<double>{0.5, 1.0}));
}

TEST(EngineReduceMath, EmptyAndNanFollowTheConventions) {
  const std::vector<double> empty;
  // An empty sum is 0, whereas mean, min and integral have no value to give and return NaN.
  EXPECT_EQ(r::sum(empty), 0.0);
  EXPECT_TRUE(std::isnan(r::mean(empty)));
  EXPECT_TRUE(std::isnan(r::min(empty)));
  EXPECT_TRUE(std::isnan(r::integral({}, empty)));
  const std::vector<double> x{1, std::numeric_limits<double>::quiet_NaN(), 3};
  EXPECT_TRUE(std::isnan(r::sum(x)));
  // A bare comparison with NaN is false, so a plain maximum loop could skip it; the result must be
  // NaN all the same.
  EXPECT_TRUE(std::isnan(r::max(x)));
  EXPECT_TRUE(std::isnan(r::percentile(x, 10)));
}

TEST(EngineReduceMath, BadArgumentsAreRefused) {
  const std::vector<double> x{1, 2, 3};
  EXPECT_THROW(r::percentile(x, 101), std::invalid_argument);
  EXPECT_THROW(r::histogram(x, 2, 1, 3, false), std::invalid_argument);
  EXPECT_THROW(r::c3(x, -1), std::invalid_argument);
  EXPECT_THROW(r::integral(std::vector<std::int64_t>{1, 2}, x), std::invalid_argument);
  EXPECT_THROW(r::correlation(x, std::vector<double>{1, 2}), std::invalid_argument);
}

TEST(EngineReduceMath, RegressionOnEpochTicksKeepsItsDigits) {
  // An exact line on nanosecond epoch ticks: centring the ticks keeps slope and intercept.
  std::vector<std::int64_t> t;
  std::vector<double> x;
  for (int i = 0; i < 50; ++i) {
    // Near 1.7e18 neighbouring doubles are 256 apart, so converting raw ticks would already lose
    // low digits.
    t.push_back(1'700'000'000'000'000'000LL + 1'000'000'000LL * i);
    x.push_back(3.0 + 2.0 * i);
  }
  const r::Regression g = r::regression(t, x, true);
  // The value rises by 2 for each 1e9 ticks, hence 2e-9; the tolerance is about 5e-12 of that.
  EXPECT_NEAR(g.slope, 2e-9, 1e-20);
  EXPECT_NEAR(g.r_value, 1.0, 1e-12);
}

TEST(EngineReduceMath, DistanceCorrelationOfAnAffineCopyIsOne) {
  const std::vector<double> x = normals(100, 3);
  std::vector<double> y(x);
  // The negative factor is deliberate: distance correlation ignores direction, where Pearson's
  // would be -1.
  for (auto& v : y) v = 4.0 - 2.0 * v;
  EXPECT_NEAR(r::distance_correlation(x, y), 1.0, 1e-12);
  // Distance covariance scales with the square root of the scale factor.
  EXPECT_NEAR(r::distance_covariance(x, y), std::sqrt(2.0) * r::distance_variance(x), 1e-12);
}

TEST(EngineReduceTests, MacKinnonPValueBounds) {
  EXPECT_EQ(r::mackinnon_p(3.0), 1.0);
  EXPECT_EQ(r::mackinnon_p(-20.0), 0.0);
  // The 5 % asymptotic critical value lies near p = 0.05.
  EXPECT_NEAR(r::mackinnon_p(-2.86154), 0.05, 0.002);
  // Both results fit the cube root of n - 1: 27 gives 3 and 1000 gives 10. A floating-point cube
  // root of 1000 can land just below 10, where truncation would yield 9.
  EXPECT_EQ(r::adf_default_lag(28), 3);
  EXPECT_EQ(r::adf_default_lag(1001), 10);
}

TEST(EngineReduceTests, AdfSeparatesNoiseFromAWalk) {
  const std::vector<double> noise = normals(500, 10);
  std::vector<double> walk(noise);
  // Running sum in place: walk[i - 1] is already accumulated when it is added, which turns the
  // same noise into a random walk.
  for (std::size_t i = 1; i < walk.size(); ++i) walk[i] += walk[i - 1];
  EXPECT_TRUE(r::adf(noise, 2, -3.45).stationary);
  EXPECT_FALSE(r::adf(walk, 2, -3.45).stationary) << r::adf(walk, 2, -3.45).statistic;
  EXPECT_LT(r::adf(noise, 2, -3.45).p_value, 0.01);
}

TEST(EngineReduceTests, LjungBoxRefusesLagsBeyondTheWindow) {
  const std::vector<double> x = normals(10, 1);
  EXPECT_THROW(r::ljung_box(x, 5, 2), std::invalid_argument);
  // Windows of 4 values every 3 cover 0-3, 3-6 and 6-9; a start at 9 would run past the ten
  // values.
  EXPECT_EQ(r::ljung_box_windows(x, 4, 3, 1, 1).starts, (std::vector<std::size_t>{0, 3, 6}));
}
