// Streaming nodes: resolved-only output, joins, segmentation, partitions and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <map>
#include <stdexcept>

#include "quilta/engine/stream.hpp"

namespace qe = quilta::engine;
namespace qs = quilta::engine::stream;

namespace {

// Delivers its items `per_pull` at a time, then ends.
class ListSource final : public qs::Source {
 public:
  // per_pull must be at least 1: with 0, pull would append nothing and still report that more is
  // to come.
  ListSource(std::vector<qs::Item> items, std::size_t per_pull) : items_(std::move(items)), per_(per_pull) {}
  bool pull(qs::Batch& out) override {
    // The last items come together with the false return, so a driver has to use the batch before
    // it stops. Five items at 2 per pull arrive as 2, 2 and 1, with true, true and false.
    for (std::size_t j = 0; j < per_ && i_ < items_.size(); ++j) out.push_back(items_[i_++]);
    return i_ < items_.size();
  }

 private:
  std::vector<qs::Item> items_;
  std::size_t per_, i_ = 0;
};

// Each item gets the same key, a null Value unless the caller passes one, so by default the whole
// list forms one keyed sequence.
qs::NodePtr list_source(std::vector<std::pair<std::int64_t, double>> obs, std::size_t per_pull = 2,
                        qe::Value key = qe::Value()) {
  std::vector<qs::Item> items;
  for (auto [t, v] : obs) items.push_back({key, t, qe::Value::real(v)});
  return qs::Node::source(std::make_shared<ListSource>(std::move(items), per_pull));
}

// Everything until the end: (key, tick, value) in order.
qs::Batch drain(const qs::NodePtr& n) {
  qs::Batch all;
  // An empty result from poll is taken as the end of the stream; an error leaves the loop as an
  // exception, and the items gathered so far are lost with it.
  while (auto b = n->poll(1))
    for (auto& it : *b) all.push_back(it);
  return all;
}

// The segment must hold at least one observation: with none, the division is 0/0 and gives NaN.
double mean_of(const qe::Value& seg) {
  const auto& c = *seg.as_segment().observations;
  double s = 0;
  for (std::size_t i = 0; i < c.size(); ++i) s += c.value_at(i).as_double();
  return s / double(c.size());
}

}  // namespace

TEST(EngineStream, CountSegmentsAreWholeWindowsInOrder) {
  auto src = list_source({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, 2);
  auto seg = src->segment(3, 1);
  // After one pull (ticks 0, 1) nothing is resolved yet.
  auto peeked = seg->peek();
  EXPECT_FALSE(peeked.has_value());
  auto all = drain(seg);
  // Windows of 3 moving by 1 over ticks 0 to 4 start at 0, 1 and 2; those starting at 3 and 4
  // would hold only two and one observations.
  ASSERT_EQ(all.size(), 3u);  // short tails are dropped
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].tick, std::int64_t(i));
    // Window i holds the values i+1, i+2 and i+3, so its mean is i+2, and it carries the tick of
    // its first observation.
    EXPECT_DOUBLE_EQ(mean_of(all[i].value), double(i) + 2.0);
  }
}

TEST(EngineStream, JoinsFollowTheTickTable) {
  struct Case {
    qe::JoinKind kind;
    std::vector<std::int64_t> ticks;
  };
  // Left has ticks 10, 20, 30 and right has 20, 40, so only 20 matches. LeftOuter and RightOuter
  // here mean the unmatched ticks of one side alone, while Left and Right also keep the match.
  for (const Case& c : {Case{qe::JoinKind::Inner, {20}}, Case{qe::JoinKind::Left, {10, 20, 30}},
                        Case{qe::JoinKind::Right, {20, 40}}, Case{qe::JoinKind::LeftOuter, {10, 30}},
                        Case{qe::JoinKind::RightOuter, {40}}, Case{qe::JoinKind::Full, {10, 20, 30, 40}}}) {
    auto left = list_source({{10, 1}, {20, 2}, {30, 3}}, 1);
    auto right = list_source({{20, -2}, {40, -4}}, 1);
    auto joined = left->join(right, c.kind, [](const qe::Value& a, const qe::Value& b) { return qe::Value::list({a, b}); },
                             nullptr, nullptr);
    std::vector<std::int64_t> got;
    for (const auto& it : drain(joined)) {
      got.push_back(it.tick);
      const auto& pair = it.value.as_list();
      if (it.tick == 20) {
        EXPECT_DOUBLE_EQ(pair[1].as_double(), -2.0);
      }
      // Left ticks without a partner still reach the combining function, with a null Value in the
      // place of the right side.
      if (it.tick == 10 || it.tick == 30) {
        EXPECT_TRUE(pair[1].is_null());
      }
    }
    EXPECT_EQ(got, c.ticks);
  }
}

