/*
 * Checks how lagged windows are laid out, filtered and scaled. The series value encodes its row
 * and column, so an expected list shows directly which cell went where. Functions that return
 * windows alone mark missing steps with NaN, while those that pair features with targets drop the
 * incomplete steps. The scaling test runs statistics, scaling and unscaling in that order, since
 * the means and deviations written by the first call feed the other two.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "quilta/window/lag_blocks.hpp"

using quilta::window::MatrixView;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 5 rows x 2 columns, value = 10 * row + column.
std::vector<double> make_series() {
  std::vector<double> v(10);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 2; ++c) v[r * 2 + c] = 10.0 * r + c;
  return v;
}

// NaN never equals itself, so a plain vector comparison would fail on expected gaps. The size
// assertion ends this helper before an index can run past the shorter vector, but the calling test
// carries on.
void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << "at " << i;
    }
  }
}

}  // namespace

TEST(StepLagWindows, ReachesIntoHistoryThenNaN) {
  const auto data = make_series();
  // The views do not own their data; both look into the same buffer, and x begins four values in,
  // after two rows of two.
  const MatrixView history{data.data(), 2, 2};     // rows 0, 1
  const MatrixView x{data.data() + 4, 3, 2};       // rows 2, 3, 4
  const MatrixView none{data.data(), 0, 2};
  // Each window ends with x's own row, oldest step first. The first one is rows 0, 1 and 2, two of
  // them taken from history.
  expect_same(quilta::window::step_lag_windows(history, x, 3),
              {0, 1, 10, 11, 20, 21, 10, 11, 20, 21, 30, 31, 20, 21, 30, 31, 40, 41});
  expect_same(quilta::window::step_lag_windows(none, x, 2),
              {kNaN, kNaN, 20, 21, 20, 21, 30, 31, 30, 31, 40, 41});
  // History and x must have the same number of columns.
  const MatrixView wide{data.data(), 1, 3};
  EXPECT_THROW(quilta::window::step_lag_windows(wide, x, 2), std::invalid_argument);
  EXPECT_THROW(quilta::window::step_lag_windows(none, x, 0), std::invalid_argument);
}

TEST(LeadRows, NearestStepFirstNaNPastTheEnd) {
  const auto data = make_series();
  const MatrixView x{data.data(), 3, 2};
  const std::vector<std::int64_t> cols{1};
  // Column 1 holds 1, 11, 21. Row 0 gets the next two values, row 1 gets 21 and then a gap, and
  // the last row has nothing ahead.
  expect_same(quilta::window::lead_rows(x, cols, 2), {11, 21, 21, kNaN, kNaN, kNaN});
  const std::vector<std::int64_t> bad{2};
  EXPECT_THROW(quilta::window::lead_rows(x, bad, 1), std::out_of_range);
}

TEST(ColumnLagRows, GapsDropWholeTimeSteps) {
  auto data = make_series();
  // Values are grouped by column within a time step: step 1 gives 0, 10 for column 0, then 1, 11
  // for column 1.
  expect_same(quilta::window::column_lag_windows(MatrixView{data.data(), 3, 2}, 2),
              {kNaN, 0, kNaN, 1, 0, 10, 1, 11, 10, 20, 11, 21});
  data[2 * 2 + 1] = kNaN;  // row 2, column 1
  const MatrixView x{data.data(), 5, 2};
  // A gap in one column removes the step for both columns, which keeps the rows of all columns
  // aligned.
  const auto res = quilta::window::column_lag_rows_with_targets(x, x, 1);
  // Row 2 has a gap, and row 1's target lies in row 2: steps 0 and 3 remain.
  ASSERT_EQ(res.rows, 2u);
  expect_same(res.features, {0, 1, 30, 31});
  expect_same(res.targets, {10, 11, 40, 41});
  const MatrixView narrow{data.data(), 5, 1};
  EXPECT_THROW(quilta::window::column_lag_rows_with_targets(x, narrow, 2), std::invalid_argument);
}

TEST(BlockRowStats, ExactZeroFlaggedAndNaNNot) {
  // Each row is two blocks of three values: {1,2,3} and {10,10,10}, then {1,NaN,3} and {4,4,4}.
  const std::vector<double> data{1, 2, 3, 10, 10, 10, 1, kNaN, 3, 4, 4, 4};
  const MatrixView x{data.data(), 2, 6};
  std::vector<double> mean(4), sd(4);
  std::vector<std::uint8_t> zero(4);
  quilta::window::block_row_stats_into(x, 3, 2, mean, sd, zero);
  EXPECT_DOUBLE_EQ(mean[0], 2.0);
  EXPECT_DOUBLE_EQ(sd[0], std::sqrt(2.0 / 3.0));
  // A deviation of exactly 0 is stored as 1 so that scaling can divide by it; the zero flag keeps
  // the information.
  EXPECT_EQ(sd[1], 1.0);
  EXPECT_EQ(zero, (std::vector<std::uint8_t>{0, 1, 0, 1}));
  EXPECT_TRUE(std::isnan(mean[2]) && std::isnan(sd[2]));

  std::vector<double> scaled(12), back(12);
  const MatrixView mu{mean.data(), 2, 2}, s{sd.data(), 2, 2};
  quilta::window::scale_blocks_into(x, 3, 2, mu, s, scaled);
  // (3 - 2) / sqrt(2/3) equals sqrt(1.5).
  EXPECT_DOUBLE_EQ(scaled[2], std::sqrt(1.5));
  EXPECT_EQ(scaled[4], 0.0);
  quilta::window::unscale_blocks_into(MatrixView{scaled.data(), 2, 6}, 3, 2, mu, s, back);
  EXPECT_NEAR(back[0], 1.0, 1e-15);
  // The constant block comes back exactly: 0 * 1 + 10.
  EXPECT_EQ(back[5], 10.0);
  // Three rows do not match the two rows of means and deviations.
  const MatrixView three_rows{data.data(), 3, 4};
  EXPECT_THROW(quilta::window::scale_blocks_into(three_rows, 2, 2, mu, s, scaled),
               std::invalid_argument);
}

TEST(StepLagRows, StepLayoutWithAllTargetColumns) {
  const auto data = make_series();
  const MatrixView x{data.data(), 5, 2};
  const std::vector<double> target{0, 10, 20, kNaN, 40};
  const MatrixView y{target.data(), 5, 1};
  // Step 2 loses its target; steps 1 and 3 remain.
  const auto res = quilta::window::step_lag_rows_with_targets(x, y, 2);
  ASSERT_EQ(res.rows, 2u);
  expect_same(res.features, {0, 1, 10, 11, 20, 21, 30, 31});
  expect_same(res.targets, {20, 40});
  const MatrixView short_y{target.data(), 4, 1};
  EXPECT_THROW(quilta::window::step_lag_rows_with_targets(x, short_y, 2), std::invalid_argument);
}
