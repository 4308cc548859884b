// Training-example windows around anchors and the aggregation of keyed series into one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "quilta/engine/curation.hpp"
#include "quilta/engine/keyed.hpp"

using namespace quilta::engine;

namespace {
CollectionPtr doubles(std::vector<std::int64_t> t, std::vector<double> v) {
  return Collection::make(Collection::Ticks::own(std::move(t)), {{Value(), Column::of_doubles(std::move(v))}}, false,
                          std::nullopt, std::nullopt);
}
BoundMultiTimeSeries keyed(std::vector<std::pair<Value, CollectionPtr>> series) {
  KeyedStore<CollectionPtr> store;
  for (auto& [k, c] : series) store.put(k, c);
  return BoundMultiTimeSeries(std::move(store));
}
// (key, label begin, label end, feature begin, feature end) of every window.
using Row = std::vector<std::size_t>;
std::vector<Row> rows(const std::vector<ExampleWindow>& w) {
  std::vector<Row> out;
  for (const auto& e : w) out.push_back({e.key, e.label_begin, e.label_end, e.feature_begin, e.feature_end});
  return out;
}
}  // namespace

TEST(EngineCuration, RegularGridGivesOneWindowPerTickShortAtTheEnds) {
  // Three values and the one after them: left 2, right 1, features at offsets 0..2, label 3.
  auto m = keyed({{Value::string("a"), doubles({0, 1, 2, 3, 4}, {0, 1, 2, 3, 4})}});
  auto w = rows(prediction_windows(m, nullptr, nullptr, 2, 1, {3, 3}, {0, 2}));
  std::vector<Row> expected = {{0, 1, 2, 0, 1}, {0, 2, 3, 0, 2}, {0, 3, 4, 0, 3}, {0, 4, 5, 1, 4}, {0, 5, 5, 2, 5}};
  EXPECT_EQ(w, expected);
}

TEST(EngineCuration, OffsetsCountInTicksOnAGappedSeries) {
  // Period 2 and three values: left 4, right 2, features at offsets 0..4, label at 5..6.
  auto m = keyed({{Value::integer(7), doubles({0, 2, 4, 8, 10}, {0, 1, 2, 3, 4})}});
  auto w = rows(prediction_windows(m, nullptr, nullptr, 4, 2, {5, 6}, {0, 4}));
  std::vector<Row> expected = {
      {0, 1, 2, 0, 1},  // t 0: window [-4, 2], features {0}, label {2} at offset 6
      {0, 2, 3, 0, 2},  // t 2: [-2, 4], features {0, 2}, label {4}
      {0, 3, 3, 0, 3},  // t 4: [0, 6], features {0, 2, 4}, nothing at 5..6
      {0, 4, 5, 2, 4},  // t 8: [4, 10], features {4, 8}, label {10}
      {0, 5, 5, 3, 5},  // t 10: [6, 12], features {8, 10}, the label lies past the end
  };
  EXPECT_EQ(w, expected);
}

TEST(EngineCuration, AnchorsLabelSeriesAndKeys) {
  auto a = doubles({0, 1, 2, 3}, {5, -1, 5, -1});
  auto b = doubles({0, 1}, {-1, 5});
  auto m = keyed({{Value::string("a"), a}, {Value::string("b"), b}});
  PredFn positive = [](const Value& v) {
    double d = 0;
    return numeric(v, d) && d > 0;
  };
  auto w = rows(prediction_windows(m, nullptr, &positive, 0, 1, {1, 1}, {0, 0}));
  std::vector<Row> expected = {{0, 1, 2, 0, 1}, {0, 3, 4, 2, 3}, {1, 2, 2, 1, 2}};
  EXPECT_EQ(w, expected);

  // Labels from another series of the same key, cut to the window.
  auto labels = keyed({{Value::string("b"), doubles({1, 2, 3}, {0, 0, 0})}, {Value::string("a"), doubles({2}, {1})}});
  w = rows(prediction_windows(m, &labels, &positive, 0, 2, {1, 5}, {0, 0}));
  expected = {{0, 0, 1, 0, 1}, {0, 1, 1, 2, 3}, {1, 1, 3, 1, 2}};
  EXPECT_EQ(w, expected);

  auto partial = keyed({{Value::string("a"), a}});
  EXPECT_THROW(prediction_windows(m, &partial, nullptr, 0, 1, {1, 1}, {0, 0}), KeyError);
  EXPECT_THROW(prediction_windows(m, nullptr, nullptr, -1, 1, {1, 1}, {0, 0}), std::invalid_argument);
  // An empty range, or one outside the window, selects nothing.
  w = rows(prediction_windows(m, nullptr, nullptr, 0, 1, {2, 9}, {1, 0}));
  for (const Row& r : w) EXPECT_TRUE(r[1] == r[2] && r[3] == r[4]);
}

TEST(EngineCuration, SegmentByAnchorStillCutsTheSameWindows) {
  auto c = doubles({0, 1, 2, 3, 4}, {1, 0, 1, 0, 1});
  PredFn one = [](const Value& v) { return v == Value::real(1.0); };
  auto s = segment_by_anchor(c, one, 1, 1, 0.3);  // 2's window shares 1 of its 3 ticks with 0's
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ(s->ticks()[0], -1);
  EXPECT_EQ(s->ticks()[1], 3);
}

TEST(EngineAggregate, UnionOfTicksInKeyOrderWithNullsAndPairedDuplicates) {
  auto m = keyed({{Value::integer(1), doubles({0, 1, 1}, {10, 11, 12})}, {Value::integer(0), doubles({1, 2}, {21, 22})}});
  std::vector<Value> seen;
  auto out = aggregate_series(m, [&](const Value& v) {
    seen.push_back(v);
    return v;
  });
  EXPECT_EQ((std::vector<std::int64_t>{out->ticks().begin(), out->ticks().end()}),
            (std::vector<std::int64_t>{0, 1, 1, 2}));
  std::vector<Value> expected = {
      Value::list({Value::real(10), Value()}), Value::list({Value::real(11), Value::real(21)}),
      Value::list({Value::real(12), Value()}), Value::list({Value(), Value::real(22)})};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(aggregate_series(keyed({}), [](const Value& v) { return v; })->size(), 0u);
}
