// Pipelines that share no node are driven independently: each has its own graph lock, a join makes
// two graphs one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quilta/engine/stream.hpp"

namespace qe = quilta::engine;
namespace qs = quilta::engine::stream;

namespace {

class ListSource final : public qs::Source {
 public:
  explicit ListSource(std::vector<qs::Item> items) : items_(std::move(items)) {}
  bool pull(qs::Batch& out) override {
    if (i_ < items_.size()) out.push_back(items_[i_++]);
    return i_ < items_.size();
  }

 private:
  std::vector<qs::Item> items_;
  std::size_t i_ = 0;
};

qs::NodePtr source(std::vector<std::pair<std::int64_t, double>> obs) {
  std::vector<qs::Item> items;
  for (auto [t, v] : obs) items.push_back({qe::Value(), t, qe::Value::real(v)});
  return qs::Node::source(std::make_shared<ListSource>(std::move(items)));
}

std::size_t count_all(const qs::NodePtr& n) {
  std::size_t k = 0;
  while (auto b = n->poll(1)) k += b->size();
  return k;
}

// Two parties meet: each waits (a generous guard against a hang) until both have arrived.
class Meeting {
 public:
  bool arrive() {
    std::unique_lock<std::mutex> lock(m_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= 2; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

}  // namespace

TEST(EngineStreamGraphs, UnrelatedPipelinesAreDrivenAtTheSameTime) {
  // Each pipeline's map waits inside its driving until the other pipeline's map runs: with one
  // lock over every pipeline the second could not start while the first waits.
  Meeting meeting;
  std::atomic<bool> met_a{false}, met_b{false};
  auto a = source({{0, 1.0}, {1, 2.0}})->map([&](const qe::Value& v) {
    if (v.as_double() == 1.0) met_a = meeting.arrive();
    return v;
  });
  auto b = source({{0, 10.0}, {1, 20.0}})->map([&](const qe::Value& v) {
    if (v.as_double() == 10.0) met_b = meeting.arrive();
    return v;
  });
  std::size_t na = 0, nb = 0;
  std::thread ta([&] { na = count_all(a); });
  std::thread tb([&] { nb = count_all(b); });
  ta.join();
  tb.join();
  EXPECT_TRUE(met_a.load());
  EXPECT_TRUE(met_b.load());
  EXPECT_EQ(na, 2u);
  EXPECT_EQ(nb, 2u);
}

TEST(EngineStreamGraphs, JoinedPipelinesShareOneLockAndStayExact) {
  // Two sources joined, then the join and a branch of each source polled from three threads:
  // every consumer sees every observation once.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::pair<std::int64_t, double>> left, right;
    for (int t = 0; t < 200; ++t) left.push_back({t, 1.0 * t}), right.push_back({t, 2.0 * t});
    auto l = source(left), r = source(right);
    auto lm = l->map([](const qe::Value& v) { return v; });
    auto rm = r->map([](const qe::Value& v) { return v; });
    auto j = l->join(r, qe::JoinKind::Inner, [](const qe::Value& x, const qe::Value& y) {
      return qe::Value::real(x.as_double() + y.as_double());
    }, nullptr, nullptr);
    std::size_t nj = 0, nl = 0, nr = 0;
    std::thread tj([&] { nj = count_all(j); });
    std::thread tl([&] { nl = count_all(lm); });
    std::thread tr([&] { nr = count_all(rm); });
    tj.join();
    tl.join();
    tr.join();
    EXPECT_EQ(nj, 200u);
    EXPECT_EQ(nl, 200u);
    EXPECT_EQ(nr, 200u);
  }
}
