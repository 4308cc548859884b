/*
 * Checks the steps that turn window scores into point labels: averaging over following windows,
 * voting, the expanding threshold sweep and the joining of nearby exceedances. In the sweep, the
 * new rows are the tail of the reference array; each enters the reference before its own threshold
 * is computed, and with removal on, a flagged row leaves again before the next one. The tests
 * replay this order with a plain vector and recompute the threshold from scratch at each row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/anomaly/point_scoring.hpp"
#include "quilta/anomaly/score_sweep.hpp"

namespace qa = quilta::anomaly;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(ForwardWindowNanmean, MeansOfTheWindowsThatFollow) {
  const std::vector<double> x{1, 2, 3, 4};
  // The window shrinks at the end, so the last row is averaged alone.
  EXPECT_EQ(qa::forward_window_nanmean(x, 4, 1, 2), (std::vector<double>{1.5, 2.5, 3.5, 4}));
  const std::vector<double> y{kNaN, kNaN, 3, 4};
  // NaN counts neither in the sum nor in the divisor: row 1 sees NaN, 3, 4 and gives 3.5.
  EXPECT_EQ(qa::forward_window_nanmean(y, 4, 1, 3), (std::vector<double>{3, 3.5, 3.5, 4}));
  const std::vector<double> inf{1, std::numeric_limits<double>::infinity(), 3, 5};
  const auto r = qa::forward_window_nanmean(inf, 4, 1, 2);
  EXPECT_TRUE(std::isinf(r[0]) && std::isinf(r[1]));
  // The infinity has left this window, so the mean is (3 + 5) / 2. A running sum that merely
  // subtracted it would be left with NaN.
  EXPECT_EQ(r[2], 4.0);
  EXPECT_THROW(qa::forward_window_nanmean(x, 4, 1, 0), std::invalid_argument);
}

TEST(VoteWindowLabels, LaterAnomaliesSpreadBackwards) {
  std::vector<std::int64_t> labels(12, 1);
  labels[2] = labels[10] = -1;
  // The expected labels fit a vote over rows i to i + 2, cut at the end: the anomaly at 10 also
  // marks 8 and 9. Rows before index 2 stay 1, so the one at 2 marks only itself.
  const std::vector<std::int64_t> expected{1, 1, -1, 1, 1, 1, 1, 1, -1, -1, -1, 1};
  EXPECT_EQ(qa::vote_window_labels(labels, 3), expected);
  std::vector<std::int64_t> pair(8, 1);
  pair[3] = pair[4] = -1;
  std::vector<std::int64_t> only(8, 1);
  only[3] = -1;
  // With a window of 4, one anomaly is too few and two are enough. Row 3 sees both; row 4 sees
  // only itself. Row 2 also has both ahead of it but comes before index 3, so it stays 1.
  EXPECT_EQ(qa::vote_window_labels(pair, 4), (std::vector<std::int64_t>{1, 1, 1, -1, 1, 1, 1, 1}));
  EXPECT_EQ(qa::vote_window_labels(only, 4), std::vector<std::int64_t>(8, 1));
}

// The sweep against a plain scan of every prefix.
TEST(ExpandingSweep, LargestMatchesSortedPrefixes) {
  std::mt19937 gen(7);
  std::normal_distribution<double> dist;
  std::vector<double> ref(200);
  for (auto& v : ref) v = dist(gen);
  ref[3] = kNaN;
  ref[150] = 6.0;
  // A view of the last 80 entries of ref, so the first 120 are the starting reference and the
  // planted 6.0 is score 30.
  const std::span<const double> scores(ref.data() + 120, 80);
  for (bool remove : {false, true}) {
    const auto res = qa::expanding_sweep(ref, scores, qa::SweepRule::kLargest, 0.0, remove);
    std::vector<double> active;
    for (std::size_t i = 0; i < 120; ++i)
      if (!std::isnan(ref[i])) active.push_back(ref[i]);
    for (std::size_t i = 0; i < 80; ++i) {
      active.push_back(scores[i]);
      double mx = active[0];
      for (double v : active) mx = std::max(mx, v);
      EXPECT_EQ(res.thresholds[i], mx);
      // The row is already in its own reference, so a new maximum equals its threshold. The
      // comparison must include equality, or no row could be flagged.
      EXPECT_EQ(res.labels[i], mx <= scores[i] ? -1 : 1);
      // Drops the row just added, so a flagged value does not raise later thresholds.
      if (remove && res.labels[i] == -1) active.pop_back();
    }
  }
}

TEST(ExpandingSweep, RowsOfSeveralEntriesEnterTogether) {
  // 4 reference rows of width 3 (row-major), the last 2 rows new; compared value: row max.
  const std::vector<double> ref{1, 2, kNaN, 3, 1, 2, 0.5, 9, 1, 2, 2, 2};
  // One value per new row: row 2 is 0.5, 9, 1 and row 3 is 2, 2, 2.
  const std::vector<double> row_max{9.0, 2.0};
  const auto res = qa::expanding_sweep(ref, row_max, qa::SweepRule::kLargest, 0.0, false, 3);
  ASSERT_EQ(res.thresholds.size(), 2u);
  EXPECT_EQ(res.thresholds[0], 9.0);  // rows 0..2, NaN left out
  EXPECT_EQ(res.thresholds[1], 9.0);  // rows 0..3
  EXPECT_EQ(res.labels[0], -1);
  EXPECT_EQ(res.labels[1], 1);
  // Removing the flagged row 2 drops all three of its entries from row 3's reference.
  const auto removed = qa::expanding_sweep(ref, row_max, qa::SweepRule::kLargest, 0.0, true, 3);
  // Without the 9 from row 2, the largest value left is the 3 in row 1.
  EXPECT_EQ(removed.thresholds[1], 3.0);
  // Five new rows cannot be the tail of a reference with only four.
  EXPECT_THROW(qa::expanding_sweep(ref, std::vector<double>(5, 1.0), qa::SweepRule::kLargest, 0.0, false, 3),
               std::invalid_argument);
  EXPECT_THROW(qa::expanding_sweep(ref, row_max, qa::SweepRule::kLargest, 0.0, false, 0), std::invalid_argument);
}

TEST(ExpandingSweep, RejectsAnEmptyReference) {
  const std::vector<double> ref{kNaN, kNaN, 1.0};
  const std::vector<double> scores{kNaN, 1.0};
  // The row before the new ones is NaN and so is the first new row, so there is no value to
  // compute a threshold from.
  EXPECT_THROW(qa::expanding_sweep(ref, scores, qa::SweepRule::kMeanStd, 1.0, true),
               std::invalid_argument);
  // Here the arguments are swapped: three scores against a reference of two.
  EXPECT_THROW(qa::expanding_sweep(scores, ref, qa::SweepRule::kMeanStd, 1.0, true),
               std::invalid_argument);
}

TEST(ContextualStretches, JoinsExceedancesWithinTheWindow) {
  std::vector<double> x(40);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.1 * static_cast<double>(i % 5);
  x[10] = x[12] = 20.0;
  x[30] = 20.0;
  // Exceedances at 10, 12 and 30 stay apart with window 1. With window 2, the gap of 2 joins the
  // first two.
  EXPECT_EQ(qa::contextual_stretches(x, 1, 5.0).size(), 3u);
  const auto joined = qa::contextual_stretches(x, 2, 5.0);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].first, 10);
  EXPECT_EQ(joined[0].last, 12);
  EXPECT_GT(joined[0].score, 0.0);
  const std::vector<double> flat(10, 1.0);  // no spread: nothing stands out
  EXPECT_TRUE(qa::contextual_stretches(flat, 1, 1.0).empty());
}

namespace {

// The rules over a sorted copy of the current reference, as numpy computes them.
double brute_rule(std::vector<double> v, qa::SweepRule rule, double param) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  auto median = [](const std::vector<double>& s) {
    const std::size_t m = s.size();
    return m % 2 ? s[m / 2] : (s[m / 2 - 1] + s[m / 2]) / 2.0;
  };
  switch (rule) {
    case qa::SweepRule::kPercentile: {
      // Interpolates between neighbours: with 5 values and 95 percent, h = 3.8, so the result lies
      // 0.8 of the way from v[3] to v[4].
      const double h = static_cast<double>(n - 1) * (param / 100.0);
      const auto lo = static_cast<std::size_t>(std::floor(h));
      // Keeps the upper neighbour inside the array when h falls on the last value.
      const std::size_t hi = std::min(lo + 1, n - 1);
      return v[lo] + (v[hi] - v[lo]) * (h - std::floor(h));
    }
    case qa::SweepRule::kMeanStd: {
      double mean = 0.0;
      for (double x : v) mean += x;
      mean /= static_cast<double>(n);
      double ss = 0.0;
      for (double x : v) ss += (x - mean) * (x - mean);
      // Divides by n, not n - 1, as numpy does by default.
      return mean + param * std::sqrt(ss / static_cast<double>(n));
    }
    case qa::SweepRule::kMedianMad: {
      const double med = median(v);
      std::vector<double> dev;
      for (double x : v) dev.push_back(std::fabs(x - med));
      std::sort(dev.begin(), dev.end());
      return med + (param * median(dev)) / 0.6745;
    }
    default:
      // Reached by kMaxFactor among the rules tested here: the largest value times the factor.
      return v.back() * param;
  }
}

}  // namespace

// The tuple holds the rule, its parameter and whether flagged rows are removed.
class SweepRules : public ::testing::TestWithParam<std::tuple<qa::SweepRule, double, bool>> {};

TEST_P(SweepRules, MatchTheRuleOverEveryPrefix) {
  const auto [rule, param, remove] = GetParam();
  std::mt19937 gen(3);
  std::gamma_distribution<double> dist(2.0, 1.0);
  std::vector<double> ref(300);
  for (auto& v : ref) v = std::round(dist(gen) * 10.0) / 10.0;  // ties
  ref[0] = kNaN;
  // Scores start at entry 150, so the planted values are new rows 50 and 51.
  ref[200] = 25.0;
  ref[201] = 30.0;
  const std::span<const double> scores(ref.data() + 150, 150);
  const auto res = qa::expanding_sweep(ref, scores, rule, param, remove);
  std::vector<double> active;
  // Starts at 1 to leave out the NaN at entry 0, which the sweep must skip by itself.
  for (std::size_t i = 1; i < 150; ++i) active.push_back(ref[i]);
  for (std::size_t i = 0; i < 150; ++i) {
    active.push_back(scores[i]);
    const double expected = brute_rule(active, rule, param);
    // The tolerance grows with the threshold but never drops below 1e-9.
    EXPECT_NEAR(res.thresholds[i], expected, 1e-9 * std::max(1.0, std::fabs(expected))) << i;
    if (res.labels[i] == -1 && remove) active.pop_back();
  }
  // Every rule but a max factor above 1 flags the two planted values.
  if (rule != qa::SweepRule::kMaxFactor || param < 1.0) {
    EXPECT_EQ(res.labels[50], -1);
  }
}

// Percentiles run on a scale of 0 to 100, so they get their own values instead of the multipliers
// used below.
INSTANTIATE_TEST_SUITE_P(
    Rules, SweepRules,
    ::testing::Combine(::testing::Values(qa::SweepRule::kPercentile),
                       ::testing::Values(95.0, 50.0), ::testing::Bool()));
// Three rules, two multipliers and both removal settings give 12 cases. For kMaxFactor, 0.9 puts
// the threshold below the current maximum and 2.5 puts it above.
INSTANTIATE_TEST_SUITE_P(
    Moments, SweepRules,
    ::testing::Combine(::testing::Values(qa::SweepRule::kMeanStd, qa::SweepRule::kMedianMad,
                                         qa::SweepRule::kMaxFactor),
                       ::testing::Values(0.9, 2.5), ::testing::Bool()));
