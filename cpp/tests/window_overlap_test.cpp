/*
 * Checks averaging of overlapping forecasts, where a flat vector holds rows of horizon values and
 * each row starts one step after the previous one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "quilta/window/overlap_average.hpp"

using quilta::window::overlap_average;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  // The fatal assertion leaves this helper on a size mismatch, so the loop cannot index past got.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN never compares equal to itself, so it needs its own branch.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
    } else {
      EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
    }
  }
}
}  // namespace

TEST(OverlapAverage, WorkedExamples) {
  const std::vector<double> v{1, 2, 3, 4, 5, 6};
  // Rows {1, 2, 3} and {4, 5, 6} share two steps: (2 + 4) / 2 = 3 and (3 + 5) / 2 = 4.
  expect_same(overlap_average(v, 3), {1, 3, 4, 6});
  expect_same(overlap_average(v, 2), {1, 2.5, 4.5, 6});
  expect_same(overlap_average(v, 1), v);
}

TEST(OverlapAverage, SkipsMissingForecasts) {
  expect_same(overlap_average(std::vector<double>{kNaN, 2, 3, kNaN}, 2), {kNaN, 2.5, kNaN});
}

TEST(OverlapAverage, RefusesBadShapes) {
  EXPECT_THROW(overlap_average(std::vector<double>{1, 2, 3}, 2), std::invalid_argument);
  EXPECT_THROW(overlap_average(std::vector<double>{1, 2}, 0), std::invalid_argument);
  EXPECT_TRUE(overlap_average(std::vector<double>{}, 4).empty());
}
