/*
 * Checks the functions that copy windows of a series into flat row layouts, and the transforms
 * applied to those rows: standardizing, differencing and their inverses. An anchor is the first
 * row after the lookback, so features lie before it and targets start at it. Series cells encode
 * row and column, which makes expected lists readable as positions. Most tests also probe the
 * bounds, where a window would reach outside the series or a buffer has the wrong size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "quilta/window/lag_layouts.hpp"

using quilta::window::MatrixView;

namespace {

// 10 rows x 3 columns, value = 10 * row + column.
std::vector<double> make_series() {
  std::vector<double> v(30);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 3; ++c) v[r * 3 + c] = 10.0 * r + c;
  return v;
}

}  // namespace

TEST(PerVariableRows, WindowMajorVariableMinor) {
  const auto data = make_series();
  const MatrixView x{data.data(), 10, 3};
  const std::vector<std::int64_t> cols{2, 0};
  // Anchors 3 and 4, lookback 3: rows a-3 .. a-1 of column 2, then of column 0.
  const auto rows = quilta::window::per_variable_rows(x, cols, 3, 2, -3, 3);
  const std::vector<double> want{2, 12, 22, 0, 10, 20, 12, 22, 32, 10, 20, 30};
  EXPECT_EQ(rows, want);
  // Targets of the same anchors, two steps ahead.
  const auto targets = quilta::window::per_variable_rows(x, cols, 3, 2, 0, 2);
  const std::vector<double> want_targets{32, 42, 30, 40, 42, 52, 40, 50};
  EXPECT_EQ(targets, want_targets);
  // Anchor 9 with two rows would need row 10, and anchor 2 with offset -3 would need row -1.
  EXPECT_THROW(quilta::window::per_variable_rows(x, cols, 9, 1, 0, 2), std::out_of_range);
  EXPECT_THROW(quilta::window::per_variable_rows(x, cols, 2, 1, -3, 3), std::out_of_range);
}

TEST(LagRows, PicksTheListedLagsInOrder) {
  const auto data = make_series();
  const MatrixView x{data.data(), 10, 3};
  // Column 0 with lags 2, 1 and column 1 with lags 1, 3; window 4 rows, anchors 4 and 5.
  const std::vector<std::int64_t> cols{0, 0, 1, 1};
  const std::vector<std::int64_t> lags{2, 1, 1, 3};
  const auto rows = quilta::window::lag_rows(x, cols, lags, 4, 2, 4);
  // Lag k reads row anchor - k. For anchor 4 that is rows 2 and 3 of column 0, then rows 3 and 1
  // of column 1.
  const std::vector<double> want{20, 30, 31, 11, 30, 40, 41, 21};
  EXPECT_EQ(rows, want);
}

TEST(LagRows, RejectsLagsOutsideTheWindowAndBadShapes) {
  const auto data = make_series();
  const MatrixView x{data.data(), 10, 3};
  const std::vector<std::int64_t> cols{0};
  const std::vector<std::int64_t> zero{0};
  const std::vector<std::int64_t> too_far{5};
  const std::vector<std::int64_t> two{1, 2};
  // Lag 0 would read the anchor row itself, which belongs to the targets; valid lags run from 1 to
  // the window length.
  EXPECT_THROW(quilta::window::lag_rows(x, cols, zero, 4, 1, 4), std::out_of_range);
  EXPECT_THROW(quilta::window::lag_rows(x, cols, too_far, 4, 1, 4), std::out_of_range);
  EXPECT_THROW(quilta::window::lag_rows(x, cols, two, 4, 1, 4), std::invalid_argument);
  const std::vector<std::int64_t> one{1};
  // The second anchor is 11, and its lag 1 would read row 10, past the last row 9.
  EXPECT_THROW(quilta::window::lag_rows(x, cols, one, 10, 2, 4), std::out_of_range);
}

TEST(PairwiseSum, ExactOnIntegersAcrossAllBranches) {
  // The sizes sit on both sides of 8 and 128, where the summation may change its method.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 100u, 128u, 129u, 1000u}) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 1.0);
    // Whole numbers of this size add without rounding, so any order of summation must give the
    // exact total, 500500 for n = 1000.
    EXPECT_EQ(quilta::window::pairwise_sum(v), n * (n + 1) / 2.0) << n;
  }
  // Below 8 values the sum runs left to right, as numpy's does.
  const std::vector<double> tenths{0.1, 0.1, 0.1};
  EXPECT_EQ(quilta::window::pairwise_sum(tenths), (0.1 + 0.1) + 0.1);
}

TEST(StandardizeRows, ScalesRowsAndTargetsByTheRowStatistics) {
  const std::vector<double> rows{1, 2, 3, 4, 4, 4};
  const std::vector<double> targets{5, 7};
  const auto s = quilta::window::standardize_rows(rows, 2, 3, targets, 1);
  const double sd = std::sqrt(2.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.mean[0], 2.0);
  EXPECT_DOUBLE_EQ(s.std[0], sd);
  EXPECT_DOUBLE_EQ(s.rows[0], -1.0 / sd);
  EXPECT_DOUBLE_EQ(s.rows[1], 0.0);
  // Targets use the mean and deviation of their own feature row, here (5 - 2) / sd, so target
  // values do not influence the scaling.
  EXPECT_DOUBLE_EQ(s.targets[0], 3.0 / sd);
  // A constant row has deviation 0, replaced by 1.
  EXPECT_EQ(s.std[1], 1.0);
  EXPECT_EQ(s.rows[3], 0.0);
  // With the deviation replaced by 1 the target is just shifted: 7 - 4 = 3.
  EXPECT_EQ(s.targets[1], 3.0);
  // The inverse needs the same statistics that scaled the rows, so they must be kept along with
  // the result.
  const auto back = quilta::window::unstandardize_rows(s.targets, 2, 1, s.mean, s.std);
  EXPECT_DOUBLE_EQ(back[0], 5.0);
  EXPECT_DOUBLE_EQ(back[1], 7.0);
}

TEST(StandardizeRows, EmptyRowsGiveNaNAndShapesAreChecked) {
  const std::vector<double> none;
  const std::vector<double> targets{1, 2};
  // A row without values has no mean, and the NaN carries over to its targets instead of raising
  // an error.
  const auto s = quilta::window::standardize_rows(none, 2, 0, targets, 1);
  EXPECT_TRUE(std::isnan(s.mean[0]) && std::isnan(s.std[0]) && std::isnan(s.targets[1]));
  EXPECT_THROW(quilta::window::standardize_rows(targets, 2, 3, targets, 1), std::invalid_argument);
  // Three rows cannot be restored from statistics that hold two values.
  const std::vector<double> three{1, 1, 1};
  EXPECT_THROW(quilta::window::unstandardize_rows(three, 3, 1, targets, targets),
               std::invalid_argument);
}

TEST(DifferenceRows, DiffsChangesAndLastLevels) {
  // One column 1, 3, 6, 10, 15, 21; lookback 3, horizon 2: anchors 3 and 4.
  const std::vector<double> data{1, 3, 6, 10, 15, 21};
  const MatrixView x{data.data(), 6, 1};
  const std::vector<std::int64_t> cols{0};
  const auto d = quilta::window::difference_rows(x, cols, cols, 3, 2, 3, 2);
  EXPECT_EQ(d.diffs, (std::vector<double>{2, 3, 3, 4}));
  // Changes are measured from the last level before the anchor, not from step to step: 10 - 6 = 4
  // and 15 - 6 = 9.
  EXPECT_EQ(d.changes, (std::vector<double>{4, 9, 5, 11}));
  EXPECT_EQ(d.last, (std::vector<double>{6, 10}));
  // Adding each row's last level undoes this: 4 + 6 = 10 and 9 + 6 = 15.
  const auto levels = quilta::window::add_row_levels(d.changes, 2, 2, d.last);
  EXPECT_EQ(levels, (std::vector<double>{10, 15, 15, 21}));
  // Read as four rows, the changes would need four last levels, and there are two.
  EXPECT_THROW(quilta::window::add_row_levels(d.changes, 4, 1, d.last), std::invalid_argument);
  // A third anchor, 5, would need row 6 for its second target. The next call has lookback 0 and so
  // no last level to subtract.
  EXPECT_THROW(quilta::window::difference_rows(x, cols, cols, 3, 3, 3, 2), std::out_of_range);
  EXPECT_THROW(quilta::window::difference_rows(x, cols, cols, 3, 1, 0, 1), std::invalid_argument);
}

TEST(GatherBlocksInto, ColumnRunsAndFullRowsMatchTheIndexedCopy) {
  const auto data = make_series();
  const MatrixView x{data.data(), 10, 3};
  // The column sets are a full row, a consecutive run, a reversed pair and a pair with a gap;
  // whichever way the copy is done, the result must be the same.
  for (const std::vector<std::int64_t>& cols : std::vector<std::vector<std::int64_t>>{
           {0, 1, 2}, {1, 2}, {2, 1}, {0, 2}}) {
    // Four anchors times three rows times the number of columns; the output must have exactly the
    // size the call implies.
    std::vector<double> out(4 * 3 * cols.size());
    quilta::window::gather_blocks_into(x, cols, 3, 4, -3, 3, out);
    std::size_t i = 0;
    // Anchors 3 to 6 with offset -3 each read the three rows before them, in the order anchor,
    // row, column.
    for (int a = 3; a < 7; ++a)
      for (int r = a - 3; r < a; ++r)
        for (const auto c : cols) EXPECT_EQ(out[i++], 10.0 * r + c);
  }
  std::vector<double> wrong(5);
  const std::vector<std::int64_t> all{0, 1, 2};
  EXPECT_THROW(quilta::window::gather_blocks_into(x, all, 3, 4, -3, 3, wrong),
               std::invalid_argument);
}
