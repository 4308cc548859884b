/*
 * Checks the two steps that turn a gappy series into a regression table: first find the rows whose
 * lags and target are all known, then gather the values for a chosen list of rows. The second step
 * follows the order of the list, so callers may shuffle or subset it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "quilta/window/lag_rows.hpp"

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
using Rows = std::vector<std::int64_t>;
}  // namespace

TEST(CompleteLagRows, SkipsRowsTouchingNaNOrTheEnds) {
  const std::vector<double> x{0, 1, 2, kNaN, 4, 5, 6, 7};
  // Row 2 is missing because its target, one step ahead, is the NaN at 3.
  EXPECT_EQ(quilta::window::complete_lag_rows(x, 1, 1), (Rows{0, 1, 4, 5, 6}));
  // Two lags need x[r - 1] as well, which removes rows 0 and 4.
  EXPECT_EQ(quilta::window::complete_lag_rows(x, 2, 1), (Rows{1, 5, 6}));
  EXPECT_EQ(quilta::window::complete_lag_rows(x, 2, 0), (Rows{1, 2, 5, 6, 7}));
  // A negative offset puts the target behind the row: row 5 is out because its target is x[3].
  EXPECT_EQ(quilta::window::complete_lag_rows(x, 1, -2), (Rows{2, 4, 6, 7}));
  EXPECT_TRUE(quilta::window::complete_lag_rows(x, 9, 1).empty());
  EXPECT_TRUE(quilta::window::complete_lag_rows(x, 1, 8).empty());
  EXPECT_THROW(quilta::window::complete_lag_rows(x, 0, 1), std::invalid_argument);
}

TEST(LagTable, GathersFeaturesNewestFirstInTheGivenRowOrder) {
  const std::vector<double> x{10, 11, 12, 13, 14, 15};
  const Rows rows{4, 2};
  std::vector<double> f(6), y(2);
  quilta::window::lag_table_into(x, rows, 3, 1, f, y);
  // Row 4 gives 14, 13, 12 with target 15, and it comes first because the list names it first.
  EXPECT_EQ(f, (std::vector<double>{14, 13, 12, 12, 11, 10}));
  EXPECT_EQ(y, (std::vector<double>{15, 13}));
  // Row 1 with three lags would need x[-1].
  EXPECT_THROW(quilta::window::lag_table_into(x, Rows{1}, 3, 1, std::span<double>(f).first(3),
                                              std::span<double>(y).first(1)),
               std::out_of_range);
  // The target of row 5 would be x[6], one past the end.
  EXPECT_THROW(quilta::window::lag_table_into(x, Rows{5}, 1, 1, std::span<double>(f).first(1),
                                              std::span<double>(y).first(1)),
               std::out_of_range);
  EXPECT_THROW(quilta::window::lag_table_into(x, rows, 3, 1, f, std::span<double>(y).first(1)),
               std::invalid_argument);
}
