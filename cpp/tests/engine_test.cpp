// Engine values, collections, series, builder, time references and state text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "quilta/engine/collection.hpp"
#include "quilta/engine/series.hpp"
#include "quilta/engine/state_text.hpp"
#include "quilta/engine/records.hpp"
#include "quilta/engine/trs.hpp"

using namespace quilta::engine;

namespace {
std::vector<std::int64_t> ticks_of(const Collection& c) { return {c.ticks().begin(), c.ticks().end()}; }
// data() is untyped, so the cast holds only for a column of kind Double; callers must make sure of
// that.
std::vector<double> doubles_of(const Column& c) {
  auto* p = static_cast<const double*>(c.data());
  return {p, p + c.size()};
}
// Builds one column under the null key that owns its buffers. The lengths are not compared here,
// so a mismatch reaches Collection::make, which the length test relies on.
CollectionPtr doubles(std::vector<std::int64_t> t, std::vector<double> v) {
  return Collection::make(Collection::Ticks::own(std::move(t)), {{Value(), Column::of_doubles(std::move(v))}}, false,
                          std::nullopt, std::nullopt);
}
}  // namespace

TEST(EngineCollection, BorrowedBuffersAreNotCopiedWhenSorted) {
  std::vector<std::int64_t> t{1, 2, 4};
  std::vector<double> v{1.5, 2.5, 3.5};
  // Borrowing stores the caller's pointers, so t and v have to outlive c; the pointer comparisons
  // below show that no copy was made.
  auto c = Collection::make(Collection::Ticks::borrow(t.data(), 3, nullptr),
                            {{Value(), Column::borrow(ColumnKind::Double, v.data(), 3, 0, nullptr)}}, false,
                            std::nullopt, std::nullopt);
  EXPECT_EQ(c->ticks().data(), t.data());
  EXPECT_EQ(c->column().data(), v.data());
  EXPECT_TRUE(c->host_backed());
  ASSERT_TRUE(c->iat());
  // No spacing was passed in, so it comes from the ticks: 1, 2, 4 have gaps of 1 and 2.
  EXPECT_EQ(c->iat()->min, 1);
  EXPECT_EQ(c->iat()->max, 2);
}

TEST(EngineCollection, UnsortedTicksAreStableSortedIntoAnOwnedCopy) {
  std::vector<std::int64_t> t{5, 3, 5, 1};
  std::vector<double> v{1, 2, 3, 4};
  auto c = Collection::make(Collection::Ticks::borrow(t.data(), 4, nullptr),
                            {{Value(), Column::borrow(ColumnKind::Double, v.data(), 4, 0, nullptr)}}, false,
                            Iat{7, 7}, std::nullopt);
  EXPECT_EQ(ticks_of(*c), (std::vector<std::int64_t>{1, 3, 5, 5}));
  EXPECT_EQ(doubles_of(c->column()), (std::vector<double>{4, 2, 1, 3}));  // equal ticks keep their order
  EXPECT_EQ(t, (std::vector<std::int64_t>{5, 3, 5, 1}));                  // the caller's buffer is untouched
  // Once sorted, the data sits in the collection's own copy and no longer in the caller's memory.
  EXPECT_FALSE(c->host_backed());
  EXPECT_EQ(c->iat()->min, 0);
  EXPECT_EQ(c->iat()->max, 2);
}

TEST(EngineCollection, LengthMismatchIsRejected) {
  EXPECT_THROW(doubles({1, 2}, {1.0}), std::invalid_argument);
}

TEST(EngineCollection, RangeBounds) {
  auto c = doubles({1, 2, 3, 3, 5}, {1, 2, 3, 4, 5});
  struct Case {
    std::int64_t s, e;
    bool incl;
    std::vector<std::int64_t> want;
  };
  // The flag affects only the end bound: 2 to 3 keeps both observations at tick 3 when inclusive
  // and drops both when not. A range that falls in a gap, or whose end lies before its start,
  // gives an empty collection and no error.
  for (const Case& k : {Case{2, 3, true, {2, 3, 3}}, Case{2, 3, false, {2}}, Case{0, 100, true, {1, 2, 3, 3, 5}},
                        Case{4, 4, true, {}}, Case{5, 5, true, {5}}, Case{5, 1, true, {}}}) {
    EXPECT_EQ(ticks_of(*c->range(k.s, k.e, k.incl)), k.want) << k.s << " " << k.e << " " << k.incl;
  }
}

