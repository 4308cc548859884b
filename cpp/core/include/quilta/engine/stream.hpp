// Streaming series: an incremental graph of operator nodes fed by sources.
//
// Watermark rules (what a node may emit, and when)
// ------------------------------------------------
// Every observation is keyed (a single live series uses the Null key). Nodes see batches of
// (key, tick, value) items per input and an end signal per input.
//
// 1. Per-key watermark. At a source, the watermark of a key is the last tick delivered for
//    it. An item whose tick is below it is late: it is dropped and counted (late_count);
//    equal ticks are kept. Downstream, ticks of one key therefore never decrease.
// 2. Output at or below the watermark only. A node emits an observation only once nothing
//    that can still arrive changes it:
//    - map, filter, fan-out, map-with-key, sinks and time-reference changes emit at once;
//    - fillna holds a null until two later non-null observations of its key arrived (the
//      interpolator's future neighbours), or its input ended;
//    - resample emits grid tick g once two observations of the key lie beyond g (so the
//      last observation at g is known and the interpolator has its future neighbours), or
//      its input ended; the grid runs over [first, last] of the key;
//    - segment (count) emits a window when it holds `window` observations (full windows
//      only; a short tail is dropped at the end);
//    - segmentByTime emits [s, s + w) once a tick >= s + w of the key arrived, or at the
//      end (windows from the key's first tick, s = first + j * step; empty windows skipped);
//    - segmentByAnchor emits [a - l, a + r] once a tick > a + r of the key arrived, or at
//      the end;
//    - segmentByAutoClockTime picks its period per key from the first observations (see
//      auto_clock_period) and emits aligned windows [k p, (k + 1) p) once a tick >= (k+1) p
//      arrived; windows with fewer than `min` observations are dropped;
//    - joins: an item of one side at tick t is resolved once the other side's watermark,
//      the largest tick that side has delivered over all keys, is above t, or that side
//      ended. Using the largest tick over all keys means a key silent on one side never
//      stalls the other. Equal ticks pair first with first; surplus items meet a missing
//      partner, filled by that side's interpolator from the neighbours that have arrived
//      (none for a Null interpolator);
//    - intervalJoin resolves a left point t once the right watermark is above t + r (or the
//      right side ended); the right items in [t - l, t + r] of its key join it;
//    - segment transforms (reduce, filter, transform) act on whole segments at once.
// 3. A source's end resolves everything: every node flushes what it holds when all its
//    inputs ended, then passes the end on.
// 4. Buffers. A node keeps its output for a consumer when it has been consumed (poll, peek,
//    run, feeds) or has no live children; otherwise it only passes output on. Buffers are
//    bounded (capacity, soft by one batch). Only a consumed node's full buffer stops the
//    pulling of sources (backpressure); a leaf nobody consumed yet keeps its newest
//    `capacity` items and drops (and counts) older ones, so a branch kept but never polled
//    cannot stall its siblings. Parents hold children weakly, children hold parents.
//    Sinks are held by the node they were added to (the series `sink` returns is a view of
//    that node's output after the sinks), so a sink lives as long as its parent.
// 5. Driving. Without partitions the consumer's poll drains the sources on its own thread
//    (one batch per source per pass). A partition node routes items by key hash into n
//    bounded queues (backpressure) served by n worker threads; the nodes below it keep
//    state per lane, so each key's state is touched by one thread. Joins need both sides
//    driven alike (both unpartitioned, or below the same partition).
// 6. Errors. An exception on any thread stops the pipeline; it is rethrown unchanged at the
//    next poll, peek or run, and again at every later one (the pipeline stays stopped).
// 7. Host code. Driving threads enter the host gate lazily: at the first host call of a
//    pass or batch (host_call_begins), left at its end, so pipelines of engine expressions
//    never take the host's lock. Sinks of one domain are called one at a time (the
//    domain's sink lock, taken after leaving the gate).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quilta/engine/keyed.hpp"

