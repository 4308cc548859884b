#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quilta/anomaly/point_adjust.hpp"

namespace qa = quilta::anomaly;
using M = std::vector<std::uint8_t>;

namespace {

// The run of positive truth rows around row i, found by walking out from i in both directions
// (the reference does not use the library's period finder).
std::pair<std::size_t, std::size_t> run_around(const M& truth, std::size_t i) {
  std::size_t lo = i, hi = i;
  while (lo > 0 && truth[lo - 1] != 0) --lo;
  while (hi + 1 < truth.size() && truth[hi + 1] != 0) ++hi;
  return {lo, hi};
}

// Row by row, straight from the masks: a predicted row stays positive, a missed row inside a
// run of positive truth rows turns positive when more than k of that run's rows were predicted.
M by_runs(const M& truth, const M& pred, double k) {
  M out(truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (pred[i] != 0) {
      out[i] = 1;
    } else if (truth[i] != 0) {
      const auto [lo, hi] = run_around(truth, i);
      std::size_t hits = 0;
      for (std::size_t r = lo; r <= hi; ++r) hits += pred[r] != 0 ? 1 : 0;
      out[i] = double(hits) / double(hi - lo + 1) > k ? 1 : 0;
    } else {
      out[i] = 0;
    }
  }
  return out;
}

// The runs as (first, last) pairs: a row opens one when it is positive and its left neighbour
// is not.
qa::Periods runs_of(const M& truth) {
  qa::Periods p;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (truth[i] != 0 && (i == 0 || truth[i - 1] == 0)) {
      p.start.push_back(std::int64_t(i));
      p.end.push_back(std::int64_t(run_around(truth, i).second));
    }
  }
  return p;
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

TEST(AnomalyPointAdjust, MatchesTheRunByRunReferenceOnRandomLabels) {
  // Several seeds, so that series start and end both inside and outside a period; positive
  // labels are any non-zero byte.
  for (unsigned seed : {5u, 6u, 7u, 8u}) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution flip(0.3), hit(0.2), start_inside(0.5);
    std::uniform_int_distribution<int> positive(1, 255);
    M truth(400), pred(400);
    bool inside = start_inside(gen);
    for (std::size_t i = 0; i < truth.size(); ++i) {
      if (flip(gen)) inside = !inside;
      truth[i] = inside ? std::uint8_t(positive(gen)) : 0;
      pred[i] = hit(gen) ? std::uint8_t(positive(gen)) : 0;
    }
    const qa::Periods expected = runs_of(truth), got = qa::anomaly_periods(truth);
    ASSERT_GT(expected.start.size(), 10u) << seed;
    EXPECT_EQ(got.start, expected.start) << seed;
    EXPECT_EQ(got.end, expected.end) << seed;
    for (double k : {-0.1, 0.0, 0.1, 0.3, 1.0}) {
      EXPECT_EQ(adjust(truth, pred, k), by_runs(truth, pred, k)) << "seed " << seed << ", k " << k;
    }
  }
}