TEST(EngineBuilder, InfersColumnKinds) {
  struct Case {
    std::vector<Value> values;
    ColumnKind kind;
  };
  // A typed column needs every value to be of one kind, and arrays also of one length. Integers
  // next to a real are not widened to Double; the column becomes Generic and keeps each value as
  // it was added.
  std::vector<Case> cases = {
      {{Value::real(1), Value::real(2)}, ColumnKind::Double},
      {{Value::integer(1), Value::integer(2)}, ColumnKind::Int},
      {{Value::boolean(true), Value::boolean(false)}, ColumnKind::Bool},
      {{Value::array({1, 2}), Value::array({3, 4})}, ColumnKind::Vector},
      {{Value::array({1, 2}), Value::array({3})}, ColumnKind::Generic},
      {{Value::real(1), Value::string("a")}, ColumnKind::Generic},  // no coercion to text
      {{Value::integer(1), Value::real(2)}, ColumnKind::Generic},
      {{Value::string("a"), Value::string("b")}, ColumnKind::Generic},
  };
  for (auto& k : cases) {
    ObservationBuilder b;
    std::int64_t t = 0;
    for (auto& v : k.values) b.add(t++, v);
    auto c = b.result();
    EXPECT_FALSE(c->is_dict());
    // The kind is checked on its own because integer 1 and real 1.0 compare equal, so the value
    // comparison below would not notice a widened column.
    EXPECT_EQ(c->column().kind(), k.kind);
    for (std::size_t i = 0; i < k.values.size(); ++i) EXPECT_EQ(c->value_at(i), k.values[i]);
  }
}

