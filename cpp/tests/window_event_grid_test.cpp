/*
 * Checks the path from event times to model windows: times are assigned to grid buckets, one
 * winner is kept per bucket, the winners and padding are emitted as rows, and windows of row
 * indices are cut from them. Each step is tested alone on hand-written input. In the emitted rows
 * and the windows, -1 marks padding in place of an index.
 */
#include "quilta/window/event_grid.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using quilta::window::BucketRule;
using V = std::vector<std::int64_t>;

TEST(EventGrid, BucketRulesOnFourPoints) {
  const std::vector<double> ts{-5, 4, 5, 6, 15, 25, 26, 30, 99, 9.9, 10, 29};
  // Halfway times go to the even bucket: 5 to 0, 15 to 2, 25 to 2. Times outside the grid are
  // clamped, so -5 lands in 0 and 99 in 3.
  EXPECT_EQ(quilta::window::assign_buckets(ts, 0, 10, 4, BucketRule::nearest), (V{0, 0, 0, 1, 2, 2, 3, 3, 3, 1, 1, 3}));
  // Causal takes the last grid point not after the time, so 9.9 stays in 0 and 10 starts bucket 1.
  EXPECT_EQ(quilta::window::assign_buckets(ts, 0, 10, 4, BucketRule::causal), (V{0, 0, 0, 0, 1, 2, 2, 3, 3, 0, 1, 2}));
  EXPECT_EQ(quilta::window::assign_buckets(ts, 0, 10, 1, BucketRule::causal), V(ts.size(), 0));
}

TEST(EventGrid, NearestWinnerFirstOfEqualDistances) {
  // Bucket 1 at time 10: events 1 (t 9) and 2 (t 11) are equally near; the first stays.
  const auto w = quilta::window::nearest_winners(V{0, 1, 1, 3}, std::vector<double>{0, 9, 11, 30}, 0, 10, 4);
  // Bucket 2 got no event and is absent here, not filled.
  EXPECT_EQ(w.bucket, (V{0, 1, 3}));
  EXPECT_EQ(w.event, (V{0, 1, 3}));
  EXPECT_EQ(w.dropped, 1);
}

TEST(EventGrid, PaddingRunsAreShortenedAndTheTailCut) {
  auto all = quilta::window::emit_grid_rows(V{0, 5}, V{0, 1}, 8, 0, 100);
  EXPECT_EQ(all.orig_index, (V{0, -1, -1, -1, -1, 1}));
  EXPECT_EQ(all.padded, 4);
  auto two = quilta::window::emit_grid_rows(V{0, 5}, V{0, 1}, 8, 2, 100);
  EXPECT_EQ(two.orig_index, (V{0, -1, 1}));
  // Of the empty buckets 1 to 4 just the first is kept, and grid_pos shows the jump from 1 to 5.
  EXPECT_EQ(two.grid_pos, (V{0, 1, 5}));
  EXPECT_EQ(two.skipped, 3 + 1);  // three of the inner run, one of the trailing two
  // The six rows shown above do not fit a cap of 5, and the call throws instead of truncating. The
  // next call fails because its buckets do not ascend.
  EXPECT_THROW(quilta::window::emit_grid_rows(V{0, 5}, V{0, 1}, 8, 0, 5), std::invalid_argument);
  EXPECT_THROW(quilta::window::emit_grid_rows(V{5, 0}, V{0, 1}, 8, 0, 100), std::invalid_argument);
}

TEST(EventGrid, WindowRowsInEveryMode) {
  EXPECT_EQ(quilta::window::window_index_rows(4, 3, 1, 0, 0), (V{0, 1, 2, 1, 2, 3}));
  EXPECT_EQ(quilta::window::window_index_rows(2, 2, 1, 1, 0), (V{-1, 0, 0, 1}));
  EXPECT_EQ(quilta::window::window_index_rows(2, 2, 1, 0, 1), (V{0, 1, 1, -1}));
  // With stride 3 the windows start at 0 and 3; row 6 cannot fill a third one and is dropped.
  EXPECT_EQ(quilta::window::window_index_rows(7, 3, 3, 0, 0), (V{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(quilta::window::window_index_rows(1, 3, 1, 0, 0).empty());
}
