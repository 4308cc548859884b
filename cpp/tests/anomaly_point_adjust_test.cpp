#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/anomaly/point_adjust.hpp"

namespace qa = quilta::anomaly;
using M = std::vector<std::uint8_t>;

namespace {

// Row by row with a period cursor; each row of a period counts the period's hits again.
M cursor_walk(const M& truth, const M& pred, double k) {
  const qa::Periods p = qa::anomaly_periods(truth);
  M out(truth.size());
  std::size_t j = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    while (j < p.start.size() && p.end[j] < std::int64_t(i)) ++j;
    if (pred[i]) {
      out[i] = 1;
    } else if (j < p.start.size() && p.start[j] <= std::int64_t(i) && std::int64_t(i) <= p.end[j]) {
      double hits = 0;
      for (auto r = p.start[j]; r <= p.end[j]; ++r) hits += pred[std::size_t(r)];
      out[i] = hits / double(p.end[j] - p.start[j] + 1) > k;
    } else {
      out[i] = 0;
    }
  }
  return out;
}

M adjust(const M& truth, const M& pred, double k) {
  M out(truth.size());
  qa::point_adjust(truth, pred, k, out);
  return out;
}

}  // namespace

TEST(AnomalyPointAdjust, PeriodsAreRunsIncludingBothEnds) {
  const qa::Periods p = qa::anomaly_periods(M{1, 1, 0, 1, 0, 0, 1});
  EXPECT_EQ(p.start, (std::vector<std::int64_t>{0, 3, 6}));
  EXPECT_EQ(p.end, (std::vector<std::int64_t>{1, 3, 6}));
  EXPECT_TRUE(qa::anomaly_periods(M{}).start.empty());
}

TEST(AnomalyPointAdjust, ShareIsStrictlyAboveK) {
  const M truth{0, 1, 1, 1, 1, 1, 0}, pred{1, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(adjust(truth, pred, 0.0), (M{1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(adjust(truth, pred, 0.2), pred);  // 1 of 5 is not more than 0.2
  EXPECT_EQ(adjust(truth, M(7, 0), -0.1), (M{0, 1, 1, 1, 1, 1, 0}));
  M out(3);
  EXPECT_THROW(qa::point_adjust(M{1, 0}, M{1, 0, 0}, 0.0, out), std::invalid_argument);
}

TEST(AnomalyPointAdjust, MatchesTheCursorWalkOnRandomLabels) {
  std::mt19937 gen(5);
  std::bernoulli_distribution flip(0.3), hit(0.2);
  M truth(400), pred(400);
  std::uint8_t state = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (flip(gen)) state ^= 1;
    truth[i] = state;
    pred[i] = hit(gen);
  }
  for (double k : {0.0, 0.1, 0.3, 1.0}) EXPECT_EQ(adjust(truth, pred, k), cursor_walk(truth, pred, k)) << k;
}
