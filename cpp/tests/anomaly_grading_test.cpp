/*
 * Checks the curves and counts used to grade anomaly scores without and with labels. The
 * excess-mass curve is compared with a slow reference that tries each distinct output at each
 * level; the mass-volume curve, counting, ladder and threshold sweep use small tables worked by
 * hand. Many cases sit on ties, NaN, empty input or levels that cannot be reached, where a sorted
 * search most easily goes wrong by one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/anomaly/grading.hpp"

namespace qa = quilta::anomaly;
using V = std::vector<double>;

namespace {

// The excess-mass curve written out: every distinct output against every level.
std::vector<double> brute_excess_mass(const std::vector<double>& sx, const std::vector<double>& su,
                                      const std::vector<double>& t, double n_gen, double vol) {
  std::vector<double> em(t.size(), 0.0);
  // The comparison below is strict, so even the smallest output leaves its own rows out and the
  // loop cannot reach mass 1. The first level is therefore set by hand.
  em[0] = 1.0;
  std::vector<double> distinct(sx);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const double n = static_cast<double>(sx.size());
  for (double u : distinct) {
    const double above_x = static_cast<double>(std::count_if(sx.begin(), sx.end(), [u](double v) { return v > u; }));
    const double above_u = static_cast<double>(std::count_if(su.begin(), su.end(), [u](double v) { return v > u; }));
    const double mass = 1.0 / n * above_x;
    for (std::size_t g = 0; g < t.size(); ++g) {
      // Each distinct output gives a falling line in t, and the curve is the highest line at each
      // level, never below the starting 0.
      em[g] = std::max(em[g], mass - ((t[g] * above_u) / n_gen) * vol);
    }
  }
  return em;
}

}  // namespace

TEST(ExcessMass, EnvelopeEqualsEveryLineAtEveryLevel) {
  std::mt19937_64 gen(7);
  std::normal_distribution<double> normal;
  for (int rep = 0; rep < 5; ++rep) {
    std::vector<double> sx(300), su(2000), t;
    // Rounding to quarters makes ties; the growing factor spreads the outputs over more distinct
    // values in later rounds.
    for (auto& v : sx) v = std::round(normal(gen) * (rep + 1) * 4) / 4;  // ties
    for (auto& v : su) v = normal(gen) * 2;
    const double vol = 0.7 + rep;
    // Dividing by vol keeps t * vol on the same range, 0 to 49.99, whatever the volume.
    for (int g = 0; g < 5000; ++g) t.push_back(g * (0.01 / vol));
    const auto got = qa::excess_mass_curve(sx, su, t, 2000.0, vol);
    const auto want = brute_excess_mass(sx, su, t, 2000.0, vol);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t g = 0; g < t.size(); ++g) EXPECT_NEAR(got[g], want[g], 1e-13) << g;
  }
}

TEST(ExcessMass, ConstantOutputsGiveOneThenZero) {
  const std::vector<double> sx(10, 1.0), su(100, 1.0), t{0.0, 0.1, 0.2};
  EXPECT_EQ(qa::excess_mass_curve(sx, su, t, 100.0, 1.0), (std::vector<double>{1.0, 0.0, 0.0}));
  EXPECT_THROW(qa::excess_mass_curve(sx, su, V{}, 100.0, 1.0), std::invalid_argument);
}

TEST(MassVolume, WalkTakesTiesOneRowAtATime) {
  // outputs 3, 3, 1, 0: masses 0.25, 0.5, 0.75, 1 reached at u = 3, 3, 1, 0
  const std::vector<double> sx{0, 3, 1, 3}, su{0, 1, 2, 3, 4};
  // Mass 0.1 is reached at u = 3, where 2 of the 5 uniform outputs are at least 3, giving 2 / 5 *
  // 2 = 0.8. Mass 0.6 needs u = 1, giving 1.6.
  const auto mv = qa::mass_volume_curve(sx, su, V{0.1, 0.5, 0.6, 0.9}, 5.0, 2.0);
  EXPECT_EQ(mv, (std::vector<double>{2.0 / 5 * 2, 2.0 / 5 * 2, 4.0 / 5 * 2, 5.0 / 5 * 2}));
  // No row reaches mass 1.5, and with no outputs no mass is reached at all.
  EXPECT_THROW(qa::mass_volume_curve(sx, su, V{1.5}, 5.0, 2.0), std::out_of_range);
  EXPECT_THROW(qa::mass_volume_curve(V{}, su, V{0.5}, 5.0, 2.0), std::out_of_range);
}

TEST(Counts, SortedSearchesSkipNaN) {
  const double nan = std::nan("");
  const std::vector<double> v{3, 1, nan, 2, 2};
  // The usable values are 1, 2, 2, 3. A NaN query counts nothing.
  EXPECT_EQ(qa::count_at_least(v, V{2, 0, 4, nan}), (std::vector<double>{3, 4, 0, 0}));
  EXPECT_EQ(qa::count_at_most(v, V{2, 0, 4, nan}), (std::vector<double>{3, 0, 4, 0}));
}

TEST(Ladder, MonotoneSearchAgreesWithTheScan) {
  const std::vector<double> q{50, 50, 40, 30, 10}, a{0, 0.25, 0.5, 0.75, 1};
  // The level belongs to the first rung strictly below the value: 50 passes both rungs of 50 and
  // stops at 40, level 0.5. With no rung below, as for 10 and 5, the last level is used.
  EXPECT_EQ(qa::ladder_levels(q, a, V{60, 50, 45, 35, 40, 20, 10, 5}),
            (std::vector<double>{0, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}));
  EXPECT_THROW(qa::ladder_levels(V{}, V{}, V{1.0}), std::invalid_argument);
}

TEST(Sweep, EmptyClassesAndNothingFlagged) {
  // With no true anomalies, accuracy on them and precision are 1, even at threshold 0 where all
  // three rows are flagged.
  const auto r = qa::threshold_sweep(V{1, 2, 3}, V{0, 0, 0}, V{0, 4});
  EXPECT_EQ(r.acc_anom, (std::vector<double>{1, 1}));
  EXPECT_EQ(r.precision, (std::vector<double>{1, 1}));
  EXPECT_EQ(r.acc_norm, (std::vector<double>{0, 1}));
  // With true anomalies present but nothing flagged, precision is 0 instead.
  const auto s = qa::threshold_sweep(V{1, 2, 3}, V{0, 1, 1}, V{4});
  EXPECT_EQ(s.precision, (std::vector<double>{0}));
  EXPECT_THROW(qa::threshold_sweep(V{1}, V{0, 1}, V{1}), std::invalid_argument);
}