TEST(EngineStream, FillnaWaitsForTwoFutureNeighbours) {
  const double nan = std::nan("");
  auto src = list_source({{0, 0}, {1, nan}, {2, 2}, {3, 3}, {4, nan}}, 1);
  auto filled = src->fillna(qe::linear_interpolator(), qe::Value::real(nan));
  auto all = drain(filled);
  ASSERT_EQ(all.size(), 5u);
  // Tick 1 lies halfway between 0 at tick 0 and 2 at tick 2, hence 1.0. Ticks are kept, so all
  // five come out.
  EXPECT_DOUBLE_EQ(all[1].value.as_double(), 1.0);
  EXPECT_DOUBLE_EQ(all[4].value.as_double(), 3.0);  // flat beyond the last neighbour
}

TEST(EngineStream, TimeWindowsCloseWhenALaterTickArrives) {
  auto src = list_source({{0, 1}, {2, 1}, {4, 1}, {5, 1}, {11, 1}}, 1);
  auto seg = src->segment_by_time(5, 5);
  std::vector<std::pair<std::int64_t, std::size_t>> got;
  for (const auto& it : drain(seg)) got.emplace_back(it.tick, it.value.as_segment().observations->size());
  // Windows are stamped with their start, not with their first observation: 0, 2 and 4 fall in the
  // one at 0, 5 in the one at 5, and 11 in the one at 10. That last window has no later tick to
  // close it and comes out at the end of the source.
  std::vector<std::pair<std::int64_t, std::size_t>> want{{0, 3}, {5, 1}, {10, 1}};
  EXPECT_EQ(got, want);
}

TEST(EngineStream, LateTicksAreDroppedAndEqualTicksKept) {
  auto src = list_source({{5, 1}, {3, 2}, {5, 3}}, 3);
  auto all = drain(src);
  ASSERT_EQ(all.size(), 2u);
  // Tick 3 arrives after 5 and is the one counted as late; the second 5 is not behind the first,
  // so it passes.
  EXPECT_EQ(src->late_count(), 1);
}

TEST(EngineStream, PartitionsGiveTheSameMultisetAndStop) {
  auto run = [](bool partitioned) {
    auto src = qs::Node::source(qs::counting_source(2000, 7, 100));
    qs::NodePtr n = partitioned ? src->partition(3, 1) : src;
    n = n->map([](const qe::Value& v) { return qe::Value::real(v.as_double() * 2); });
    std::map<std::pair<std::int64_t, std::int64_t>, double> got;
    // Keying by (key, tick) takes arrival order out of the comparison, since partitions may
    // interleave keys differently from the single run.
    for (const auto& it : drain(n)) got[{it.key.as_int(), it.tick}] = it.value.as_double();
    return got;
  };
  auto a = run(false);
  auto b = run(true);
  EXPECT_EQ(a.size(), 2000u);
  EXPECT_EQ(a, b);
}

TEST(EngineStream, AnErrorOnAPartitionThreadIsRaisedAtEveryLaterPoll) {
  auto src = qs::Node::source(qs::counting_source(100, 3, 10));
  auto n = src->partition(2, 1)->map([](const qe::Value& v) -> qe::Value {
    if (v.as_double() > 50) throw std::invalid_argument("too large");
    return v;
  });
  EXPECT_THROW(drain(n), std::invalid_argument);
  // drain reads an empty result as a normal end, so a failed pipeline that threw only once would
  // look finished to the next caller.
  EXPECT_THROW(n->poll(1), std::invalid_argument);
}

TEST(EngineStream, BadArgumentsAreRefused) {
  auto src = list_source({{0, 1}});
  // Each of these is refused by the call that builds the node, before anything is polled.
  EXPECT_THROW(src->segment(0, 1), std::invalid_argument);
  EXPECT_THROW(src->segment_by_time(5, 0), std::invalid_argument);
  EXPECT_THROW(src->partition(0, 10), std::invalid_argument);
  EXPECT_THROW(src->resample(2, nullptr), std::invalid_argument);
  EXPECT_EQ(qs::auto_clock_period({4, 16, 64}, 2.0, 2.0, 3), 16);
  EXPECT_EQ(qs::auto_clock_period({4, 16}, 2.0, 100.0, 3), 16);
}

