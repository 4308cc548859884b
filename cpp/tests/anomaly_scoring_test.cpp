#include <gtest/gtest.h>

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
  EXPECT_EQ(qa::forward_window_nanmean(x, 4, 1, 2), (std::vector<double>{1.5, 2.5, 3.5, 4}));
  const std::vector<double> y{kNaN, kNaN, 3, 4};
  EXPECT_EQ(qa::forward_window_nanmean(y, 4, 1, 3), (std::vector<double>{3, 3.5, 3.5, 4}));
  const std::vector<double> inf{1, std::numeric_limits<double>::infinity(), 3, 5};
  const auto r = qa::forward_window_nanmean(inf, 4, 1, 2);
  EXPECT_TRUE(std::isinf(r[0]) && std::isinf(r[1]));
  EXPECT_EQ(r[2], 4.0);
  EXPECT_THROW(qa::forward_window_nanmean(x, 4, 1, 0), std::invalid_argument);
}

TEST(VoteWindowLabels, LaterAnomaliesSpreadBackwards) {
  std::vector<std::int64_t> labels(12, 1);
  labels[2] = labels[10] = -1;
  const std::vector<std::int64_t> expected{1, 1, -1, 1, 1, 1, 1, 1, -1, -1, -1, 1};
  EXPECT_EQ(qa::vote_window_labels(labels, 3), expected);
  std::vector<std::int64_t> pair(8, 1);
  pair[3] = pair[4] = -1;
  std::vector<std::int64_t> only(8, 1);
  only[3] = -1;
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
      EXPECT_EQ(res.labels[i], mx <= scores[i] ? -1 : 1);
      if (remove && res.labels[i] == -1) active.pop_back();
    }
  }
}

TEST(ExpandingSweep, RejectsAnEmptyReference) {
  const std::vector<double> ref{kNaN, kNaN, 1.0};
  const std::vector<double> scores{kNaN, 1.0};
  EXPECT_THROW(qa::expanding_sweep(ref, scores, qa::SweepRule::kMeanStd, 1.0, true),
               std::invalid_argument);
  EXPECT_THROW(qa::expanding_sweep(scores, ref, qa::SweepRule::kMeanStd, 1.0, true),
               std::invalid_argument);
}

TEST(ContextualStretches, JoinsExceedancesWithinTheWindow) {
  std::vector<double> x(40, 0.0);
  x[10] = x[12] = 20.0;
  x[30] = 20.0;
  EXPECT_EQ(qa::contextual_stretches(x, 1, 1.0).size(), 3u);
  const auto joined = qa::contextual_stretches(x, 2, 1.0);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].first, 10);
  EXPECT_EQ(joined[0].last, 12);
  EXPECT_GT(joined[0].score, 0.0);
}
