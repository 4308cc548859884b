// Keyed-series operations, interpolators and expressions of the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quilta/engine/expr.hpp"
#include "quilta/engine/keyed.hpp"

using namespace quilta::engine;

namespace {
// NaN marks a missing observation. The helpers wrap plain ticks and values into a one-column
// series and unwrap results into vectors, so each test can compare an engine operation's output
// with literal lists. The tests go from filling and joining series, through expressions, to
// cutting a series into segments and mapping those back to values.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both vectors are taken by value and moved into the collection. The single column sits under the
// null key, which makes this a series without named keys.
CollectionPtr doubles(std::vector<std::int64_t> t, std::vector<double> v) {
  return Collection::make(Collection::Ticks::own(std::move(t)), {{Value(), Column::of_doubles(std::move(v))}}, false,
                          std::nullopt, std::nullopt);
}
std::vector<double> values_of(const CollectionPtr& c) {
  std::vector<double> out;
  for (std::size_t i = 0; i < c->size(); ++i) {
    // Starts as NaN because the result of numeric is not checked: an entry it leaves unwritten
    // shows up as NaN, not as the previous entry's number.
    double d = kNaN;
    numeric(c->value_at(i), d);
    out.push_back(d);
  }
  return out;
}
std::vector<std::int64_t> ticks_of(const CollectionPtr& c) { return {c->ticks().begin(), c->ticks().end()}; }
}  // namespace

TEST(EngineInterpolators, FillGapsFromTheirNeighbours) {
  // The gap at tick 1 is equally far from both neighbours, and the one at tick 4 is nearer to tick
  // 5. Nearest therefore gives 1 for the first, the earlier side winning the tie, and 11 for the
  // second.
  auto c = doubles({0, 1, 2, 4, 5}, {1.0, kNaN, 3.0, kNaN, 11.0});
  Value nan = Value::real(kNaN);
  auto lin = values_of(fillna(c, *linear_interpolator(), nan));
  EXPECT_EQ(lin[1], 2.0);
  EXPECT_NEAR(lin[3], 3.0 + 8.0 * 2.0 / 3.0, 1e-12);  // between (2, 3) and (5, 11)
  EXPECT_EQ(values_of(fillna(c, *nearest_interpolator(), nan)), (std::vector<double>{1, 1, 3, 11, 11}));
  EXPECT_EQ(values_of(fillna(c, *prev_interpolator(Value()), nan)), (std::vector<double>{1, 1, 3, 3, 11}));
  EXPECT_EQ(values_of(fillna(c, *next_interpolator(Value()), nan)), (std::vector<double>{1, 3, 3, 11, 11}));
  // Cubic at tick 4: the Lagrange polynomial through (0, 1), (2, 3) and (5, 11), two known
  // values before and one after.
  auto cubic = values_of(fillna(c, *cubic_interpolator(-1.0), nan));
  const double x[3] = {0, 2, 5}, y[3] = {1, 3, 11};
  double expected = 0;
  for (int i = 0; i < 3; ++i) {
    // The weight of point i is 1 at its own tick and 0 at the other two. At tick 4 the weights are
    // -0.2, 2/3 and 8/15, which sum to 1 and give about 7.667, distinct from the linear 8.333.
    double w = 1;
    for (int j = 0; j < 3; ++j)
      if (j != i) w *= (4 - x[j]) / (x[i] - x[j]);
    expected += w * y[i];
  }
  EXPECT_NEAR(cubic[3], expected, 1e-12);
}

TEST(EngineInterpolators, ResampleKeepsGridObservations) {
  // Starts off the grid and ends with two observations at tick 4. With step 2 the grid is the
  // multiples of 2 within [-3, 4], and the later duplicate, 40, is the one kept. Value equals tick
  // at -3 and 1, so linear filling gives -2 at tick -2.
  auto c = doubles({-3, 1, 4, 4}, {-3.0, 1.0, 4.0, 40.0});
  auto r = resample(c, 2, *linear_interpolator());
  EXPECT_EQ(ticks_of(r), (std::vector<std::int64_t>{-2, 0, 2, 4}));
  EXPECT_EQ(values_of(r)[3], 40.0);
  EXPECT_NEAR(values_of(r)[0], -2.0, 1e-12);
  EXPECT_THROW(resample(c, 0, *linear_interpolator()), std::invalid_argument);
}

