/*
 * Checks that a series can be unrolled into a matrix of overlapping windows and averaged back. A
 * time step appears in up to as many rows as the window is long, and the two inverse functions
 * differ in how a NaN among those copies counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "quilta/window/lag_matrix.hpp"

using quilta::window::lag_window_matrix;
using quilta::window::lag_windows_mean_into;
using quilta::window::lag_windows_nanmean;
using quilta::window::MatrixView;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> series_10x2() {
  std::vector<double> s;
  for (int t = 0; t < 10; ++t) {
    s.push_back(t);
    // The offset of 100 makes a swap of the two columns visible.
    s.push_back(100 + t);
  }
  return s;
}
}  // namespace

TEST(LagWindowMatrix, LaysOutWindowsOldestFirstAndComesBack) {
  const auto s = series_10x2();
  const auto m = lag_window_matrix({s.data(), 10, 2}, 3);
  // Ten steps and windows of 3 give 10 - 3 + 1 = 8 rows, each 3 * 2 = 6 values wide.
  ASSERT_EQ(m.size(), 8u * 6u);
  EXPECT_EQ(std::vector<double>(m.begin(), m.begin() + 6), (std::vector<double>{0, 100, 1, 101, 2, 102}));
  // Step 5 stands in rows 5, 4, 3 at column blocks 0, 2, 4.
  EXPECT_EQ(m[5 * 6 + 0], 5);
  EXPECT_EQ(m[4 * 6 + 2], 5);
  EXPECT_EQ(m[3 * 6 + 4], 5);
  std::vector<double> back(20);
  lag_windows_mean_into({m.data(), 8, 6}, 10, 2, back);
  // The copies of a step are identical here, so their mean returns the series exactly.
  EXPECT_EQ(back, s);
  EXPECT_EQ(lag_windows_nanmean({m.data(), 8, 6}, 2), s);
  // A window longer than the series gives an empty result, whereas length 0 is an error.
  EXPECT_TRUE(lag_window_matrix({s.data(), 10, 2}, 11).empty());
  EXPECT_THROW(lag_window_matrix({s.data(), 10, 2}, 0), std::invalid_argument);
}

TEST(LagWindowMatrix, MeansOfDifferingCopies) {
  // Series 0..3, w = 2: step 1 stands at (0, 1) and (1, 0).
  std::vector<double> m{0, 1, 3, 2, 2, 3};
  std::vector<double> back(4);
  lag_windows_mean_into({m.data(), 3, 2}, 4, 1, back);
  // Step 1 has the copies 1 and 3, whose mean is 2.
  EXPECT_EQ(back, (std::vector<double>{0, 2, 2, 3}));
  m[1] = kNaN;
  lag_windows_mean_into({m.data(), 3, 2}, 4, 1, back);
  EXPECT_TRUE(std::isnan(back[1]));
  // With the first copy NaN, the skipping mean returns the remaining 3, while the plain mean above
  // is spoiled.
  EXPECT_EQ(lag_windows_nanmean({m.data(), 3, 2}, 1), (std::vector<double>{0, 3, 2, 3}));
}

TEST(LagWindowMatrix, RefusesShapesThatDoNotFit) {
  std::vector<double> m(6, 1.0), out(4);
  EXPECT_THROW(lag_windows_mean_into({m.data(), 3, 2}, 4, 0, out), std::invalid_argument);
  // Two rows of window 2 cover 2 + 2 - 1 = 3 steps, not the 4 asked for.
  EXPECT_THROW(lag_windows_mean_into({m.data(), 2, 2}, 4, 1, out), std::out_of_range);
  // A width of 3 cannot be split into steps of two columns.
  EXPECT_THROW(lag_windows_nanmean({m.data(), 2, 3}, 2), std::invalid_argument);
}