namespace quilta::engine::stream {

struct Item {
  Value key;
  std::int64_t tick = 0;
  Value value;
};
using Batch = std::vector<Item>;

// Entered around work that may call host code (the bindings take the host's lock there);
// `check` raises the host's pending interruption (a signal) as an exception.
class HostGate {
 public:
  virtual ~HostGate() = default;
  virtual void enter() = 0;
  virtual void leave() = 0;
  virtual void check() = 0;
};
void set_host_gate(std::shared_ptr<HostGate> gate);
// Called by host callbacks before they run: enters the gate of the current driving pass or
// batch if it was not entered yet (nothing on other threads).
void host_call_begins();
// Leaves the gate of the current driving pass or batch if it was entered (before waiting for
// an engine lock).
void host_pause();

// A source of items. `pull` appends what is available now (without blocking) and returns
// false once the source has ended (after appending its last items).
class Source {
 public:
  virtual ~Source() = default;
  virtual bool pull(Batch& out) = 0;
};
using SourcePtr = std::shared_ptr<Source>;

// A text file read line by line (no following of a growing file); `map` turns a line into
// an item or nothing.
using LineFn = std::function<std::optional<Item>(const std::string& line)>;
SourcePtr text_file_source(const std::string& path, LineFn map, std::size_t lines_per_pull = 4096);
// Ticks 0 .. count - 1, key (i % keys), value f(i) = double(i % 1000); for tests and benchmarks.
SourcePtr counting_source(std::int64_t count, std::int64_t keys, std::size_t per_pull);

using KeyValueFn = std::function<Value(const Value& key, const Value& value)>;
// Whole segments of one key: their ticks and segment values in, one value (reduce) or one
// segment (transform) per segment out.
using SegmentsFn = std::function<std::vector<Value>(const Value& key, const std::vector<std::int64_t>& ticks,
                                                    const std::vector<Value>& segments)>;
using SinkFn = std::function<void(const Batch&)>;

class Node;
using NodePtr = std::shared_ptr<Node>;
class Partition;

// The lock of one pipeline graph (its nodes, from the sources down): building and driving take
// it, so pipelines that share no node run in parallel. Joining two graphs links one lock to the
// other (`into`); the lock in force is the end of the links.
struct GraphLock {
  std::mutex m;
  std::shared_ptr<GraphLock> into;
};

// Shared by every node driven by the same threads: its error, its stop.
struct Domain {
  std::shared_ptr<GraphLock> graph = std::make_shared<GraphLock>();
  std::mutex mu;
  std::mutex sink_mu;  // sinks of the domain run one at a time
  std::exception_ptr error;
  bool reported = false;
  Partition* partition = nullptr;  // null: driven by the consumer
  void fail(std::exception_ptr e);
  // Rethrows the error, unchanged, at every call once there is one.
  void raise_if_failed(const char* method);
};
using DomainPtr = std::shared_ptr<Domain>;

class Node : public std::enable_shared_from_this<Node> {
 public:
  virtual ~Node();
  // --- building
  static NodePtr source(SourcePtr s);
  NodePtr map(ValueFn f) const;
  NodePtr filter(PredFn f) const;
  NodePtr fan_out(ValueFn f) const;  // f returns a List: one item per element
  NodePtr map_with_key(KeyValueFn f) const;
  NodePtr fillna(InterpolatorPtr interp, Value null) const;
  NodePtr resample(std::int64_t period, InterpolatorPtr interp) const;
  NodePtr join(const NodePtr& right, JoinKind kind, PairFn combine, InterpolatorPtr left_interp,
               InterpolatorPtr right_interp) const;
  // Value at a left point: List [left value, Segment of the right items in [t - l, t + r]].
  NodePtr interval_join(const NodePtr& right, PredFn point, std::int64_t left, std::int64_t right_delta) const;
  NodePtr with_trs(std::optional<TRS> trs) const;
  NodePtr sink(SinkFn f) const;
  NodePtr partition(std::int64_t n, std::int64_t polling_ms) const;
  NodePtr segment(std::int64_t window, std::int64_t step) const;
  NodePtr segment_by_time(std::int64_t window, std::int64_t step) const;
  NodePtr segment_by_anchor(PredFn anchor, std::int64_t left, std::int64_t right) const;
  NodePtr segment_by_auto_clock_time(std::int64_t min_size, std::vector<std::int64_t> clock_periods,
                                     double factor) const;
  NodePtr reduce_segments(SegmentsFn f) const;     // one value per segment
  NodePtr transform_segments(SegmentsFn f) const;  // one segment per segment
  NodePtr filter_segments(PredFn f) const;

