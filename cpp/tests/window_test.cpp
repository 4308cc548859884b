/*
 * Tests how many windows fit in a series and how blocks of rows and chosen columns are copied into
 * a flat result ordered by window, then row, then column. The shared series encodes its own
 * position in each value, so an expected number shows which cell was read. The last case covers
 * ranges and shapes that must throw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "quilta/window/tensor.hpp"

using quilta::window::MatrixView;

namespace {

// 10 rows x 3 columns, value = 10 * row + column.
std::vector<double> make_series() {
  // For example, 52 can only come from row 5, column 2.
  std::vector<double> v(30);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 3; ++c) v[r * 3 + c] = 10.0 * r + c;
  return v;
}

}  // namespace

TEST(WindowCount, MatchesFormulaAndClampsAtZero) {
  // 10 - 3 - 2 + 1 = 6; a last argument of 2 removes two more windows.
  EXPECT_EQ(quilta::window::window_count(10, 3, 2, 0), 6u);
  EXPECT_EQ(quilta::window::window_count(10, 3, 2, 2), 4u);
  EXPECT_EQ(quilta::window::window_count(10, 3, 0, 0), 8u);
  EXPECT_EQ(quilta::window::window_count(5, 3, 2, 0), 1u);
  // Four rows are one short of the 3 + 2 that a single window needs.
  EXPECT_EQ(quilta::window::window_count(4, 3, 2, 0), 0u);
}

TEST(LookbackWindows, FirstAndLastWindowHoldTheRightRows) {
  const auto data = make_series();
  const MatrixView x{data.data(), 10, 3};
  const std::vector<std::int64_t> cols{2, 0};
  const auto t = quilta::window::lookback_windows(x, cols, 3, 2, 1);
  // Skipping one row leaves 10 - 1 - 3 - 2 + 1 = 5 windows of 3 rows by 2 columns.
  ASSERT_EQ(t.size(), 5u * 3u * 2u);
  // First window: rows 1..3, columns 2 then 0.
  EXPECT_DOUBLE_EQ(t[0], 12.0);
  EXPECT_DOUBLE_EQ(t[1], 10.0);
  EXPECT_DOUBLE_EQ(t[4], 32.0);
  // Last window: rows 5..7.
  const std::size_t last = 4 * 3 * 2;
  EXPECT_DOUBLE_EQ(t[last], 52.0);
  EXPECT_DOUBLE_EQ(t[last + 5], 70.0);
}

TEST(GatherBlocks, NegativeOffsetsAndTargets) {
  const auto data = make_series();
  const MatrixView x{data.data(), 10, 3};
  const std::vector<std::int64_t> cols{1};
  // Targets of anchors 3..8 with horizon 2: rows a, a+1.
  const auto y = quilta::window::gather_blocks(x, cols, 3, 6, 0, 2);
  ASSERT_EQ(y.size(), 12u);
  EXPECT_DOUBLE_EQ(y[0], 31.0);
  // The last block has anchor 8, and its second row is 9.
  EXPECT_DOUBLE_EQ(y[11], 91.0);
  // Zero-length blocks give an empty result without touching the data.
  EXPECT_TRUE(quilta::window::gather_blocks(x, cols, 10, 1, 0, 0).empty());
}

TEST(GatherBlocks, RejectsOutOfRangeRowsAndColumns) {
  const auto data = make_series();
  const MatrixView x{data.data(), 10, 3};
  const std::vector<std::int64_t> bad_col{3};
  const std::vector<std::int64_t> ok_col{0};
  EXPECT_THROW(quilta::window::gather_blocks(x, bad_col, 3, 1, 0, 1), std::out_of_range);
  // Anchor 9 is valid, but the block's second row would be 10.
  EXPECT_THROW(quilta::window::gather_blocks(x, ok_col, 9, 1, 0, 2), std::out_of_range);
  // The offset of -1 puts the first row before the data.
  EXPECT_THROW(quilta::window::gather_blocks(x, ok_col, 0, 1, -1, 2), std::out_of_range);
  EXPECT_THROW(quilta::window::lookback_windows(x, ok_col, 0, 1, 0), std::invalid_argument);
  // 8 + 3 rows exceed the 10 available, so no window fits.
  EXPECT_THROW(quilta::window::lookback_windows(x, ok_col, 8, 3, 0), std::invalid_argument);
}
