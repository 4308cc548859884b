// Piecewise-linear segmentation of the engine (segment_by_regression).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "quilta/engine/keyed.hpp"

using namespace quilta::engine;

namespace {
CollectionPtr doubles(std::vector<std::int64_t> t, std::vector<double> v) {
  return Collection::make(Collection::Ticks::own(std::move(t)), {{Value(), Column::of_doubles(std::move(v))}}, false,
                          std::nullopt, std::nullopt);
}
std::vector<std::int64_t> ticks_of(const CollectionPtr& c) { return {c->ticks().begin(), c->ticks().end()}; }
}  // namespace

TEST(EngineRegressionSegments, CutsWhereTheLineBreaks) {
  std::vector<std::int64_t> t;
  std::vector<double> v;
  for (int i = 0; i < 30; ++i) {
    t.push_back(2 * i);
    v.push_back(i < 10 ? 0.5 * i : i < 20 ? 40.0 - 0.2 * i : 3.0 + 0.1 * i);
  }
  auto c = doubles(t, v);
  EXPECT_EQ(ticks_of(segment_by_regression(c, 1e-6, 0, false)), (std::vector<std::int64_t>{0, 20, 40}));
  // Relative to each segment's range: 1% of it is still far below the jumps.
  EXPECT_EQ(ticks_of(segment_by_regression(c, 0.01, 0, true)), (std::vector<std::int64_t>{0, 20, 40}));
  EXPECT_EQ(segment_by_regression(c, 100.0, 0, false)->size(), 1u);
  // skip: the first 12 values of a segment join untested, so each cut falls 12 values on.
  EXPECT_EQ(ticks_of(segment_by_regression(c, 1e-6, 12, false)), (std::vector<std::int64_t>{0, 24, 48}));
  EXPECT_EQ(segment_by_regression(doubles({}, {}), 1.0, 0, false)->size(), 0u);
}

TEST(EngineRegressionSegments, RefusesBadSettingsAndValues) {
  auto c = doubles({0, 1, 2}, {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0});
  EXPECT_THROW(segment_by_regression(c, 1.0, 0, false), std::invalid_argument);
  auto ok = doubles({0, 1}, {1.0, 2.0});
  EXPECT_THROW(segment_by_regression(ok, -1.0, 0, false), std::invalid_argument);
  EXPECT_THROW(segment_by_regression(ok, 1.0, -1, false), std::invalid_argument);
}