  // --- consuming
  // Items resolved so far, all of them, in order; waits (ms: -1 means 10) while there are
  // none. nullopt once every source ended and everything was taken. `held_up` is called
  // (once per call) when a drain pass skipped a source because another consumed branch's
  // buffer is full: this poll then waits until that branch is polled.
  std::optional<Batch> poll(std::int64_t ms, const std::function<void()>& held_up = {});
  // One drain pass, then a copy of what is buffered (nothing removed); nullopt when empty.
  std::optional<Batch> peek();
  // One drain pass, then everything buffered is taken (possibly nothing); nullopt once every
  // source ended and everything was taken.
  std::optional<Batch> poll_now();
  // Drives until every source ended, dropping outputs (sinks see them). Never returns over
  // a source that never ends, except by an error or an interruption.
  void run();

  const std::optional<TRS>& trs() const { return trs_; }
  std::int64_t late_count() const;
  // Items an unconsumed leaf dropped to keep its buffer bounded.
  std::int64_t dropped_count() const { return dropped_.load(); }
  // Drain passes of this node's polls that skipped a source because another consumed
  // branch's buffer was full.
  std::int64_t held_up_count() const { return held_up_.load(); }
  // True for the view a `sink` call returns (its sinks live on an ancestor).
  bool is_sink_view() const { return sink_origin_ != nullptr; }
  std::size_t lanes() const { return lanes_; }
  static void set_capacity(std::size_t n);  // buffer capacity in items (tests)
  // Stops every partition's threads and joins them (interpreter exit); no new ones start.
  static void shutdown_all();

  // --- used by operators and drivers
  struct Link {
    std::weak_ptr<Node> node;
    int port;
  };
  virtual void receive(std::size_t lane, int port, Batch&& in);
  virtual void finish(std::size_t lane, int port);
  const std::vector<NodePtr>& parents() const { return parents_; }
  std::vector<NodePtr> children() const;  // the live ones
  const DomainPtr& domain() const { return domain_; }
  bool buffer_full() const;  // consumed and at capacity

 protected:
  Node(std::vector<NodePtr> parents, std::size_t lanes, DomainPtr domain, std::optional<TRS> trs);
  virtual void process(std::size_t lane, int port, Batch&& in, Batch& out);  // default: pass on
  virtual void flush(std::size_t lane, Batch& out) { (void)lane, (void)out; }
  // One input ended (before the others): record it, resolve what that allows.
  virtual void on_input_ended(std::size_t lane, int port) { (void)lane, (void)port; }
  virtual void after_input_ended(std::size_t lane, Batch& out) { (void)lane, (void)out; }
  void emit(std::size_t lane, Batch&& out);
  void end_lane(std::size_t lane, Batch& out);
  NodePtr attach(NodePtr child, int port) const;
  virtual void start() {}  // first consumption of a node below (partitions start threads)
  friend class Partition;
  friend class Driver;

  std::vector<NodePtr> parents_;
  std::size_t lanes_;
  DomainPtr domain_;
  std::optional<TRS> trs_;

 private:
  bool take(Batch* take, Batch* copy);  // true when something was there
  bool ended() const;
  bool domain_error() const;

  mutable std::mutex children_mu_;
  mutable std::vector<Link> children_;
  mutable std::shared_ptr<const std::vector<SinkFn>> sinks_;  // guarded by children_mu_
  const Node* sink_origin_ = nullptr;                          // the node holding this view's sinks
  std::atomic<std::int64_t> dropped_{0};
  std::atomic<std::int64_t> held_up_{0};
  // output buffer
  mutable std::mutex buf_mu_;
  std::condition_variable buf_cv_;
  std::deque<Item> buffer_;
  std::atomic<bool> consumed_{false};
  // per lane: ended inputs, whole node ended
  std::vector<std::vector<std::uint8_t>> ended_inputs_;
  std::vector<std::uint8_t> lane_ended_;
  std::size_t lanes_ended_ = 0;
  bool ended_ = false;  // guarded by buf_mu_
};

// Threads of partitions now running (tests).
int live_partition_threads();

// The period chosen among sorted clock periods: the smallest p with p / median_gap >=
// factor * min_size, else the largest.
std::int64_t auto_clock_period(const std::vector<std::int64_t>& sorted_periods, double median_gap, double factor,
                               std::int64_t min_size);

}  // namespace quilta::engine::stream