TEST(EngineBuilder, MapsSharingKeysBecomeColumns) {
  ObservationBuilder b;
  auto m = [](double a, std::int64_t c) {
    return Value::map({{Value::string("a"), Value::real(a)}, {Value::string("c"), Value::integer(c)}});
  };
  // Added out of tick order, so row 0 of the result has to be the second map; this shows that the
  // columns of all keys are reordered together with the ticks.
  b.add(2, m(2.5, 7));
  b.add(1, m(1.5, 9));
  auto c = b.result();
  ASSERT_TRUE(c->is_dict());
  EXPECT_EQ(ticks_of(*c), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(c->column(Value::string("a")).kind(), ColumnKind::Double);
  EXPECT_EQ(c->column(Value::string("c")).kind(), ColumnKind::Int);
  EXPECT_EQ(c->value_at(0), m(1.5, 9));
  EXPECT_THROW(c->column(Value::string("zz")), KeyError);
  // A map with other keys makes the column generic: nothing is lost.
  b.add(3, Value::map({{Value::string("b"), Value::real(1)}}));
  // result() leaves the builder's rows in place, so this second call sees the first two maps as
  // well as the new one.
  auto g = b.result();
  EXPECT_FALSE(g->is_dict());
  EXPECT_EQ(g->size(), 3u);
}

TEST(EngineBuilder, StableSortKeepsDuplicatesAndContent) {
  ObservationBuilder b;
  b.add(5, Value::real(1));
  b.add(7, Value::real(2));
  b.add(5, Value::real(3));
  auto c = b.result();
  EXPECT_EQ(ticks_of(*c), (std::vector<std::int64_t>{5, 5, 7}));
  // Ticks 5, 7, 5 with values 1, 2, 3 become 5, 5, 7 with 1, 3, 2: the two observations at tick 5
  // both stay, in the order they were added.
  EXPECT_EQ(doubles_of(c->column()), (std::vector<double>{1, 3, 2}));
  EXPECT_EQ(b.size(), 3u);
  b.clear();
  EXPECT_TRUE(b.empty());
  // A cleared builder still gives a usable collection of size 0, not a null pointer.
  EXPECT_EQ(b.result()->size(), 0u);
}

TEST(EngineTRS, GranularityAndFormatting) {
  EXPECT_THROW(TRS(0, 0), std::invalid_argument);
  // 1,500,000 ns is 1.5 ms, which comes back as 1.
  TRS t(1'500'000, 0);
  EXPECT_EQ(t.granularity_millis(), 1);  // truncates
  // 2021-03-04T05:06:07.123456789Z
  std::int64_t ns = 1614834367123456789LL;
  // Six fraction digits cut the nanoseconds off: rounding .123456789 would have ended in 457. The
  // optional offset prints as Z for UTC.
  EXPECT_EQ(format_instant(ns, "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX]"), "2021-03-04T05:06:07.123456Z");
  EXPECT_EQ(iso_instant(ns), "2021-03-04T05:06:07.123456789Z");
  EXPECT_EQ(iso_instant(0), "1970-01-01T00:00:00Z");
  // Instants before 1970 must be split with floor division: -1 ns belongs to the second before the
  // epoch, with a fraction of 999999999.
  EXPECT_EQ(iso_instant(-1), "1969-12-31T23:59:59.999999999Z");
  EXPECT_THROW(format_instant(0, "yyyy-QQ"), std::invalid_argument);
  // Tick 2 at the largest granularity does not fit in 64 bits, and signed overflow is undefined in
  // C++, so it has to be detected and thrown.
  EXPECT_THROW(TRS(std::numeric_limits<std::int64_t>::max(), 0).instant_ns(2), std::overflow_error);
}

namespace {
// Passes the requested range straight on to its input, so only the observations asked for are read
// and doubled. The ticks are copied unchanged, so they are still in order.
struct Doubler : UnaryTransform {
  CollectionPtr evaluate(const TimeSeriesPtr& in, std::int64_t s, std::int64_t e, bool incl) const override {
    auto c = in->materialize(s, e, incl);
    std::vector<double> v(c->size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 2 * c->value_at(i).as_double();
    return Collection::make(Collection::Ticks::own({c->ticks().begin(), c->ticks().end()}),
                            {{Value(), Column::of_doubles(std::move(v))}}, false, std::nullopt, std::nullopt);
  }
};
struct Failing : UnaryTransform {
  CollectionPtr evaluate(const TimeSeriesPtr&, std::int64_t, std::int64_t, bool) const override {
    throw std::invalid_argument("evaluate: refused");
  }
};
}  // namespace

TEST(EngineSeries, LazyTransformsMaterializeRanges) {
  auto ts = TimeSeries::from_observations(doubles({1, 2, 3, 4}, {1, 2, 3, 4}), false, std::nullopt);
  auto d = ts->transform(std::make_shared<Doubler>());
  EXPECT_EQ(doubles_of(d->materialize(2, 3, true)->column()), (std::vector<double>{4, 6}));
  // With the end excluded, 2 to 4 covers ticks 2 and 3, the same observations as 2 to 3 inclusive
  // above.
  EXPECT_EQ(doubles_of(d->materialize(2, 4, false)->column()), (std::vector<double>{4, 6}));
  // What evaluate throws reaches the caller of materialize with its type intact.
  EXPECT_THROW(ts->transform(std::make_shared<Failing>())->materialize(), std::invalid_argument);
}

TEST(EngineSeries, MultiSeriesGroupsInFirstAppearanceOrder) {
  std::vector<std::pair<Value, std::pair<std::int64_t, Value>>> obs = {
      {Value::string("b"), {3, Value::real(1)}},
      {Value::string("a"), {1, Value::real(2)}},
      {Value::string("b"), {1, Value::real(3)}},
  };
  auto m = MultiTimeSeries::from_observations(obs);
  ASSERT_EQ(m->size(), 2u);
  // Entries follow the order in which keys first appear, so b comes before a although it sorts
  // after it.
  EXPECT_EQ(m->store().entries()[0].first, Value::string("b"));
  auto b = m->store().get(Value::string("b"))->materialize();
  // Each key's series is sorted by itself: b was given at ticks 3 and then 1.
  EXPECT_EQ(ticks_of(*b), (std::vector<std::int64_t>{1, 3}));
  EXPECT_THROW(m->store().get(Value::string("zz")), KeyError);
}

TEST(EngineValue, EqualityHashAndText) {
  EXPECT_EQ(Value::integer(1), Value::real(1.0));
  // Values that compare equal must hash equally, or a hash lookup with integer 1 could miss an
  // entry stored under 1.0.
  EXPECT_EQ(Value::integer(1).hash(), Value::real(1.0).hash());
  // Unlike the two number kinds, a list and a tuple with the same content stay distinct.
  EXPECT_NE(Value::list({Value::integer(1)}), Value::tuple({Value::integer(1)}));
  EXPECT_EQ(Value::tuple({Value::integer(1)}).to_string(), "(1,)");
  EXPECT_EQ(Value::map({{Value::string("a"), Value::real(0.1)}}).to_string(), "{'a': 0.1}");
  // A whole real keeps its decimal part in text, which tells it apart from an integer.
  EXPECT_EQ(Value::real(2).to_string(), "2.0");
}

TEST(EngineStats, MatchesLinearPercentiles) {
  std::vector<double> x{4, 1, 3, 2};
  auto s = NumStats::of(x);
  EXPECT_DOUBLE_EQ(s.mean, 2.5);
  // The population form, dividing by n: the squared deviations from 2.5 sum to 5, and 5 / 4 =
  // 1.25.
  EXPECT_DOUBLE_EQ(s.std, std::sqrt(1.25));
  // Percentiles interpolate over the sorted values 1, 2, 3, 4: 0.25 * 3 = 0.75 of the way from the
  // first to the second gives 1.75.
  EXPECT_DOUBLE_EQ(s.q25, 1.75);
  EXPECT_DOUBLE_EQ(s.q50, 2.5);
  EXPECT_DOUBLE_EQ(s.q75, 3.25);
  EXPECT_TRUE(std::isnan(NumStats::of({}).mean));
}

namespace {
// Collects content that is awkward in a line-based text: a newline inside a string, NaN, and keys
// of two kinds. Both maps share their keys, so the result has one column per key.
CollectionPtr sample_collection() {
  ObservationBuilder b;
  b.add(1, Value::map({{Value::string("x"), Value::real(-0.1)}, {Value::integer(3), Value::string("a b\nc")}}));
  b.add(2, Value::map({{Value::string("x"), Value::real(std::numeric_limits<double>::quiet_NaN())},
                       {Value::integer(3), Value::string("")}}));
  return b.result(TRS(1'000'000, 86'400'000'000'000LL));
}
}  // namespace

TEST(EngineStateText, RoundTripsBitForBit) {
  std::vector<CollectionPtr> cases = {sample_collection(), doubles({1, 5}, {0.1, -0.0}), Collection::empty()};
  ObservationBuilder b;
  b.add(1, Value::list({Value::tuple({Value::integer(1), Value::null()}), Value::array({1.25})}));
  b.add(2, Value::boolean(true));
  cases.push_back(b.result());
  ObservationBuilder v;
  v.add(1, Value::array({1, 2}));
  // The second array shares tick 1 with the first, so the round trip also covers equal ticks along
  // with a vector column of width 2.
  v.add(1, Value::array({3, 4}));
  cases.push_back(v.result());
  for (const auto& c : cases) {
    std::string text = state::write_collection(*c);
    auto back = state::read_collection(text);
    // Comparing the rewritten text also covers Generic columns, which the byte comparison below
    // leaves out.
    EXPECT_EQ(state::write_collection(*back), text);
    EXPECT_EQ(ticks_of(*back), ticks_of(*c));
    // Fatal, because the loop below indexes both column lists with the same j.
    ASSERT_EQ(back->columns().size(), c->columns().size());
    for (std::size_t j = 0; j < c->columns().size(); ++j) {
      const Column& a = c->columns()[j].second;
      const Column& z = back->columns()[j].second;
      EXPECT_EQ(a.kind(), z.kind());
      if (a.kind() != ColumnKind::Generic) {
        // Bool takes one byte per element, the other typed kinds eight. A width of 0 marks a
        // scalar column and counts as 1; two rows of width 2 make 2 * 8 * 2 = 32 bytes.
        std::size_t bytes = a.size() * (a.kind() == ColumnKind::Bool ? 1 : 8) * (a.width() ? a.width() : 1);
        if (bytes) {
          // Bytes are compared, not numbers, because NaN differs from itself and -0.0 equals 0.0.
          EXPECT_EQ(0, std::memcmp(a.data(), z.data(), bytes));
        }
      }
    }
  }
}

TEST(EngineStateText, RejectsStructuralDamage) {
  std::string good = state::write_collection(*doubles({1, 2}, {1, 2}));
  // Adds a matching checksum to a damaged body, so that the rejection has to come from the
  // parser's own checks and not from the checksum.
  auto resign = [](std::string body) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", state::crc32(body));
    return body + "crc " + buf + "\n";
  };
  // The trailer is 13 characters long: "crc ", eight hex digits and a newline. The body keeps its
  // own last newline.
  std::string body = good.substr(0, good.size() - 13);
  std::vector<std::string> bad = {
      "",
      good.substr(0, good.size() - 1),
      resign("QTSE model 1.0\nn 0\n"),
      resign("QTSE series 9.0\nn 0\n"),
      resign("QTSE series 1.0\nn 99999999999\n"),
      resign("QTSE series 1.0\nn -1\n"),
      resign("QTSE series 1.0\nn 2\nticks bAAAA\n"),
      resign(body + "extra\n"),
      resign("QTSE series 1.0\nn 0\nticks b\ntrs 1 0 0\ncols 0 1\ncol n 0 0 b\n"),  // zero granularity
      resign("QTSE series 1.0\nn 0\nticks b\ntrs 0\ncols 0 1\ncol n 3 0 b\n"),      // vector without length
      resign("QTSE series 1.0\nn 0\nticks b\ntrs 0\ncols 0 2\ncol n 0 0 b\ncol n 0 0 b\n"),
  };
  for (const auto& t : bad) EXPECT_THROW(state::read_collection(t), std::invalid_argument) << t;
}

// Fuzz-style: random byte edits of valid text, re-signed so that the checksum passes, must
// either read back or fail with std::invalid_argument; nothing else (run under ASan/UBSan
// with -DQUILTA_SANITIZE=ON).
TEST(EngineStateText, MutatedTextFailsCleanly) {
  std::vector<std::string> seeds = {state::write_collection(*sample_collection()),
                                    state::write_collection(*doubles({1, 2, 3}, {1, 2, 3}))};
  // A fixed seed gives the same edits on every run, so a failing text can be reproduced.
  std::mt19937_64 rng(42);
  // Characters that the format itself uses, so that many edits stay close to valid text and get
  // deep into the parser; the default case below puts in arbitrary bytes.
  const std::string alphabet = "0123456789 \nabcdefnilumstuQTSE:=+/-.xp";
  int rejected = 0, accepted = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    std::string t = seeds[iter % seeds.size()];
    std::string body = t.substr(0, t.size() - 13);
    int edits = 1 + int(rng() % 4);
    // An erase can leave the body empty, and rng() % body.size() would then divide by zero.
    for (int e = 0; e < edits && !body.empty(); ++e) {
      std::size_t pos = rng() % body.size();
      switch (rng() % 4) {
        case 0: body[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: body.erase(pos, 1 + rng() % 8); break;
        case 2: body.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        default: body[pos] = char(rng() % 256); break;
      }
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", state::crc32(body));
    std::string signed_text = body + "crc " + buf + "\n";
    try {
      auto c = state::read_collection(signed_text);
      // Reading every value touches all the rows of an accepted text, so a column whose contents
      // do not match its declared size would show up here under the sanitizers.
      for (std::size_t i = 0; i < c->size(); ++i) (void)c->value_at(i).to_string();
      ++accepted;
    } catch (const std::invalid_argument&) {
      // Only std::invalid_argument counts as a rejection; an exception of another type leaves the
      // loop and fails the test.
      ++rejected;
    }
    // Unsigned corruption is always caught by the checksum.
    if (body != t.substr(0, t.size() - 13)) {
      EXPECT_THROW(state::read_collection(body + t.substr(t.size() - 13)), std::invalid_argument);
    }
  }
  EXPECT_GT(rejected, 0);
}

TEST(EngineStateText, Base64) {
  // Lengths 0 to 4 cover each remainder modulo 3, and so endings with no, one and two padding
  // characters.
  for (std::string s : {"", "a", "ab", "abc", "abcd"}) {
    auto enc = state::base64_encode(s.data(), s.size());
    auto dec = state::base64_decode(enc);
    EXPECT_EQ(std::string(dec.begin(), dec.end()), s);
  }
  EXPECT_EQ(state::base64_encode("abc", 3), "YWJj");
  // Padding may stand only at the end of a group, and the length has to be a multiple of four.
  EXPECT_THROW(state::base64_decode("YW=j"), std::invalid_argument);
  EXPECT_THROW(state::base64_decode("Y"), std::invalid_argument);
}