TEST(EngineJoins, TickSetsFollowTheKind) {
  // Left values equal their ticks, so a joined value tells which left observation it came from.
  auto l = doubles({1, 3, 4}, {1, 3, 4});
  auto r = doubles({2, 3, 4, 5}, {1, 2, 3, 4});
  auto left_value = [](const Value& a, const Value&) { return a; };
  auto nul = nullify_interpolator();
  EXPECT_EQ(ticks_of(join(l, r, JoinKind::Inner, left_value, *nul, *nul)), (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(ticks_of(join(l, r, JoinKind::Full, left_value, *nul, *nul)), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // The outer kinds give just the ticks with no match on the other side: 1 is in the left series
  // alone, 2 and 5 in the right alone. Ticks 3 and 4, found in both, are left out.
  EXPECT_EQ(ticks_of(join(l, r, JoinKind::LeftOuter, left_value, *nul, *nul)), (std::vector<std::int64_t>{1}));
  // The first interpolator supplies the missing left values: the last one before tick 2 is 1, and
  // before tick 5 it is 4.
  auto ro = join(l, r, JoinKind::RightOuter, left_value, *prev_interpolator(Value()), *nul);
  EXPECT_EQ(ticks_of(ro), (std::vector<std::int64_t>{2, 5}));
  EXPECT_EQ(values_of(ro), (std::vector<double>{1, 4}));
}

TEST(EngineExpressions, PythonArithmeticAndChecks) {
  auto id = expr_id(ExprType::Number);
  auto big = expr_constant(Value::integer(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(expr_arith('+', id, expr_constant(Value::integer(2))) ->evaluate(Value::integer(3)).as_int(), 5);
  EXPECT_EQ(expr_arith('+', big, big)->evaluate(Value()).kind(), Kind::Double);  // overflow leaves int64
  EXPECT_EQ(expr_arith('/', id, expr_constant(Value::integer(2)))->evaluate(Value::integer(3)).as_double(), 1.5);
  // Division by an integer zero yields infinity instead of throwing, unlike in Python.
  EXPECT_TRUE(std::isinf(expr_arith('/', id, expr_constant(Value::integer(0)))->evaluate(Value::integer(1)).as_double()));
  // The operand type is known here, so building the expression throws. The comparison below takes
  // Any, so its mismatch shows only on evaluation, where null compares as false without an error.
  EXPECT_THROW(expr_arith('+', expr_constant(Value::string("5")), id), TypeError);
  auto lt = expr_compare("lessThan", expr_id(ExprType::Any), expr_constant(Value::integer(1)));
  EXPECT_THROW(lt->evaluate(Value::string("a")), TypeError);
  EXPECT_FALSE(lt->evaluate(Value()).as_bool());
}

TEST(EngineExpressions, MatchesIsAFullLinearTimeMatch) {
  auto s = expr_id(ExprType::String);
  auto m = expr_matches(s, expr_constant(Value::string("(a+)+$")));
  // Nested repeats make a backtracking matcher try exponentially many splits of the run of a's
  // before it gives up at the final "!". At this length such a matcher would not finish.
  EXPECT_FALSE(m->evaluate(Value::string(std::string(100000, 'a') + "!")).as_bool());
  EXPECT_TRUE(m->evaluate(Value::string("aaa")).as_bool());
  EXPECT_THROW(expr_matches(s, expr_constant(Value::string("(a"))), std::invalid_argument);
}

TEST(EngineSegments, AnnotationsTransformsAndFlatten) {
  // Gives two windows, with values {1, 2} and {3, 4}, starting at ticks 1 and 3.
  auto segs = segment_count(doubles({1, 2, 3, 4}, {1, 2, 3, 4}), 2, 2, true);
  Value name = Value::string("n");
  auto noted = annotate_segments(segs, name, [](const SegmentValue& s) { return Value::integer(std::int64_t(s.observations->size())); });
  EXPECT_EQ(noted->value_at(1).as_segment().annotations, (ValueMap{{name, Value::integer(2)}}));
  EXPECT_TRUE(segs->value_at(1).as_segment().annotations.empty());  // input unchanged

  // Returns the doubled series together with a statistic k, its first doubled value. Reading v[0]
  // requires a segment that is not empty.
  RecordingFn twice = [](const CollectionPtr& c) {
    auto v = values_of(c);
    for (double& x : v) x *= 2;
    return Recorded{doubles(ticks_of(c), v), {{Value::string("k"), Value::real(v[0])}}};
  };
  auto t = transform_segments(noted, twice, nullptr);
  const SegmentValue& s = t->value_at(1).as_segment();
  EXPECT_EQ(values_of(s.observations), (std::vector<double>{6, 8}));
  EXPECT_EQ(s.start, 3);
  EXPECT_EQ(s.annotations.size(), 2u);  // kept, plus the recorded statistic
  // Maps recorded names to annotation names: k is stored as "first", with value 2 for the first
  // segment. A name the function never recorded, as in the next map, raises KeyError.
  ValueMap rename{{Value::string("k"), Value::string("first")}};
  EXPECT_EQ(transform_segments(segs, twice, &rename)->value_at(0).as_segment().annotations,
            (ValueMap{{Value::string("first"), Value::real(2)}}));
  ValueMap missing{{Value::string("x"), Value::string("y")}};
  EXPECT_THROW(transform_segments(segs, twice, &missing), KeyError);

  // Without a key function each segment is keyed by its start, so the second entry has key 3 and
  // carries its annotation along.
  auto flat = flatten_segments(noted, nullptr);
  ASSERT_EQ(flat->size(), 2u);
  EXPECT_EQ(flat->store().entries()[1].first, Value::integer(3));
  EXPECT_EQ(flat->annotations_of(Value::integer(3)).size(), 1u);
  // Gives both segments the same key, which flattening rejects instead of merging them.
  ValueFn same = [](const Value&) { return Value::integer(0); };
  EXPECT_THROW(flatten_segments(noted, &same), std::invalid_argument);
  EXPECT_THROW(annotate_segments(doubles({1}, {1}), name, [](const SegmentValue&) { return Value(); }), TypeError);
}

// One series cut by a segmenter, then every segment replaced by the list of its values: the
// road of the segmenter blocks.
TEST(EngineSegments, OneSeriesCutBySegmenterAndMappedToValueLists) {
  auto series = doubles({1, 2, 3, 5, 8}, {1, 2, 2, 4, 5});
  ValueFn to_list = [](const Value& v) {
    const SegmentValue& s = segment_of(v, "to_list");
    ValueList out;
    for (std::size_t i = 0; i < s.observations->size(); ++i) out.push_back(s.observations->value_at(i));
    return Value::list(std::move(out));
  };
  // Cuts first, then maps each segment to one list, so the result has one entry per segment.
  auto lists_of = [&](const Segmenter& s, const CollectionPtr& c) { return map_values(s.segment(c), to_list); };
  auto list = [](std::vector<double> v) {
    ValueList out;
    for (double d : v) out.push_back(Value::real(d));
    return Value::list(std::move(out));
  };

  Segmenter windows("segment(3, 3, False)", [](const CollectionPtr& c) { return segment_count(c, 3, 3, false); });
  auto by_count = lists_of(windows, series);
  EXPECT_EQ(ticks_of(by_count), (std::vector<std::int64_t>{1, 5}));  // ticked at the window's start
  // ASSERT, not EXPECT: a wrong size ends the test before the lines below index past the end.
  ASSERT_EQ(by_count->size(), 2u);
  EXPECT_EQ(by_count->value_at(0), list({1, 2, 2}));
  EXPECT_EQ(by_count->value_at(1), list({4, 5}));  // the short tail kept without enforce_size
  // With the size enforced, the two-value tail {4, 5} is dropped.
  EXPECT_EQ(segment_count(series, 3, 3, true)->size(), 1u);

  // A new segment starts wherever the value differs from the one before: {1}, {2, 2}, {4}, {5},
  // ticked at 1, 2, 5 and 8.
  Segmenter changes("segmentByChangePoint()", [](const CollectionPtr& c) { return segment_by_change_point(c, nullptr); });
  auto by_change = lists_of(changes, series);
  ASSERT_EQ(by_change->size(), 4u);
  EXPECT_EQ(by_change->value_at(1), list({2, 2}));
  EXPECT_EQ(ticks_of(by_change), (std::vector<std::int64_t>{1, 2, 5, 8}));

  Segmenter times("segmentByTime(4, 4)", [](const CollectionPtr& c) { return segment_by_time(c, 4, 4); });
  auto by_time = lists_of(times, series);  // [1, 5), [5, 9)
  ASSERT_EQ(by_time->size(), 2u);
  EXPECT_EQ(by_time->value_at(1), list({4, 5}));

  EXPECT_EQ(lists_of(windows, doubles({}, {}))->size(), 0u);
  EXPECT_THROW(map_values(series, to_list), TypeError);  // a plain series holds no segments
  EXPECT_EQ(series->size(), 5u);                          // the input is left as it was
}
