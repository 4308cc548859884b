/*
 * Tests features of values paired with times, with the fast Lomb-Scargle periodogram at the
 * centre. Its parts are checked first: spreading a value over grid points, sizing the grid and
 * turning a peak into a false alarm probability. The whole is then compared with slow
 * trigonometric sums on seeded noisy curves. The remaining cases cover slopes, folded indices and
 * structure functions, using straight lines and constants whose answers are known. Argument order
 * differs between the two groups: the periodogram takes times first, the simpler features take
 * values first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/features/lomb_scargle.hpp"
#include "quilta/features/paired.hpp"

namespace qf = quilta::features;

namespace {

constexpr double kPi = std::numbers::pi;

// Unevenly sampled noisy sinusoid: times uniform on [0, span], unsorted.
struct Curve {
  // Observation times, in the order drawn; entry i belongs to m[i].
  std::vector<double> t;
  std::vector<double> m;
};

// A unit sine with phase 0.5 and noise of deviation 0.3. The seed fixes the engine, but the
// standard leaves the distributions' algorithms open, so another standard library may give other
// curves; checks on them need tolerances, not stored numbers.
Curve noisy_sinusoid(std::size_t n, unsigned seed, double freq, double span = 30.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> when(0.0, span);
  std::normal_distribution<double> noise(0.0, 0.3);
  Curve c;
  for (std::size_t i = 0; i < n; ++i) {
    // The time is drawn in a statement of its own, before the noise, which keeps the order of
    // draws from the shared engine fixed.
    const double t = when(rng);
    c.t.push_back(t);
    c.m.push_back(std::sin(2 * kPi * freq * t + 0.5) + noise(rng));
  }
  return c;
}

// Normalised Lomb-Scargle power from the direct trigonometric sums.
double direct_power(const Curve& c, double f) {
  const std::size_t n = c.t.size();
  double mean = 0.0;
  for (double v : c.m) mean += v;
  mean /= static_cast<double>(n);
  double var = 0.0;
  for (double v : c.m) var += (v - mean) * (v - mean);
  // Sample variance with n - 1, so at least two points are needed; constant magnitudes would make
  // it zero and the power undefined.
  var /= static_cast<double>(n - 1);
  const double w = 2 * kPi * f;
  double s2 = 0.0, c2 = 0.0;
  for (double t : c.t) {
    s2 += std::sin(2 * w * t);
    c2 += std::cos(2 * w * t);
  }
  // Shifting time by tau makes the sum of sin * cos vanish, so the cosine and sine parts can be
  // added separately below. The frequency must not be zero, since w is a divisor.
  const double tau = std::atan2(s2, c2) / (2 * w);
  double yc = 0.0, ys = 0.0, cc = 0.0, ss = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = w * (c.t[i] - tau);
    yc += (c.m[i] - mean) * std::cos(a);
    ys += (c.m[i] - mean) * std::sin(a);
    cc += std::cos(a) * std::cos(a);
    ss += std::sin(a) * std::sin(a);
  }
  return 0.5 * (yc * yc / cc + ys * ys / ss) / var;
}

}  // namespace

// One row of the table: a fractional grid position, the first grid index expected to receive a
// share, and the shares from there on.
struct SpreadCase {
  double position;
  std::int64_t first;
  std::vector<double> shares;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside SpreadCase;
// failures then show the position instead of raw bytes.
void PrintTo(const SpreadCase& c, std::ostream* os) { *os << "position " << c.position; }

class SpreadSharesTable : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(SpreadSharesTable, GivesTheLagrangeShares) {
  const SpreadCase& c = GetParam();
  // Spreads the value 1 over a grid of 128 with 4 points, so the shares are the bare Lagrange
  // weights.
  const qf::SpreadShares s = qf::spread_shares(1.0, 128, c.position, 4);
  ASSERT_EQ(s.first, c.first);
  ASSERT_EQ(static_cast<std::size_t>(s.count), c.shares.size());
  for (std::size_t i = 0; i < c.shares.size(); ++i) {
    EXPECT_NEAR(s.values[i], c.shares[i], 1e-15) << "share " << i;
  }
}

// At 2.5 the four points 1..4 surround the position evenly. Near the ends the window is pushed
// inwards, to 1..4 for 0.5 and 124..127 for 127.5, and the weights extrapolate, so some exceed 1.
// A whole position, 0 included, puts the full value on a single point.
INSTANTIATE_TEST_SUITE_P(
    Positions, SpreadSharesTable,
    ::testing::Values(SpreadCase{2.5, 1, {-1.0 / 16, 9.0 / 16, 9.0 / 16, -1.0 / 16}},
                      SpreadCase{0.5, 1, {35.0 / 16, -35.0 / 16, 21.0 / 16, -5.0 / 16}},
                      SpreadCase{127.5, 124, {-5.0 / 16, 21.0 / 16, -35.0 / 16, 35.0 / 16}},
                      SpreadCase{126.25, 124, {5.0 / 128, -27.0 / 128, 135.0 / 128, 15.0 / 128}},
                      SpreadCase{5.0, 5, {1.0}}, SpreadCase{0.0, 0, {1.0}}));

TEST(SpreadShares, TenPointsSumToTheValueAndElevenAreRefused) {
  const qf::SpreadShares s = qf::spread_shares(3.0, 64, 20.3, 10);
  // Ten points around 20.3 are 16..25, five on each side.
  EXPECT_EQ(s.first, 16);
  double total = 0.0;
  for (int i = 0; i < s.count; ++i) total += s.values[static_cast<std::size_t>(i)];
  // Lagrange weights sum to 1, so spreading keeps the total whatever the position.
  EXPECT_NEAR(total, 3.0, 1e-12);
  EXPECT_THROW(qf::spread_shares(1.0, 64, 3.5, 11), std::invalid_argument);
  EXPECT_THROW(qf::spread_shares(1.0, 64, 3.5, 0), std::invalid_argument);
  EXPECT_THROW(qf::spread_shares(1.0, 64, std::nan(""), 4), std::invalid_argument);
}

TEST(LombScargleGrid, SizesFollowTheFactors) {
  struct Want {
    std::size_t n, nout, nfreqt, nfreq, ndim;
  };
  for (const Want w :
       {Want{1, 300, 2400, 4096, 8192}, Want{10, 3000, 24000, 32768, 65536},
        Want{100, 30000, 240000, 262144, 524288}, Want{1000, 300000, 2400000, 4194304, 8388608}}) {
    // For n = 1 this gives 6 * 100 / 2 = 300 frequencies and 6 * 100 * 4 = 2400 wanted grid
    // points, rounded up to the power of two 4096; the work array is twice that.
    const auto g = qf::lomb_scargle_grid(w.n, 6.0, 100.0, 4);
    EXPECT_EQ(g.nout, w.nout);
    EXPECT_EQ(g.nfreqt, w.nfreqt);
    EXPECT_EQ(g.nfreq, w.nfreq);
    EXPECT_EQ(g.ndim, w.ndim);
  }
  // The wanted size here is a fraction of one point, so a floor of 64 applies, doubled to 128.
  EXPECT_EQ(qf::lomb_scargle_grid(1, 0.01, 1.0, 4).ndim, 128u);
  EXPECT_THROW(qf::lomb_scargle_grid(10, -6.0, 100.0, 4), std::invalid_argument);
}

TEST(FalseAlarmProbability, SwitchesToTheExactFormAboveOnePercent) {
  // effm = 1000; 1000 e^-10 ~ 0.045 > 0.01.
  EXPECT_NEAR(qf::false_alarm_probability(10.0, 3000, 6.0),
              1.0 - std::pow(1.0 - std::exp(-10.0), 1000.0), 1e-15);
  EXPECT_NEAR(qf::false_alarm_probability(10.0, 3000, 6.0), 0.044, 5e-4);
  // The effective number of frequencies is 2 * 3000 / 6 = 1000. With power 20 the product is about
  // 2e-6, below 0.01, so the simple form stands.
  EXPECT_DOUBLE_EQ(qf::false_alarm_probability(20.0, 3000, 6.0), 1000.0 * std::exp(-20.0));
}

TEST(FastLombScargle, ApproximatesTheDirectSumsAtEveryFrequency) {
  for (const std::size_t n : {6u, 40u, 300u}) {  // from one to many interleaved transforms
    const Curve c = noisy_sinusoid(n, 7 + n, 0.8);
    const auto grid = qf::lomb_scargle_grid(n, 6.0, 100.0, 4);
    // The output must have exactly nout places, which is why the grid is computed before the
    // transform.
    std::vector<double> power(grid.nout);
    const auto peak = qf::fast_lomb_scargle(c.t, c.m, 6.0, 100.0, 4, power);
    ASSERT_EQ(peak.nout, grid.nout);
    double pmax = 0.0;
    for (double p : power) pmax = std::max(pmax, p);
    EXPECT_EQ(peak.pmax, pmax);
    // Position and height must agree, so jmax indexes the power array directly.
    EXPECT_EQ(power[peak.jmax], pmax);
    // Direct sums cost a full pass over the curve per frequency, so a sample is compared. Entry k
    // belongs to frequency (k + 1) * df, which keeps zero out of the reference's divisor.
    for (std::size_t k = 0; k < grid.nout; k += 97) {
      EXPECT_NEAR(power[k], direct_power(c, peak.df * static_cast<double>(k + 1)), 1e-3 * pmax)
          << "n " << n << " frequency " << k;
    }
    // The peak-only call agrees with the full one.
    const auto again = qf::fast_lomb_scargle(c.t, c.m, 6.0, 100.0, 4);
    EXPECT_EQ(again.jmax, peak.jmax);
    EXPECT_EQ(again.pmax, peak.pmax);
    EXPECT_EQ(again.prob, peak.prob);
  }
}

TEST(FastLombScargle, FindsTheFrequencyOfAStrongSignal) {
  const Curve c = noisy_sinusoid(200, 3, 0.37, 50.0);
  const auto peak = qf::fast_lomb_scargle(c.t, c.m, 6.0, 100.0, 4);
  // The peak can only sit on a grid frequency, so one step df is the closest agreement to ask for.
  EXPECT_NEAR(peak.frequency(), 0.37, peak.df);
  EXPECT_LT(peak.prob, 1e-20);
}

TEST(FastLombScargle, ConstantValuesGiveNaNAtPositionZero) {
  const std::vector<double> t{0.0, 1.0, 2.5, 4.0};
  const std::vector<double> v(4, 2.0);
  const auto peak = qf::fast_lomb_scargle(t, v, 6.0, 100.0, 4);
  EXPECT_TRUE(std::isnan(peak.pmax));
  // Powers are NaN with zero variance, and no comparison with NaN holds, so the peak position must
  // stay at its start.
  EXPECT_EQ(peak.jmax, 0u);
  EXPECT_TRUE(std::isnan(peak.prob));
}

TEST(FastLombScargle, RejectsUnusableInput) {
  const std::vector<double> t{0.0, 1.0, 2.0};
  const std::vector<double> v{1.0, 3.0, 2.0};
  const std::vector<double> same(3, 5.0);
  const std::vector<double> none;
  EXPECT_THROW(qf::fast_lomb_scargle(t, std::vector<double>{1.0, 2.0}, 6.0, 100.0, 4),
               std::invalid_argument);
  EXPECT_THROW(qf::fast_lomb_scargle(none, none, 6.0, 100.0, 4), std::invalid_argument);
  // Equal times span no interval, so no frequency step can be formed.
  EXPECT_THROW(qf::fast_lomb_scargle(same, v, 6.0, 100.0, 4), std::invalid_argument);
  EXPECT_THROW(qf::fast_lomb_scargle(t, v, 6.0, 100.0, 11), std::invalid_argument);
  std::vector<double> wrong(5);
  // Three points with these factors need 900 places, and five are offered.
  EXPECT_THROW(qf::fast_lomb_scargle(t, v, 6.0, 100.0, 4, wrong), std::invalid_argument);
}

TEST(SimpleFeatures, MaxSlopeAndEtaE) {
  // The slopes are 2 / 1 and -1 / 2; the larger magnitude is 2.
  EXPECT_EQ(qf::max_slope(std::vector<double>{1, 3, 2}, std::vector<double>{0, 1, 3}), 2.0);
  EXPECT_THROW(qf::max_slope(std::vector<double>{1}, std::vector<double>{0}),
               std::invalid_argument);
  // Squared time span times summed squared slopes, over (n - 1) * n^2 * variance: 4 * (1 + 4) / (2
  // * 14) = 5/7.
  EXPECT_NEAR(qf::eta_e(std::vector<double>{1, 2, 4}, std::vector<double>{0, 1, 2}), 5.0 / 7,
              1e-15);
  // The longer last gap halves that slope to 1 and widens the span to 3, giving 9 * (1 + 1) / 28 =
  // 9/14.
  EXPECT_NEAR(qf::eta_e(std::vector<double>{1, 2, 4}, std::vector<double>{0, 1, 3}), 9.0 / 14,
              1e-15);
  EXPECT_TRUE(std::isnan(qf::eta_e(std::vector<double>{3, 3, 3}, std::vector<double>{0, 1, 2})));
  // Empty input raises out_of_range, a different type from the invalid_argument for unequal
  // lengths.
  EXPECT_THROW(qf::eta_e(std::vector<double>{}, std::vector<double>{}), std::out_of_range);
  EXPECT_THROW(qf::eta_e(std::vector<double>{1, 2}, std::vector<double>{0, 1, 2}),
               std::invalid_argument);
}

TEST(FoldedIndices, ConstantMagnitudesAreNaN) {
  const std::vector<double> t{0.0, 0.7, 1.9, 3.2, 4.4};
  const std::vector<double> m(5, 3.0);
  EXPECT_TRUE(std::isnan(qf::psi_cs(m, t, 0.3)));
  EXPECT_TRUE(std::isnan(qf::psi_eta(m, t, 0.3)));
  const Curve c = noisy_sinusoid(50, 5, 0.5);
  EXPECT_GE(qf::psi_cs(c.m, c.t, 0.5), 0.0);
}

TEST(StructureFunction, LineGivesTheRatiosOfTheOrdersAndConstantIsNaN) {
  // The times are deliberately unsorted.
  const std::vector<double> t{0.0, 2.0, 0.5, 7.0, 3.3, 9.0};
  std::vector<double> m;
  for (double x : t) m.push_back(1.0 + 0.4 * x);
  const auto line = qf::structure_function_indices(m, t);
  // On a line the differences grow with the time gap, so order p grows as its p-th power; the
  // fitted ratios are 2/1, 3/1 and 3/2.
  EXPECT_NEAR(line[0], 2.0, 1e-9);
  EXPECT_NEAR(line[1], 3.0, 1e-9);
  EXPECT_NEAR(line[2], 1.5, 1e-9);
  const auto flat = qf::structure_function_indices(std::vector<double>(6, 2.0), t);
  // Constant values have zero differences at each gap, and the logarithm of zero leaves nothing to
  // fit.
  for (double v : flat) EXPECT_TRUE(std::isnan(v));
  EXPECT_THROW(qf::structure_function_indices(std::vector<double>{}, std::vector<double>{}),
               std::invalid_argument);
}
