/*
 * Covers entropy measures, delay embedding, Haar bands, Langevin fits, quantile symbols and lag
 * products, with answers derived from short series. Where a numpy habit such as wrap-around
 * indexing or pairwise rounding decides the result, a case is chosen that exposes it. Series too
 * short or too flat to carry the quantity mostly yield NaN, whereas unusable parameters throw, in
 * places with an exact message. Table lookups at the end check that the appended names are unique
 * and reach the right function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/features/dynamics.hpp"
#include "quilta/features/registry.hpp"
#include "quilta/stats/quantiles.hpp"

namespace qf = quilta::features;
using V = std::vector<double>;

TEST(ApproximateEntropy, CountsSelfMatchesAndUsesAnAbsoluteTolerance) {
  const V x{1, 2, 1, 2, 1};
  // Each template also matches itself: a 1 finds three of five and a 2 finds two of five, hence
  // 0.6 and 0.4.
  const double phi1 = (3 * std::log(0.6) + 2 * std::log(0.4)) / 5;
  // The four pairs alternate between (1, 2) and (2, 1), so each matches two of four.
  const double phi2 = std::log(0.5);
  EXPECT_NEAR(qf::approximate_entropy(x, 1, 0.2), std::abs(phi2 - phi1), 1e-15);
  const V doubled{2, 4, 2, 4, 2};
  EXPECT_NEAR(qf::approximate_entropy(doubled, 1, 0.4), std::abs(phi2 - phi1), 1e-15);
  // A distance equal to r matches; just above it does not.
  EXPECT_DOUBLE_EQ(qf::approximate_entropy(V{0, 1}, 1, 1.0), 0.0);
  // Each value now matches only itself, giving log(1/2), while the single pair gives log 1 = 0.
  EXPECT_NEAR(qf::approximate_entropy(V{0, 1}, 1, 0.999), std::log(2.0), 1e-15);
}

TEST(ApproximateEntropy, TooShortIsNaNAndTemplateLengthIsChecked) {
  // The series must be longer than the template, since templates of length m + 1 are compared too.
  EXPECT_TRUE(std::isnan(qf::approximate_entropy(V{3}, 1, 0.2)));
  EXPECT_TRUE(std::isnan(qf::approximate_entropy(V{3, 4}, 2, 0.2)));
  EXPECT_TRUE(std::isnan(qf::approximate_entropy(V{3, 4}, 3, 0.2)));
  EXPECT_THROW(qf::approximate_entropy(V{1, 2, 3}, 0, 0.2), std::invalid_argument);
}

TEST(TimeDelayEmbed, RowsAndErrorsInTheirOrder) {
  V x(10);
  for (int i = 0; i < 10; ++i) x[i] = i;
  const auto e = qf::time_delay_embed(x, 5, 2);
  // Rows follow one another in a flat vector: 10 - (5 - 1) * 2 = 2 rows of five, starting at 0 and
  // at 1.
  EXPECT_EQ(e, (V{0, 2, 4, 6, 8, 1, 3, 5, 7, 9}));
  try {
    // The product rule is stricter than the data requires: the offsets reach only 3 * 3 = 9, but 4
    // * 3 = 12 exceeds ten values.
    qf::time_delay_embed(x, 4, 3);
    FAIL();
  } catch (const std::invalid_argument& err) {
    EXPECT_EQ(std::string(err.what()), "Error: order * delay should be lower than len(x)");
  }
  try {
    // A zero delay makes the product 0, which the length rule lets through, so the message about
    // the delay must appear.
    qf::time_delay_embed(x, 3, 0);
    FAIL();
  } catch (const std::invalid_argument& err) {
    EXPECT_EQ(std::string(err.what()), "Delay has to be at least 1.");
  }
  EXPECT_THROW(qf::time_delay_embed(x, 1, 1), std::invalid_argument);
}

TEST(PermEntropy, WorkedExampleAndTies) {
  // The five triples show three orderings with counts 2, 2 and 1, whose entropy in bits is 0.8 *
  // log2(2.5) + 0.2 * log2(5) = 1.5219.
  EXPECT_NEAR(qf::perm_entropy(V{4, 7, 9, 10, 6, 11, 3}, 3, 1, false), 1.5219280948873621, 1e-15);
  // Ties rank by position, so (1, 1, 2) has the same ordering as (1, 2, 3) and one pattern leaves
  // no entropy.
  EXPECT_EQ(qf::perm_entropy(V{1, 1, 2, 3}, 3, 1, false), 0.0);
}

TEST(HaarBands, DecompositionAndStatistics) {
  const auto bands = qf::haar_wavedec(V{1, 2, 3, 4});
  ASSERT_EQ(bands.size(), 3u);
  // Bands run from coarse to fine, approximation first: the pair sums 3 and 7 over sqrt(2) combine
  // to 10 / 2 = 5, and their difference gives -4 / 2 = -2.
  EXPECT_NEAR(bands[0][0], 5.0, 1e-14);
  EXPECT_NEAR(bands[1][0], -2.0, 1e-14);
  ASSERT_EQ(bands[2].size(), 2u);
  EXPECT_NEAR(bands[2][1], -std::sqrt(0.5), 1e-15);
  // Odd length repeats the last sample: 7 values give bands of 2, 2 and 4 values.
  const auto odd = qf::haar_wavedec(V{1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(odd[2].size(), 4u);
  // The last sample is paired with its own copy, so their difference vanishes.
  EXPECT_EQ(odd[2][3], 0.0);

  const auto s = qf::band_statistics(V{1, -1, 1, -1});
  const V want{std::log(2.0), 3, 3, -1, -1, 1, 1, 0, 0, 1, 1, 1};
  ASSERT_EQ(s.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(s[i], want[i], 1e-15) << i;
  // The last statistic is the mean magnitude, (3 + 4) / 2; a root mean square would be about 3.54.
  EXPECT_EQ(qf::band_statistics(V{-3, 4})[11], 3.5);
}

TEST(Langevin, HalvingSeriesHasLinearDriftAndConstantSeriesFails) {
  const V x{256, 128, 64, 32, 16, 8, 4, 2, 1};
  const auto c = qf::friedrich_coefficients(x, 2, 4);
  ASSERT_EQ(c.size(), 3u);
  // Each step changes x by -x / 2, so the linear coefficient is -0.5 and the others vanish, which
  // puts the fixed point at 0.
  EXPECT_NEAR(c[1], -0.5, 1e-10);
  EXPECT_NEAR(c[0], 0.0, 1e-10);
  EXPECT_NEAR(qf::max_langevin_fixed_point(x, 1, 4), 0.0, 1e-10);
  for (double v : qf::friedrich_coefficients(V{3, 3, 3, 3}, 2, 4)) EXPECT_TRUE(std::isnan(v));
}

TEST(Langevin, MaxRealRoot) {
  // Coefficients come highest power first: x^2 - 3x + 2 has roots 1 and 2. In the opposite order
  // the largest root would be 1.
  EXPECT_NEAR(qf::max_real_root(V{1, -3, 2}), 2.0, 1e-12);
  EXPECT_NEAR(qf::max_real_root(V{1, 0, 1}), 0.0, 1e-12);  // +-i: real parts 0
  // The leading zero is passed over, leaving 5x = 0; with two leading zeros only a constant
  // remains, which has no root.
  EXPECT_EQ(qf::max_real_root(V{0, 5, 0}), 0.0);
  EXPECT_TRUE(std::isnan(qf::max_real_root(V{0, 0, 5})));
  EXPECT_TRUE(std::isnan(qf::max_real_root(V{NAN, 1, 2})));
}

TEST(Quantiles, LinearPercentileAndBinSymbols) {
  EXPECT_DOUBLE_EQ(quilta::stats::linear_percentile(V{1, 2, 3, 4}, 25), 1.75);
  EXPECT_DOUBLE_EQ(quilta::stats::linear_percentile(V{1, 2, 3, 4}, 100), 4.0);
  V x(10);
  for (int i = 0; i < 10; ++i) x[i] = i + 1;
  EXPECT_EQ(qf::quantile_bin_symbols(x, 5), (V{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}));
  // Identical values collapse the bin edges, and everything falls into symbol 0 instead of
  // failing.
  EXPECT_EQ(qf::quantile_bin_symbols(V{7, 7, 7}, 5), (V{0, 0, 0}));
}

TEST(LagProducts, WrapAroundForNegativeLags) {
  const V x{1, 2, 3, 4, 5};
  // With lag 2 a single triple fits, 1 * 3 * 5 = 15.
  EXPECT_DOUBLE_EQ(qf::c3(x, 2), 15.0);
  // A negative lag wraps round the end as numpy's roll does: 20 + 10 + 6 + 24 + 60 = 120 over five
  // positions gives 24.
  EXPECT_DOUBLE_EQ(qf::c3(x, -1), 24.0);
  EXPECT_DOUBLE_EQ(qf::time_reversal_asymmetry_statistic(x, -1), -4.0);
  // A positive lag of 3 needs an offset of 6, beyond the five values, so no triple exists.
  EXPECT_THROW(qf::c3(x, 3), std::invalid_argument);
}

TEST(FeatureTable, DynamicsNamesAreUniqueAndFound) {
  std::vector<qf::FeatureEntry> table;
  qf::append_dynamics_features(table);
  std::set<std::string> names;
  for (const auto& e : table) EXPECT_TRUE(names.insert(std::string(e.name)).second) << e.name;
  const auto* c3 = qf::find_feature("c3");
  ASSERT_NE(c3, nullptr);
  EXPECT_EQ(c3->fn(V{1, 2, 3, 4, 5}), (V{15.0}));
  EXPECT_EQ(qf::find_feature("augmented_dickey_fuller_teststat"), nullptr);
  const auto* katz = qf::find_feature("katz_fd");
  ASSERT_NE(katz, nullptr);
  EXPECT_TRUE(std::isnan(katz->fn(V{2.5})[0]));
}

TEST(Means, FollowNumpyRoundingAndConstantSeriesHaveNoSpread) {
  // 0.1 * (0 .. 16): numpy's pairwise mean rounds just below 0.8, so 0.8 counts as above it.
  V ramp(17);
  for (int i = 0; i < 17; ++i) ramp[i] = 0.1 * i;
  // Eight values lie clearly above 0.8; the ninth is 0.8 itself, counted because the mean is a
  // hair lower.
  EXPECT_EQ(qf::normalised_count_above_mean(ramp), 9.0 / 17.0);
  const V flat(37, 0.1);  // its mean rounds away from 0.1
  // Subtracting a slightly wrong mean leaves a tiny constant residue; it must not be mistaken for
  // a signal with an entropy.
  EXPECT_TRUE(std::isnan(qf::fft_spectral_entropy(flat, 2.0, false)));
  EXPECT_TRUE(std::isnan(qf::welch_spectral_entropy(flat, 1.0, 0, false)));
  for (double z : qf::z_score(V(15, 0.1))) EXPECT_TRUE(std::isnan(z));
}