TEST(EngineStream, AnUnconsumedLeafDropsItsOldestItemsInsteadOfStallingItsSibling) {
  qs::Node::set_capacity(50);
  std::vector<std::pair<std::int64_t, double>> obs;
  for (int t = 0; t < 400; ++t) obs.push_back({t, double(t)});
  auto src = list_source(obs, 10);
  auto kept = src->map([](const qe::Value& v) { return v; });  // never polled before the end
  auto polled = src->map([](const qe::Value& v) { return v; });
  EXPECT_EQ(drain(polled).size(), 400u);
  // 400 items pass a buffer of 50, so 350 are dropped, and what stays is the newest stretch, ticks
  // 350 to 399.
  EXPECT_EQ(kept->dropped_count(), 350);
  auto rest = drain(kept);
  ASSERT_EQ(rest.size(), 50u);
  EXPECT_EQ(rest.front().tick, 350);
  EXPECT_EQ(rest.back().tick, 399);
  // The capacity is set through a static call and outlives this test's nodes; left at 50 it would
  // carry over to later tests in the same process.
  qs::Node::set_capacity(1u << 16);
}

TEST(EngineStream, SinksLiveOnTheirParentAndSeeEveryBatchInOrder) {
  // The sinks hold references to these vectors and live as long as src, so the vectors are
  // declared before it and destroyed after it.
  std::vector<std::int64_t> first, second;
  auto src = list_source({{1, 1.0}, {2, 2.0}, {3, 3.0}, {4, 4.0}, {5, 5.0}}, 2);
  {
    auto view = src->sink([&](const qs::Batch& b) {
      for (const auto& it : b) first.push_back(it.tick);
    });
    EXPECT_TRUE(view->is_sink_view());
    view->sink([&](const qs::Batch& b) {
      for (const auto& it : b) second.push_back(it.tick);
    });
  }  // both views dropped: the sinks stay with the source
  // Draining the source is what runs the sinks; neither view is ever polled.
  EXPECT_EQ(drain(src).size(), 5u);
  EXPECT_EQ(first, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(second, first);
}

TEST(EngineStream, SinksBelowAPartitionRunOneAtATime) {
  std::atomic<int> inside{0}, most{0};
  std::atomic<std::int64_t> count{0};
  auto n = qs::Node::source(qs::counting_source(5000, 16, 50))->partition(4, 1);
  auto view = n->sink([&](const qs::Batch& b) {
    // now counts the threads inside the sink. The loop below raises most to it; a failed exchange
    // reloads seen, so the loop ends once most is at least now.
    int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Yielding while still counted as inside widens the window in which a second thread could
    // enter, so overlapping calls would show up as most = 2.
    std::this_thread::yield();
    count += std::int64_t(b.size());
    --inside;
  });
  EXPECT_EQ(drain(view).size(), 5000u);
  EXPECT_EQ(count.load(), 5000);
  EXPECT_EQ(most.load(), 1);
}

TEST(EngineStream, APollHeldUpByAnotherConsumedBranchIsReported) {
  qs::Node::set_capacity(20);
  std::vector<std::pair<std::int64_t, double>> obs;
  for (int t = 0; t < 200; ++t) obs.push_back({t, double(t)});
  auto src = list_source(obs, 10);
  auto slow = src->map([](const qe::Value& v) { return v; });
  auto fast = src->map([](const qe::Value& v) { return v; });
  // This poll is what separates the test from the one with an unconsumed leaf: there the full
  // buffer dropped items, here it has to hold them.
  auto first = slow->poll(1);  // consumed from now on: its full buffer holds the source
  ASSERT_TRUE(first.has_value());
  // Atomic because it is set from the thread that polls fast and read in the spin loop here;
  // fast_count needs no such care, being read only after the join.
  std::atomic<bool> told{false};
  std::size_t fast_count = 0;
  std::thread other([&] {
    while (auto b = fast->poll(1, [&] { told = true; })) fast_count += b->size();
  });
  while (!told.load()) std::this_thread::yield();  // fast is held up until slow is polled
  // Draining slow frees its buffer and lets the other thread go on, so it has to come before the
  // join. The batch taken by the first poll is added back to reach 200.
  const std::size_t slow_count = first->size() + drain(slow).size();
  other.join();
  EXPECT_EQ(slow_count, 200u);
  EXPECT_EQ(fast_count, 200u);
  EXPECT_GT(fast->held_up_count(), 0);
  EXPECT_EQ(slow->dropped_count(), 0);
  qs::Node::set_capacity(1u << 16);
}
