/*
 * Checks scores for failure warnings and the signed weights that rate early and late ones. A
 * prediction counts as correct when a failure follows within the window. Both series are masks of
 * equal length with a 1 at each chosen position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "quilta/anomaly/warning_windows.hpp"

namespace qa = quilta::anomaly;
using Mask = std::vector<std::uint8_t>;

namespace {

Mask mask(std::size_t n, std::initializer_list<int> positives) {
  Mask m(n, 0);
  for (int p : positives) m[static_cast<std::size_t>(p)] = 1;
  return m;
}

}  // namespace

TEST(WarningWindows, ScoresOfTheTenPointExample) {
  const Mask truth = mask(10, {4, 9});
  const Mask pred = mask(10, {2, 6, 8});
  EXPECT_DOUBLE_EQ(qa::window_precision(pred, truth, 2), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(qa::window_recall(pred, truth, 2), 1.0);
  // Failure windows cover 2..4 and 7..9, prediction windows 2..4 and 6..9: 6 shared positions out
  // of 7.
  EXPECT_DOUBLE_EQ(qa::window_accuracy(pred, truth, 2), 6.0 / 7.0);
}

TEST(WarningWindows, EmptyAndNegativeWindows) {
  const Mask none(6, 0);
  const Mask some = mask(6, {3});
  EXPECT_TRUE(std::isnan(qa::window_precision(none, some, 2)));
  EXPECT_TRUE(std::isnan(qa::window_recall(some, none, 2)));
  EXPECT_TRUE(std::isnan(qa::window_accuracy(none, none, 2)));
  EXPECT_EQ(qa::window_precision(some, some, -1), 0.0);
  EXPECT_EQ(qa::window_recall(some, some, -1), 0.0);
  // A negative window covers no position, so the union is empty and the ratio undefined.
  EXPECT_TRUE(std::isnan(qa::window_accuracy(some, some, -1)));
  // Same position, window 2: windows 1..3 and 3..5 share one position of five.
  EXPECT_DOUBLE_EQ(qa::window_accuracy(some, some, 2), 0.2);
}

TEST(WarningWindows, WeightsAndMissesOfTheTwentyPointExample) {
  const Mask truth = mask(20, {4, 10, 19});
  const Mask pred = mask(20, {2, 3, 11, 15});
  const auto w = qa::change_point_weights(pred, truth, 2);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_NEAR(w[0], 0.7615942, 5e-8);
  // Prediction 3 gets NaN because prediction 2 already took the failure at 4. The weights equal
  // tanh(distance / 2), so 2 steps early gives tanh(1).
  EXPECT_TRUE(std::isnan(w[1]));
  EXPECT_NEAR(w[2], -0.4621172, 5e-8);
  EXPECT_TRUE(std::isnan(w[3]));
  EXPECT_EQ(qa::missed_failures(pred, truth, 2), (std::vector<std::int64_t>{19}));
}

TEST(WarningWindows, BackwardMatchIsTheEarliestFailureAndNeverOverflows) {
  // The failure at 7 is matched rather than the nearer one at 9: tanh(-3 / 2).
  EXPECT_NEAR(qa::change_point_weights(mask(14, {10}), mask(14, {7, 9}), 3)[0], -0.9051483, 5e-8);
  // At distance -710 a plain exp(710) would exceed the range of a double.
  const auto far = qa::change_point_weights(mask(711, {710}), mask(711, {0}), 800);
  EXPECT_EQ(far[0], -1.0);
  EXPECT_EQ(qa::change_point_weight(0.0), 0.0);
  EXPECT_EQ(qa::change_point_weight(1000.0), 1.0);
}
