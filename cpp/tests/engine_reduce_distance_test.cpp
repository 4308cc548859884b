/*
 * Checks the reduce distances and duplicate helpers against values small enough to work out by
 * hand. Several functions never see the data: they take lengths and a callable over index pairs,
 * so the tests capture their containers in lambdas. The DTW tests also pass a band giving a
 * half-open column range for each row. Refused input is expected as std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/engine/reduce/distance.hpp"

namespace r = quilta::engine::reduce;

TEST(EngineReduceDistance, DtwTakesAnyElementCost) {
  // Elements are strings; the cost is the length difference.
  const std::vector<std::string> a{"a", "bbb", "cc"}, b{"x", "yyy", "yyy", "zz"};
  // Lengths are 1, 3, 2 against 1, 3, 3, 2, so "bbb" pairs with both "yyy" and the total cost is
  // 0.
  auto cost = [&](std::size_t i, std::size_t j) {
    return std::abs(static_cast<double>(a[i].size()) - static_cast<double>(b[j].size()));
  };
  EXPECT_EQ(r::dtw(a.size(), b.size(), r::full_band(a.size(), b.size()), cost), 0.0);
  // A zero-radius band on unequal lengths still reaches the corner: the width absorbs the
  // length difference.
  EXPECT_TRUE(std::isfinite(r::dtw(a.size(), b.size(), r::sakoe_chiba_band(a.size(), b.size(), 0), cost)));
}

TEST(EngineReduceDistance, DtwSmallExample) {
  const std::vector<double> x{0, 1, 2}, y{0, 0, 1, 2};
  // The leading 0 of x aligns with both zeros of y, after which 1 and 2 match exactly.
  EXPECT_EQ(r::dtw_squared_euclidean(x, y, r::full_band(3, 4)), 0.0);
  EXPECT_TRUE(std::isnan(r::dtw_squared_euclidean({}, y, r::full_band(0, 4))));
}

TEST(EngineReduceDistance, ClosedBandGivesInfinity) {
  r::WarpBand band = r::full_band(3, 3);
  // hi is exclusive, so lo == hi empties the row. A warping path must pass through row 1, hence
  // infinity and not an exception.
  band.lo[1] = band.hi[1] = 0;  // row 1 admits no column
  const std::vector<double> x{0, 1, 2};
  EXPECT_EQ(r::dtw_squared_euclidean(x, x, band), std::numeric_limits<double>::infinity());
}

TEST(EngineReduceDistance, ItakuraBandHasItsCornersAndNarrowsWithTheSlope) {
  const r::WarpBand wide = r::itakura_band(20, 20, 4.0, 0.0), narrow = r::itakura_band(20, 20, 1.0, 0.0);
  EXPECT_EQ(wide.lo[0], 0u);
  EXPECT_EQ(wide.hi[19], 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    // Slope 1 leaves only the diagonal: row i admits columns [i, i + 1).
    EXPECT_EQ(narrow.lo[i], i);
    EXPECT_EQ(narrow.hi[i], i + 1);
    EXPECT_LE(wide.lo[i], narrow.lo[i]);
    EXPECT_GE(wide.hi[i], narrow.hi[i]);
  }
  EXPECT_THROW(r::itakura_band(5, 5, 0.9, 0.0), std::invalid_argument);
}

TEST(EngineReduceDistance, NonTimewarpedRefusesUnequalLengths) {
  const std::vector<double> x{1, 2, 3}, y{1, 2};
  EXPECT_THROW(r::manhattan(x, y), std::invalid_argument);
  // |1-0| + |2-2| + |3-5| = 3.
  EXPECT_EQ(r::manhattan(x, std::vector<double>{0, 2, 5}), 3.0);
}

TEST(EngineReduceDistance, OptimalStringAlignmentWithACustomMatch) {
  const std::string a = "Kitten", b = "kitTne";
  auto ci = [&](std::size_t i, std::size_t j) { return std::tolower(a[i]) == std::tolower(b[j]); };
  auto cs = [&](std::size_t i, std::size_t j) { return a[i] == b[j]; };
  EXPECT_EQ(r::optimal_string_alignment(a.size(), b.size(), ci), 1.0);  // one transposition
  // K/k and t/T now cost a substitution each, on top of the en/ne transposition.
  EXPECT_EQ(r::optimal_string_alignment(a.size(), b.size(), cs), 3.0);
}

TEST(EngineReduceDistance, JaroWinklerTextbookValues) {
  auto jw = [](const std::string& a, const std::string& b) {
    return r::jaro_winkler(a.size(), b.size(), [&](std::size_t i, std::size_t j) { return a[i] == b[j]; });
  };
  // The function returns a distance, so the similarity is one minus it: Jaro 0.9444 plus 3 * 0.1 *
  // 0.0556 for the shared prefix MAR.
  EXPECT_NEAR(1.0 - jw("MARTHA", "MARHTA"), 0.9611111111111111, 1e-12);
  EXPECT_NEAR(1.0 - jw("DWAYNE", "DUANE"), 0.84, 1e-12);
  EXPECT_EQ(jw("", ""), 0.0);
  EXPECT_EQ(jw("abc", ""), 1.0);
}

TEST(EngineReduceDistance, SbdOfItselfIsZero) {
  const std::vector<double> x{1, 3, -2, 4, 0, 1};
  EXPECT_NEAR(r::sbd(x, x), 0.0, 1e-12);
  std::vector<double> scaled(x);
  for (auto& v : scaled) v *= 3.0;
  EXPECT_NEAR(r::sbd(x, scaled), 0.0, 1e-12);
  std::vector<double> neg(x);
  for (auto& v : neg) v = -v;
  const double d = r::sbd(x, neg);
  // Only the range is checked, because a shifted alignment can correlate better than the unshifted
  // one.
  EXPECT_GT(d, 0.0);
  EXPECT_LE(d, 2.0);
}

#include "quilta/engine/reduce/duplicate.hpp"

TEST(EngineReduceDuplicate, RunsWithACustomEquality) {
  const std::vector<std::string> v{"a", "A", "b", "B", "b", "c"};
  auto ci = [&](std::size_t i, std::size_t j) { return std::tolower(v[i][0]) == std::tolower(v[j][0]); };
  EXPECT_EQ(r::consecutive_run_starts(v.size(), ci), (std::vector<std::size_t>{0, 2, 5}));
  const std::vector<std::int64_t> ticks{1, 1, 2, 3, 3, 3};
  const auto runs = r::repeated_tick_runs(ticks);
  ASSERT_EQ(runs.size(), 2u);
  // Runs are half-open index pairs, and tick 2, which occurs once, yields none.
  EXPECT_EQ(runs[0], (std::pair<std::size_t, std::size_t>{0, 2}));
  EXPECT_EQ(runs[1], (std::pair<std::size_t, std::size_t>{3, 6}));
  // NaN counts as equal to NaN here, unlike under ==.
  EXPECT_TRUE(r::has_duplicate(std::vector<double>{std::nan(""), 1.0, std::nan("")}));
}
