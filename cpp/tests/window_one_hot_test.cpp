#include "quilta/window/one_hot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

using quilta::window::one_hot_segments;
using C = std::vector<std::int32_t>;
using K = std::vector<std::int64_t>;

TEST(OneHot, TwoSegmentsOneOnePerStep) {
  // 2 samples x 2 steps x 2 segments (cardinalities 3 and 2), row-major.
  const C codes{0, 1, 2, 0, 1, 1, 0, 0};
  const auto r = one_hot_segments(codes, 2, 2, 2, K{3, 2});
  ASSERT_FALSE(r.failed);
  ASSERT_EQ(r.arrays.size(), 2u);
  EXPECT_EQ(r.arrays[0], (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(r.arrays[1], (std::vector<double>{0, 1, 1, 0, 0, 1, 1, 0}));
}

TEST(OneHot, FirstFailingStepIsReportedAndEndsTheConversion) {
  // Segment 0 is fine; segment 1 (cardinality 2) holds code 2 at step 1 and -1 at step 2.
  const C codes{0, 0, 0, 2, 0, -1};
  const auto r = one_hot_segments(codes, 1, 3, 2, K{1, 2});
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(r.arrays.size(), 1u);
  EXPECT_EQ(r.error.segment, 1);
  EXPECT_EQ(r.error.step, 1);
  EXPECT_EQ(r.error.min_code, 2);
  EXPECT_EQ(r.error.max_code, 2);
  // A cardinality of 0 admits no code.
  EXPECT_TRUE(one_hot_segments(C{0}, 1, 1, 1, K{0}).failed);
}

TEST(OneHot, EmptyShapesAndBadArguments) {
  EXPECT_EQ(one_hot_segments(C{}, 3, 0, 1, K{4}).arrays.at(0).size(), 0u);  // no steps: nothing to check
  EXPECT_TRUE(one_hot_segments(C{}, 2, 2, 0, K{}).arrays.empty());
  EXPECT_THROW(one_hot_segments(C{}, 0, 2, 1, K{3}), std::invalid_argument);  // steps without samples
  EXPECT_THROW(one_hot_segments(C{0, 1}, 1, 1, 1, K{2}), std::invalid_argument);  // size mismatch
  EXPECT_THROW(one_hot_segments(C{0}, 1, 1, 1, K{2, 2}), std::invalid_argument);  // more cardinalities
  EXPECT_THROW(one_hot_segments(C{0}, 1, 1, 1, K{-1}), std::invalid_argument);
}
