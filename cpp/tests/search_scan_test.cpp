/*
 * Tests scan_partition, which walks ascending times and reports windows of a given duration as
 * start and end indices. The tests cover stride, repeated times, the avoided query span, refusals
 * at gaps, and the stop reasons. windows joins the parallel starts and ends into pairs for
 * comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quilta/search/scan.hpp"

namespace qs = quilta::search;

namespace {

std::vector<std::pair<std::int64_t, std::int64_t>> windows(const qs::ScanResult& r) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::size_t k = 0; k < r.starts.size(); ++k) out.emplace_back(r.starts[k], r.ends[k]);
  return out;
}

std::vector<double> steps(int n, double step) {
  std::vector<double> t;
  for (int i = 1; i <= n; ++i) t.push_back(step * i);
  return t;
}

}  // namespace

TEST(ScanPartition, EveryPositionEndsItsOwnWindowAndStrideSkips) {
  const auto t = steps(20, 10.0);  // 10 ... 200
  const auto all = qs::scan_partition(t, 30.0, 1000.0, 1030.0, 1, true, 0.3);
  // Time 40 at index 3 is the first with a point 30 earlier, so indices 3 to 19 each end a window,
  // 17 in all. Stride 2 keeps every second one, starting with the second, which leaves 8.
  ASSERT_EQ(all.starts.size(), 17u);
  EXPECT_EQ(windows(all).front(), std::make_pair(std::int64_t{0}, std::int64_t{3}));
  const auto strided = qs::scan_partition(t, 30.0, 1000.0, 1030.0, 2, true, 0.3);
  ASSERT_EQ(strided.starts.size(), 8u);
  EXPECT_EQ(windows(strided).front(), std::make_pair(std::int64_t{1}, std::int64_t{4}));
  EXPECT_EQ(all.stop, qs::ScanStop::kNone);
  EXPECT_EQ(all.first_refusal, -1);
}

TEST(ScanPartition, RepeatedTimesGiveOneWindowAndQuerySpanIsAvoided) {
  const std::vector<double> t{10, 20, 30, 40, 40, 40, 50};
  EXPECT_EQ(windows(qs::scan_partition(t, 30.0, 1000.0, 1030.0, 1, true, 0.3)),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}, {1, 6}}));
  // The window ending at 50 starts at 20, inside the span [15, 25]: passed over.
  EXPECT_EQ(windows(qs::scan_partition(t, 30.0, 15.0, 25.0, 1, true, 0.3)),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}}));
}

TEST(ScanPartition, ReportsTheFirstRefusalAndStops) {
  const std::vector<double> t{10, 20, 30, 60, 70, 80, 90};
  const auto r = qs::scan_partition(t, 30.0, 1000.0, 1030.0, 1, true, 0.3);
  EXPECT_EQ(windows(r), (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 6}}));
  // A window ending at 70 would start at 40, inside the gap between 30 and 60. The scan still goes
  // on past the refusal, as the window ending at index 6 shows.
  EXPECT_EQ(r.first_refusal, 4);
  EXPECT_EQ(r.first_refusal_time, 70.0);
  const auto unchecked = qs::scan_partition(t, 30.0, 1000.0, 1030.0, 1, false, 0.0);
  EXPECT_EQ(unchecked.first_refusal, -1);

  const auto out_of_order = qs::scan_partition(std::vector<double>{50, 40, 60, 70}, 10.0, 1000.0, 1030.0, 1, true, 0.3);
  EXPECT_EQ(out_of_order.stop, qs::ScanStop::kOutOfOrder);
  // time0 and time1 hold the offending neighbours in the order they were read.
  EXPECT_EQ(out_of_order.time0, 50.0);
  EXPECT_EQ(out_of_order.time1, 40.0);
  const auto single = qs::scan_partition(std::vector<double>{5}, 0.0, 1000.0, 1030.0, 1, true, 0.3);
  EXPECT_EQ(single.stop, qs::ScanStop::kTooFewTimes);
  // A stride of 0 is a caller error and throws, whereas unusable times are reported through stop.
  EXPECT_THROW(qs::scan_partition(t, 30.0, 0.0, 0.0, 0, true, 0.3), std::invalid_argument);
}
