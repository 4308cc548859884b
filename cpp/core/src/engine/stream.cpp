// Streaming series: operator nodes, sources, the consumer's driving loop and partitions.
// The rules every node follows are written in stream.hpp.
#include "quilta/engine/stream.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_set>

#include "quilta/stats/quantiles.hpp"

namespace quilta::engine::stream {

namespace {

// Tick extremes double as sentinels: kMinTick marks a side that has delivered nothing yet,
// kMaxTick an ended input. Sums that would pass the top of the range are clamped to kMaxTick in
// several nodes.
constexpr std::int64_t kMaxTick = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinTick = std::numeric_limits<std::int64_t>::min();

// Guards the links between graph locks (held only to follow or change them).
std::mutex g_graph_links;

// Follows the links up to the graph that currently stands for g. The answer can go stale as soon
// as g_graph_links is released, so GraphGuard and link_graphs check `into` again once they hold
// the root's mutex.
std::shared_ptr<GraphLock> graph_root(std::shared_ptr<GraphLock> g) {
  std::lock_guard<std::mutex> lock(g_graph_links);
  while (g->into) g = g->into;
  return g;
}

// Holds the lock of a node's pipeline graph (building and unpartitioned driving); taken before
// the host's lock.
class GraphGuard {
 public:
  // The order is graph mutex first, then g_graph_links for the short recheck. Without the recheck
  // a thread could hold the lock of a graph that was merged away while it waited, and drive nodes
  // alongside the holder of the new root.
  explicit GraphGuard(const Node& n) {
    for (;;) {
      auto r = graph_root(n.domain()->graph);
      r->m.lock();
      {
        std::lock_guard<std::mutex> lock(g_graph_links);
        if (!r->into) {
          // held_ shares ownership of the root, so the mutex outlives the guard even if the node's
          // domain goes away first.
          held_ = std::move(r);
          return;
        }
      }
      r->m.unlock();  // linked to another graph meanwhile: take that one
    }
  }
  ~GraphGuard() { held_->m.unlock(); }
  GraphGuard(const GraphGuard&) = delete;
  GraphGuard& operator=(const GraphGuard&) = delete;

 private:
  std::shared_ptr<GraphLock> held_;
};

// Makes the graphs of `a` and `b` one (a join), once neither is being driven.
void link_graphs(const Node& a, const Node& b) {
  // Retries until both roots are held and still unlinked. Only a root is ever linked to another
  // root, so the chains that graph_root follows cannot form a cycle.
  for (;;) {
    auto ra = graph_root(a.domain()->graph), rb = graph_root(b.domain()->graph);
    // Already one graph, as when two branches of the same source are joined. Going on would lock
    // the same mutex twice.
    if (ra == rb) return;
    // scoped_lock takes the two mutexes without deadlock, so a.join(b) and b.join(a) may run at
    // the same time on two threads.
    std::scoped_lock both(ra->m, rb->m);
    std::lock_guard<std::mutex> lock(g_graph_links);
    if (ra->into || rb->into) continue;
    // From here on a guard on either side ends up at ra's mutex, including for nodes built
    // earlier, because they look the root up again at each use.
    rb->into = ra;
    return;
  }
}
std::mutex g_gate_mu;
std::shared_ptr<HostGate> g_gate;
// One process-wide limit, 65536 by default. It bounds a leaf nobody polls, decides when a consumed
// buffer counts as full, and is divided among the lanes of a partition.
std::atomic<std::size_t> g_capacity{1u << 16};
// Once set, Partition::start creates no more threads.
std::atomic<bool> g_shutdown{false};

// Returns a shared copy, so a gate in use stays alive if set_host_gate replaces it meanwhile.
std::shared_ptr<HostGate> gate() {
  std::lock_guard<std::mutex> lock(g_gate_mu);
  return g_gate;
}

// The host's lock for one driving pass or batch, entered only when host code runs in it
// (the first host_call_begins) and left at the end of the scope or before an engine wait.
class LazyGate;
// The innermost LazyGate of this thread. host_call_begins and host_pause reach it through here, so
// nodes need not pass a gate along.
thread_local LazyGate* t_lazy = nullptr;

class LazyGate {
 public:
  explicit LazyGate(std::shared_ptr<HostGate> g) : g_(std::move(g)), prev_(t_lazy) { t_lazy = this; }
  ~LazyGate() {
    release();
    t_lazy = prev_;
  }
  LazyGate(const LazyGate&) = delete;
  LazyGate& operator=(const LazyGate&) = delete;
  // Can be called before every host call: only the first call after construction or after a
  // release enters the gate. With no gate installed it does nothing.
  void ensure() {
    if (g_ && !in_) {
      g_->enter();
      in_ = true;
    }
  }
  // Leaves the gate but keeps the object usable, so a pass may pause for an engine lock and enter
  // again at its next host call.
  void release() {
    if (in_) {
      in_ = false;
      g_->leave();
    }
  }

 private:
  std::shared_ptr<HostGate> g_;
  LazyGate* prev_;
  bool in_ = false;
};

void check_signals() {
  if (auto g = gate()) g->check();
}

void positive(std::int64_t v, const char* who, const char* what) {
  if (v <= 0) throw std::invalid_argument(std::string(who) + ": " + what + " must be positive, got " + std::to_string(v));
}

// Per-key state of one lane, keys in first-appearance order.
template <typename S>
struct KeyedState {
  std::unordered_map<Value, S, ValueHash> map;
  // Creates a default state the first time a key is seen. Looping over the map gives the hash
  // table's order, so the join nodes keep a separate `order` vector for their keys.
  S& at(const Value& k) { return map[k]; }
};

// Copies the half-open index range [b, e) into a new segment, so the caller may go on trimming its
// buffer. start and end are stored as given and can be wider than the ticks inside; an empty range
// gives a segment without observations.
Value segment_value(const std::vector<Obs>& obs, std::size_t b, std::size_t e, std::int64_t start, std::int64_t end,
                    const std::optional<TRS>& trs) {
  std::vector<std::int64_t> ticks;
  std::vector<Value> values;
  ticks.reserve(e - b);
  values.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) ticks.push_back(obs[i].tick), values.push_back(obs[i].value);
  auto seg = std::make_shared<SegmentValue>();
  seg->observations = collection_of(std::move(ticks), std::move(values), trs);
  seg->start = start;
  seg->end = end;
  return Value::segment(std::move(seg));
}

// Picks the observations with lo <= tick <= hi, both ends included, unlike the half-open index
// range of segment_value. The copy into a vector is needed because segment_value reads one.
template <typename Deque>
Value segment_of_deque(const Deque& d, std::int64_t lo, std::int64_t hi, std::int64_t start, std::int64_t end,
                       const std::optional<TRS>& trs) {
  std::vector<Obs> in;
  for (const auto& o : d)
    if (o.tick >= lo && o.tick <= hi) in.push_back(o);
  return segment_value(in, 0, in.size(), start, end, trs);
}

}  // namespace

// A null pointer removes the gate; LazyGate::ensure and check_signals both test for it.
void set_host_gate(std::shared_ptr<HostGate> g) {
  std::lock_guard<std::mutex> lock(g_gate_mu);
  g_gate = std::move(g);
}

// Does nothing on a thread that has no LazyGate in scope.
void host_call_begins() {
  if (t_lazy) t_lazy->ensure();
}

void host_pause() {
  if (t_lazy) t_lazy->release();
}

// ============================================================================ domain

void Domain::fail(std::exception_ptr e) {
  // The first failure is kept. Later ones, often consequences of it or errors from other lanes,
  // are dropped.
  std::lock_guard<std::mutex> lock(mu);
  if (!error) error = std::move(e);
}

// Copies the error under the lock and rethrows after leaving it. The error stays stored, so later
// calls raise it again.
void Domain::raise_if_failed(const char*) {
  std::exception_ptr e;
  {
    std::lock_guard<std::mutex> lock(mu);
    e = error;
    reported = true;
  }
  if (e) std::rethrow_exception(e);
}

// ============================================================================ node

Node::Node(std::vector<NodePtr> parents, std::size_t lanes, DomainPtr domain, std::optional<TRS> trs)
    : parents_(std::move(parents)), lanes_(lanes), domain_(std::move(domain)), trs_(std::move(trs)) {
  // One row per lane with one flag per input port. A node without parents gets empty rows, which
  // finish counts as "every input has ended"; that is how a source ends its lane.
  ended_inputs_.assign(lanes_, std::vector<std::uint8_t>(parents_.size(), 0));
  lane_ended_.assign(lanes_, 0);
}

Node::~Node() = default;

// The parent keeps only a weak link while the child owns its parents. A branch therefore lives as
// long as someone holds its lowest node, and the caller must keep the returned pointer.
NodePtr Node::attach(NodePtr child, int port) const {
  std::lock_guard<std::mutex> lock(children_mu_);
  children_.push_back({child, port});
  return child;
}

void Node::process(std::size_t, int, Batch&& in, Batch& out) { out = std::move(in); }

// Delivers in a fixed order: sinks, then this node's own buffer, then the children. The child list
// is copied under the lock and used after it, so no child runs while children_mu_ is held.
void Node::emit(std::size_t lane, Batch&& out) {
  std::vector<std::pair<NodePtr, int>> kids;
  {
    std::lock_guard<std::mutex> lock(children_mu_);
    auto& ch = children_;
    // Links to destroyed children are removed here, even for an empty batch.
    ch.erase(std::remove_if(ch.begin(), ch.end(), [](const Link& l) { return l.node.expired(); }), ch.end());
    for (const Link& l : ch)
      if (auto n = l.node.lock()) kids.emplace_back(std::move(n), l.port);
  }
  if (out.empty()) return;
  std::shared_ptr<const std::vector<SinkFn>> sinks;
  {
    std::lock_guard<std::mutex> lock(children_mu_);
    // sink() replaces the whole vector instead of appending to it, so this pointer is a stable
    // snapshot that can be walked without children_mu_.
    sinks = sinks_;
  }
  if (sinks && !sinks->empty()) {
    host_pause();  // never wait for the sink lock while holding the host's lock
    // The workers of a partition emit on several threads at once. The lock belongs to the domain,
    // so sinks below one partition run one at a time.
    std::lock_guard<std::mutex> lock(domain_->sink_mu);
    for (const SinkFn& f : *sinks) f(out);
  }
  const bool consumed = consumed_.load();
  // A node with live children that nobody consumes stores nothing. Reading `consumed` once keeps
  // this test and the trimming below in agreement.
  if (consumed || kids.empty()) {
    std::lock_guard<std::mutex> lock(buf_mu_);
    for (const Item& it : out) buffer_.push_back(it);
    if (!consumed) {
      // A leaf nobody polled yet: keep the newest items, count what falls out.
      const std::size_t cap = g_capacity.load();
      std::int64_t dropped = 0;
      while (buffer_.size() > cap) buffer_.pop_front(), ++dropped;
      // With a capacity of 65536 and a full buffer, a batch of 100 pushes out the 100 oldest items
      // and adds 100 to the count. A consumed node is not trimmed; its full buffer holds the
      // sources back instead.
      if (dropped) dropped_.fetch_add(dropped);
    }
    buf_cv_.notify_all();
  }
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (i + 1 == kids.size()) {
      // The last child takes the batch itself and the others get copies, since a child's process
      // may move values out of what it receives.
      kids[i].first->receive(lane, kids[i].second, std::move(out));
    } else {
      Batch copy = out;
      kids[i].first->receive(lane, kids[i].second, std::move(copy));
    }
  }
}

// Runs on the caller's thread and goes depth first: when it returns, the whole subtree below has
// handled the batch. An empty result stops here, so nodes may hold items back freely.
void Node::receive(std::size_t lane, int port, Batch&& in) {
  Batch out;
  process(lane, port, std::move(in), out);
  if (!out.empty()) emit(lane, std::move(out));
}

// Ends one lane once. The flushed items are emitted before the end is announced, so children and
// consumers see the last data first and the end after it.
void Node::end_lane(std::size_t lane, Batch& out) {
  if (lane_ended_[lane]) return;
  flush(lane, out);
  if (!out.empty()) emit(lane, std::move(out));
  lane_ended_[lane] = 1;
  std::vector<std::pair<NodePtr, int>> kids;
  {
    std::lock_guard<std::mutex> lock(children_mu_);
    for (const Link& l : children_)
      if (auto n = l.node.lock()) kids.emplace_back(std::move(n), l.port);
  }
  {
    std::lock_guard<std::mutex> lock(buf_mu_);
    // With several lanes the node has ended only when the last of them has. The notify wakes a
    // consumer waiting in poll or run.
    if (++lanes_ended_ == lanes_) ended_ = true;
    buf_cv_.notify_all();
  }
  // Children are told last, with no lock held, because finish can flush and emit through the rest
  // of the graph.
  for (auto& [k, port] : kids) k->finish(lane, port);
}

void Node::finish(std::size_t lane, int port) {
  auto& ended = ended_inputs_[lane];
  // A source passes port -1, which sets no flag.
  if (port >= 0 && std::size_t(port) < ended.size()) ended[std::size_t(port)] = 1;
  // Must come before flush or after_input_ended: the joins record the ended side here, and their
  // resolve treats such a side as complete.
  on_input_ended(lane, port);
  Batch out;
  if (std::all_of(ended.begin(), ended.end(), [](std::uint8_t e) { return e != 0; })) {
    end_lane(lane, out);
  } else {
    // Some inputs are still open. A join can now release what was only waiting for the side that
    // ended.
    after_input_ended(lane, out);
    if (!out.empty()) emit(lane, std::move(out));
  }
}

std::vector<NodePtr> Node::children() const {
  std::vector<NodePtr> kids;
  std::lock_guard<std::mutex> lock(children_mu_);
  for (const Link& l : children_)
    if (auto n = l.node.lock()) kids.push_back(std::move(n));
  return kids;
}

// Fills `copy` before `take`, because taking moves the items out and clears the buffer. Returns
// false and leaves both arguments untouched when there is nothing buffered.
bool Node::take(Batch* take, Batch* copy) {
  std::lock_guard<std::mutex> lock(buf_mu_);
  if (buffer_.empty()) return false;
  if (copy) copy->assign(buffer_.begin(), buffer_.end());
  if (take) {
    take->assign(std::make_move_iterator(buffer_.begin()), std::make_move_iterator(buffer_.end()));
    buffer_.clear();
    buf_cv_.notify_all();
  }
  return true;
}

// True only when the end has arrived and the buffer is drained, so a consumer that takes first and
// asks afterwards does not lose the last batch.
bool Node::ended() const {
  std::lock_guard<std::mutex> lock(buf_mu_);
  return ended_ && buffer_.empty();
}

bool Node::buffer_full() const {
  // An unconsumed leaf drops its oldest items instead of filling up, so it must not hold the
  // sources back.
  if (!consumed_.load()) return false;
  std::lock_guard<std::mutex> lock(buf_mu_);
  return buffer_.size() >= g_capacity.load();
}

// At least 1: with a capacity of 0 an empty consumed buffer would already count as full, and its
// sources would not be pulled.
void Node::set_capacity(std::size_t n) { g_capacity = std::max<std::size_t>(n, 1); }

// ============================================================================ sources

namespace {

class SourceNode final : public Node {
 public:
  // A source has one lane, no parents and a domain of its own; the nodes derived from it share
  // that domain until a partition starts a new one.
  explicit SourceNode(SourcePtr s) : Node({}, 1, std::make_shared<Domain>(), std::nullopt), src_(std::move(s)) {}

  // One pull: late items dropped, the rest passed on. False when nothing came.
  bool pump() {
    if (done_) return false;
    Batch raw;
    // A source may hand over its last items and return false in the same call, so the batch is
    // processed before `alive` is looked at.
    bool alive = src_->pull(raw);
    Batch kept;
    kept.reserve(raw.size());
    for (Item& it : raw) {
      auto [pos, fresh] = last_.try_emplace(it.key, it.tick);
      if (!fresh) {
        // Lateness is judged per key against the highest tick passed on. For ticks 5, 7, 6, 7 of
        // one key, the 6 is counted as late and the second 7 is kept, since equal ticks are
        // allowed. Nodes below rely on this order within a key.
        if (it.tick < pos->second) {
          late_.fetch_add(1);
          continue;
        }
        pos->second = it.tick;
      }
      kept.push_back(std::move(it));
    }
    bool any = !kept.empty();
    if (any) emit(0, std::move(kept));
    if (!alive) {
      // Set before the end travels down, so later passes skip this source.
      done_ = true;
      Batch out;
      finish_source(out);
    }
    // The end counts as movement even without items. The consumer's loop then looks at ended()
    // again at once instead of sleeping first.
    return any || !alive;
  }
  bool done() const { return done_; }
  std::int64_t late() const { return late_.load(); }

 private:
  void finish_source(Batch& out) { end_source(out); }
  void end_source(Batch& out);
  SourcePtr src_;
  std::unordered_map<Value, std::int64_t, ValueHash> last_;
  // Atomic because late_count reads it without the graph lock while a pass may be counting.
  std::atomic<std::int64_t> late_{0};
  bool done_ = false;
};

}  // namespace

// end_lane is private to Node; sources reach it through finish with no inputs.
void SourceNode::end_source(Batch&) { finish(0, -1); }

NodePtr Node::source(SourcePtr s) {
  if (!s) throw std::invalid_argument("source: no source");
  return std::make_shared<SourceNode>(std::move(s));
}

namespace {

class TextFileSource final : public Source {
 public:
  TextFileSource(const std::string& path, LineFn map, std::size_t per_pull)
      : path_(path), map_(std::move(map)), per_pull_(per_pull) {}
  bool pull(Batch& out) override {
    // Opened at the first pull, so a missing file shows up as an error of the running pipeline and
    // not when the source is built.
    if (!opened_) {
      in_.open(path_);
      if (!in_) throw std::invalid_argument("textFile: cannot open the file " + path_);
      opened_ = true;
    }
    std::string line;
    for (std::size_t i = 0; i < per_pull_; ++i) {
      // End of file. Lines already read in this call are in `out` and still get delivered.
      if (!std::getline(in_, line)) return false;
      // Lines ending in CR LF keep the CR after getline: "a,1\r" becomes "a,1".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The mapper may return nothing to skip a line. A skipped line still counts towards
      // per_pull_, so a pull can return true with no items.
      if (auto item = map_(line)) out.push_back(std::move(*item));
    }
    return true;
  }

 private:
  std::string path_;
  LineFn map_;
  std::size_t per_pull_;
  std::ifstream in_;
  bool opened_ = false;
};

class CountingSource final : public Source {
 public:
  CountingSource(std::int64_t count, std::int64_t keys, std::size_t per_pull)
      : count_(count), keys_(std::max<std::int64_t>(keys, 1)), per_pull_(per_pull) {}
  bool pull(Batch& out) override {
    // With count 5, keys 2 and 3 per pull, the first pull gives ticks 0, 1, 2 with keys 0, 1, 0
    // and returns true; the second gives 3 and 4 and returns false. With one key the key is a
    // default Value. The values repeat after 1000 ticks.
    for (std::size_t j = 0; j < per_pull_ && next_ < count_; ++j, ++next_)
      out.push_back({keys_ == 1 ? Value() : Value::integer(next_ % keys_), next_, Value::real(double(next_ % 1000))});
    return next_ < count_;
  }

 private:
  std::int64_t count_, keys_;
  std::size_t per_pull_;
  std::int64_t next_ = 0;
};

}  // namespace

SourcePtr text_file_source(const std::string& path, LineFn map, std::size_t lines_per_pull) {
  // At least one line per pull: with 0 the loop in pull would not run, and the source would report
  // itself alive forever.
  return std::make_shared<TextFileSource>(path, std::move(map), std::max<std::size_t>(lines_per_pull, 1));
}

SourcePtr counting_source(std::int64_t count, std::int64_t keys, std::size_t per_pull) {
  if (count < 0) throw std::invalid_argument("counting source: the count must not be negative");
  return std::make_shared<CountingSource>(count, keys, std::max<std::size_t>(per_pull, 1));
}

// ============================================================================ element-wise

namespace {

// Calls f for each item with the output batch; f decides whether to push nothing, one item or
// several, and may move from the item. Nothing is kept between items, so there is nothing to
// flush.
template <typename F>
class EachNode final : public Node {
 public:
  EachNode(const Node& parent, NodePtr p, F f, std::optional<TRS> trs)
      : Node({std::move(p)}, parent.lanes(), parent.domain(), std::move(trs)), f_(std::move(f)) {}

 protected:
  void process(std::size_t, int, Batch&& in, Batch& out) override {
    out.reserve(in.size());
    for (Item& it : in) f_(it, out);
  }

 private:
  F f_;
};

template <typename F>
NodePtr make_each(const Node& parent, NodePtr self, F f, std::optional<TRS> trs) {
  return std::make_shared<EachNode<F>>(parent, std::move(self), std::move(f), std::move(trs));
}

}  // namespace

// The guard keeps the graph from being driven while a child is attached. The const cast is needed
// because building methods are const, yet the child must own its parent through a NodePtr.
NodePtr Node::map(ValueFn f) const {
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(make_each(*this, self, [f = std::move(f)](Item& it, Batch& out) {
    it.value = f(it.value);
    out.push_back(std::move(it));
  }, trs_), 0);
}

NodePtr Node::filter(PredFn f) const {
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(make_each(*this, self, [f = std::move(f)](Item& it, Batch& out) {
    if (f(it.value)) out.push_back(std::move(it));
  }, trs_), 0);
}

NodePtr Node::fan_out(ValueFn f) const {
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(make_each(*this, self, [f = std::move(f)](Item& it, Batch& out) {
    // The elements inherit the key and tick of the item they came from. An empty list therefore
    // removes the item.
    Value r = f(it.value);
    if (r.kind() != Kind::List && r.kind() != Kind::Tuple)
      throw TypeError(std::string("fanOut: the function must return a list, got ") + kind_name(r.kind()));
    for (const Value& v : r.as_list()) out.push_back({it.key, it.tick, v});
  }, trs_), 0);
}

NodePtr Node::map_with_key(KeyValueFn f) const {
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(make_each(*this, self, [f = std::move(f)](Item& it, Batch& out) {
    it.value = f(it.key, it.value);
    out.push_back(std::move(it));
  }, trs_), 0);
}

// Passes items through unchanged; only the trs stored on the node differs. Segmenting nodes below
// copy it into the segments they build, and std::nullopt clears it.
NodePtr Node::with_trs(std::optional<TRS> trs) const {
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(make_each(*this, self, [](Item& it, Batch& out) { out.push_back(std::move(it)); }, std::move(trs)), 0);
}

NodePtr Node::sink(SinkFn f) const {
  GraphGuard lock(*this);
  // The sink lives on the node whose output it sees: a view's sinks go to the node it views,
  // in order, so a chain of sinks sees what a chain of sink nodes would.
  const Node* origin = sink_origin_ ? sink_origin_ : this;
  {
    std::lock_guard<std::mutex> lock2(origin->children_mu_);
    // Copy on write: emit may be walking the old vector on another thread, so a new one is built
    // and swapped in.
    auto next = origin->sinks_ ? std::make_shared<std::vector<SinkFn>>(*origin->sinks_)
                               : std::make_shared<std::vector<SinkFn>>();
    next->push_back(std::move(f));
    origin->sinks_ = std::move(next);
  }
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  auto view = make_each(*this, self, [](Item& it, Batch& out) { out.push_back(std::move(it)); }, trs_);
  // A raw pointer is enough, because the view owns its parent and so, through any views in
  // between, the origin. In s.sink(a).sink(b) both functions land on s, and each batch goes to a
  // first and then to b.
  view->sink_origin_ = origin;
  return attach(view, 0);
}

// ============================================================================ fillna, resample

namespace {

// Replaces null values. Items leave in arrival order per key, so a null at the front holds back
// everything behind it until two later non-null values are known or the input ends.
class FillNode final : public Node {
 public:
  FillNode(const Node& parent, NodePtr p, InterpolatorPtr interp, Value null)
      : Node({std::move(p)}, parent.lanes(), parent.domain(), parent.trs()),
        interp_(std::move(interp)), null_(std::move(null)), state_(lanes_) {}

 protected:
  struct Key {
    std::deque<Item> pending;  // from the first null on
    std::vector<Obs> hist;     // last two non-null observations passed on
  };
  void process(std::size_t lane, int, Batch&& in, Batch& out) override {
    auto& st = state_[lane];
    for (Item& it : in) {
      Key& k = st.at(it.key);
      k.pending.push_back(std::move(it));
      resolve(k, out, false);
    }
  }
  void flush(std::size_t lane, Batch& out) override {
    // No more values can come, so the remaining nulls are filled with whatever future there is,
    // possibly none.
    for (auto& [key, k] : state_[lane].map) resolve(k, out, true);
  }

 private:
  void resolve(Key& k, Batch& out, bool end) {
    while (!k.pending.empty()) {
      Item& head = k.pending.front();
      if (!matches_null(head.value, null_)) {
        // Remembered before the item is moved out. Only original values enter the history; filled
        // ones do not, so one interpolation does not feed the next.
        k.hist.push_back({head.tick, head.value});
        if (k.hist.size() > 2) k.hist.erase(k.hist.begin());
        out.push_back(std::move(head));
        k.pending.pop_front();
        continue;
      }
      std::vector<Obs> future;
      for (std::size_t i = 1; i < k.pending.size() && future.size() < 2; ++i)
        if (!matches_null(k.pending[i].value, null_)) future.push_back({k.pending[i].tick, k.pending[i].value});
      // For 1, null, 3, 4 the 3 alone is not enough. When 4 arrives the null is computed from
      // history [1] and future [3, 4], and then 3 and 4 follow in the same loop.
      if (future.size() < 2 && !end) return;
      head.value = interp_->interpolate(k.hist, future, head.tick);
      out.push_back(std::move(head));
      k.pending.pop_front();
    }
  }
  InterpolatorPtr interp_;
  Value null_;
  std::vector<KeyedState<Key>> state_;
};

// Division rounding towards minus infinity, for a positive b. Plain division turns -7 / 5 into -1;
// here the result is -2, so ticks before the epoch fall into the right grid cell.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Emits one value per multiple of the period, from the first one at or after a key's first tick up
// to its last tick. For period 10 and ticks 3, 12, 25, 31, grid tick 10 is emitted when 25 arrives
// and 20 when 31 arrives; 30 comes from the flush.
class ResampleNode final : public Node {
 public:
  ResampleNode(const Node& parent, NodePtr p, std::int64_t period, InterpolatorPtr interp)
      : Node({std::move(p)}, parent.lanes(), parent.domain(), parent.trs()),
        period_(period), interp_(std::move(interp)), state_(lanes_) {}

 protected:
  struct Key {
    std::deque<Obs> obs;  // the last two before the next grid tick, and everything after
    std::int64_t next = 0;
    std::int64_t last = 0;
    bool started = false;
  };
  void process(std::size_t lane, int, Batch&& in, Batch& out) override {
    auto& st = state_[lane];
    for (Item& it : in) {
      Key& k = st.at(it.key);
      if (!k.started) {
        k.started = true;
        std::int64_t j = floor_div(it.tick, period_);
        // With a period of 5, a first tick of 7 starts the grid at 10, a first tick of 10 at 10
        // itself, and -7 at -5.
        k.next = j * period_ < it.tick ? (j + 1) * period_ : j * period_;
      }
      k.last = it.tick;
      k.obs.push_back({it.tick, std::move(it.value)});
      resolve(it.key, k, out, false);
    }
  }
  void flush(std::size_t lane, Batch& out) override {
    for (auto& [key, k] : state_[lane].map) resolve(key, k, out, true);
  }

 private:
  void resolve(const Value& key, Key& k, Batch& out, bool end) {
    // Grid ticks beyond the last observation are not produced, so the result does not extrapolate
    // to the right.
    while (k.started && k.next <= k.last) {
      const std::int64_t g = k.next;
      std::size_t after = 0, first_after = k.obs.size();
      // Scans from the back, as ticks do not decrease within a key. first_after becomes the index
      // of the first observation past g.
      for (std::size_t i = k.obs.size(); i-- > 0;) {
        if (k.obs[i].tick > g) ++after, first_after = i;
        else break;
      }
      // Waits for two observations after g, also when one lies exactly on g. At the end of the
      // input it works with what is there.
      if (after < 2 && !end) return;
      Value v;
      bool exact = false;
      std::vector<Obs> hist, fut;
      for (std::size_t i = 0; i < first_after; ++i) {
        // An exact hit is used as it is, without the interpolator. Among several observations at g
        // the last one wins.
        if (k.obs[i].tick == g) v = k.obs[i].value, exact = true;
      }
      if (!exact) {
        for (std::size_t i = first_after; i-- > 0 && hist.size() < 2;) hist.insert(hist.begin(), k.obs[i]);
        for (std::size_t i = first_after; i < k.obs.size() && fut.size() < 2; ++i) fut.push_back(k.obs[i]);
        v = interp_->interpolate(hist, fut, g);
      }
      out.push_back({key, g, std::move(v)});
      k.next = g > kMaxTick - period_ ? kMaxTick : g + period_;
      // The grid cannot move past the largest tick. Without this stop k.next would stay where it
      // is and the loop would not end.
      if (g == kMaxTick) k.started = false;
      // Keep two observations before the next grid tick.
      std::size_t before = 0;
      // The two newest observations before the next grid tick become its history. In the example
      // above, after 20 is emitted the next grid tick is 30 and the observation at 3 is dropped,
      // leaving 12, 25 and 31.
      for (const Obs& o : k.obs)
        if (o.tick < k.next) ++before;
      while (before > 2) k.obs.pop_front(), --before;
    }
  }
  std::int64_t period_;
  InterpolatorPtr interp_;
  std::vector<KeyedState<Key>> state_;
};

}  // namespace

// Arguments are checked before the graph lock is taken, so a bad call neither waits for a running
// pass nor changes the graph.
NodePtr Node::fillna(InterpolatorPtr interp, Value null) const {
  if (!interp) throw std::invalid_argument("fillna: the interpolator is None");
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(std::make_shared<FillNode>(*this, self, std::move(interp), std::move(null)), 0);
}

NodePtr Node::resample(std::int64_t period, InterpolatorPtr interp) const {
  if (!interp) throw std::invalid_argument("resample: the interpolator is None");
  positive(period, "resample", "the period");
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(std::make_shared<ResampleNode>(*this, self, period, std::move(interp)), 0);
}

// ============================================================================ joins

namespace {

// Aligns two inputs by key and tick. Both sides are buffered per key, and a tick is resolved once
// neither side can still add to it, judged by the highest tick each side has reached in the lane.
class JoinNode final : public Node {
 public:
  JoinNode(const Node& left, NodePtr l, NodePtr r, JoinKind kind, PairFn combine, InterpolatorPtr li,
           InterpolatorPtr ri)
      : Node({std::move(l), std::move(r)}, left.lanes(), left.domain(), std::nullopt),
        kind_(kind), combine_(std::move(combine)), li_(std::move(li)), ri_(std::move(ri)), state_(lanes_) {}

 protected:
  struct Side {
    std::deque<Obs> pending;
    std::vector<Obs> hist;  // the last two resolved observations
  };
  struct Key {
    Side side[2];
  };
  struct Lane {
    KeyedState<Key> keys;
    std::vector<Value> order;  // keys in first-appearance order
    // The highest tick per side over the keys of the lane, not per key. An item of one key thus
    // releases earlier ticks of the others, which relies on ticks advancing together across keys.
    // kMinTick blocks resolving until a side has delivered or ended.
    std::int64_t wm[2] = {kMinTick, kMinTick};
    bool ended[2] = {false, false};
  };
  void process(std::size_t lane, int port, Batch&& in, Batch& out) override {
    Lane& ln = state_[lane];
    for (Item& it : in) {
      auto found = ln.keys.map.find(it.key);
      if (found == ln.keys.map.end()) {
        ln.order.push_back(it.key);
        found = ln.keys.map.emplace(it.key, Key{}).first;
      }
      ln.wm[port] = std::max(ln.wm[port], it.tick);
      found->second.side[port].pending.push_back({it.tick, std::move(it.value)});
    }
    // Resolved once per batch, after the watermarks have taken in each of its items.
    resolve(ln, out);
  }
  void on_input_ended(std::size_t lane, int port) override {
    if (port < 0 || port > 1) return;
    state_[lane].ended[port] = true;
  }
  void flush(std::size_t lane, Batch& out) override { resolve(state_[lane], out); }
  void after_input_ended(std::size_t lane, Batch& out) override { resolve(state_[lane], out); }

 private:
  // Supplies the value for a side that has nothing to pair at t: a default Value without an
  // interpolator. `from` skips the pending observations at t itself, so the future holds only
  // later ones.
  Value fill(const InterpolatorPtr& interp, const Side& s, std::size_t from, std::int64_t t) const {
    if (!interp) return Value();
    std::vector<Obs> fut;
    for (std::size_t i = from; i < s.pending.size() && fut.size() < 2; ++i) fut.push_back(s.pending[i]);
    return interp->interpolate(s.hist, fut, t);
  }
  static void remember(Side& s, const Obs& o) {
    s.hist.push_back(o);
    if (s.hist.size() > 2) s.hist.erase(s.hist.begin());
  }
  void resolve(Lane& ln, Batch& out) {
    const std::int64_t wl = ln.ended[0] ? kMaxTick : ln.wm[0];
    const std::int64_t wr = ln.ended[1] ? kMaxTick : ln.wm[1];
    const bool all = ln.ended[0] && ln.ended[1];
    // With the left side at 5 and the right at 3, ticks below 3 are resolved. Tick 3 waits, as the
    // right side may deliver it again. An ended side counts as kMaxTick and no longer limits the
    // other.
    const std::int64_t upto = std::min(wl, wr);  // ticks below are resolved
    for (const Value& key : ln.order) {
      Key& k = ln.keys.map[key];
      Side& L = k.side[0];
      Side& R = k.side[1];
      while (true) {
        std::int64_t t = kMaxTick;
        bool any = false;
        if (!L.pending.empty()) t = L.pending.front().tick, any = true;
        if (!R.pending.empty()) t = any ? std::min(t, R.pending.front().tick) : R.pending.front().tick, any = true;
        // Once both sides have ended, the comparison is skipped so that items at kMaxTick itself
        // are resolved too.
        if (!any || (!all && t >= upto)) break;
        std::size_t nl = 0, nr = 0;
        while (nl < L.pending.size() && L.pending[nl].tick == t) ++nl;
        while (nr < R.pending.size() && R.pending[nr].tick == t) ++nr;
        // Repeated ticks are paired by position. With two left items and one right item at the
        // same tick, Inner gives one pair and Left gives two, the second with a filled right
        // value.
        const std::size_t n = std::max(nl, nr);
        for (std::size_t i = 0; i < n; ++i) {
          const bool hl = i < nl, hr = i < nr;
          bool keep = false;
          switch (kind_) {
            case JoinKind::Inner: keep = hl && hr; break;
            case JoinKind::Full: keep = true; break;
            case JoinKind::Left: keep = hl; break;
            case JoinKind::Right: keep = hr; break;
            // The outer kinds ask whether the other side has nothing at all at this tick, not just
            // nothing at this position.
            case JoinKind::LeftOuter: keep = hl && nr == 0; break;
            case JoinKind::RightOuter: keep = hr && nl == 0; break;
          }
          if (!keep) continue;
          Value lv = hl ? L.pending[i].value : fill(li_, L, nl, t);
          Value rv = hr ? R.pending[i].value : fill(ri_, R, nr, t);
          out.push_back({key, t, combine_(lv, rv)});
        }
        // Done after the whole tick is output, since fill reads the pending items and the history
        // as they stood before t. Observations that the join kind left out are remembered as well
        // and serve later fills.
        for (std::size_t i = 0; i < nl; ++i) remember(L, L.pending.front()), L.pending.pop_front();
        for (std::size_t i = 0; i < nr; ++i) remember(R, R.pending.front()), R.pending.pop_front();
      }
    }
  }
  JoinKind kind_;
  PairFn combine_;
  InterpolatorPtr li_, ri_;
  std::vector<Lane> state_;
};

// Pairs each left item that satisfies the predicate with a segment of the right items around it. A
// point waits until the right side has moved past its window, or has ended.
class IntervalJoinNode final : public Node {
 public:
  IntervalJoinNode(const Node& left, NodePtr l, NodePtr r, PredFn point, std::int64_t ld, std::int64_t rd)
      : Node({std::move(l), std::move(r)}, left.lanes(), left.domain(), left.trs()),
        point_(std::move(point)), ld_(ld), rd_(rd), state_(lanes_) {}

 protected:
  struct Key {
    std::deque<Obs> points;  // left points waiting for the right side
    std::deque<Obs> right;
    std::int64_t last_left = kMinTick;
    bool seen_left = false;
  };
  struct Lane {
    KeyedState<Key> keys;
    std::vector<Value> order;
    std::int64_t wm_right = kMinTick;
    std::int64_t wm_left = kMinTick;
    bool right_ended = false;
  };
  void process(std::size_t lane, int port, Batch&& in, Batch& out) override {
    Lane& ln = state_[lane];
    for (Item& it : in) {
      auto found = ln.keys.map.find(it.key);
      if (found == ln.keys.map.end()) {
        ln.order.push_back(it.key);
        found = ln.keys.map.emplace(it.key, Key{}).first;
      }
      Key& k = found->second;
      if (port == 0) {
        // Left items that are not points count here too: they show how far the left side has come,
        // which lets old right items be dropped.
        ln.wm_left = std::max(ln.wm_left, it.tick);
        k.last_left = it.tick;
        k.seen_left = true;
        if (point_(it.value)) k.points.push_back({it.tick, std::move(it.value)});
      } else {
        ln.wm_right = std::max(ln.wm_right, it.tick);
        k.right.push_back({it.tick, std::move(it.value)});
      }
    }
    resolve(ln, out, false);
  }
  void on_input_ended(std::size_t lane, int port) override {
    if (port == 1) state_[lane].right_ended = true;
  }
  void after_input_ended(std::size_t lane, Batch& out) override { resolve(state_[lane], out, false); }
  void flush(std::size_t lane, Batch& out) override { resolve(state_[lane], out, true); }

 private:
  void resolve(Lane& ln, Batch& out, bool end) {
    for (const Value& key : ln.order) {
      Key& k = ln.keys.map[key];
      while (!k.points.empty()) {
        const Obs& p = k.points.front();
        const std::int64_t hi = p.tick > kMaxTick - rd_ ? kMaxTick : p.tick + rd_;
        // The right side must be strictly past hi, because another item at hi may follow. A point
        // at 10 with deltas 2 and 3 has the window [8, 13] and waits for a right item at 14 or
        // later. Points are in tick order, so the front one decides.
        if (!end && !ln.right_ended && ln.wm_right <= hi) break;
        Value seg = segment_of_deque(k.right, p.tick - ld_, hi, p.tick - ld_, hi, trs_);
        // The value is a list of the point's value and the segment. A point with no right items in
        // its window is still emitted, with an empty segment.
        out.push_back({key, p.tick, Value::list({p.value, std::move(seg)})});
        k.points.pop_front();
      }
      // Right items before every window still to come are dropped.
      std::int64_t keep_from = k.points.empty() ? (k.seen_left ? k.last_left : ln.wm_left) : k.points.front().tick;
      // kMinTick means the left side has shown nothing yet, so no right item can be given up.
      if (keep_from != kMinTick) {
        // A key's next point cannot lie before its last left tick. With that tick at 50 and a left
        // delta of 5, right items before 45 are no longer needed.
        keep_from = keep_from < kMinTick + ld_ ? kMinTick : keep_from - ld_;
        while (!k.right.empty() && k.right.front().tick < keep_from) k.right.pop_front();
      }
    }
  }
  PredFn point_;
  std::int64_t ld_, rd_;
  std::vector<Lane> state_;
};

// Join state is kept per lane without a lock, so both inputs must reach a lane on the same thread
// and with the same key split. Two unpartitioned series pass even with different sources: both
// have no partition and one lane.
void same_driving(const Node& a, const Node& b, const char* method) {
  if (a.domain()->partition != b.domain()->partition || a.lanes() != b.lanes())
    throw std::invalid_argument(std::string(method) +
                                ": both sides must be driven alike: join before partitioning, or join two series "
                                "below the same partition");
}

}  // namespace

NodePtr Node::join(const NodePtr& right, JoinKind kind, PairFn combine, InterpolatorPtr li, InterpolatorPtr ri) const {
  if (!right) throw std::invalid_argument("join: no right series");
  same_driving(*this, *right, "join");
  // After the checks, so a refused join leaves the graphs apart, and before GraphGuard, because
  // link_graphs locks both roots itself. The guard then covers both sides.
  link_graphs(*this, *right);
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  auto node = std::make_shared<JoinNode>(*this, self, right, kind, std::move(combine), std::move(li), std::move(ri));
  // The same node hangs below both parents, and the port tells it which side a batch came from.
  attach(node, 0);
  right->attach(node, 1);
  return node;
}

NodePtr Node::interval_join(const NodePtr& right, PredFn point, std::int64_t ld, std::int64_t rd) const {
  if (!right) throw std::invalid_argument("intervalJoin: no right series");
  if (ld < 0 || rd < 0) throw std::invalid_argument("intervalJoin: the deltas must not be negative");
  same_driving(*this, *right, "intervalJoin");
  link_graphs(*this, *right);
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  auto node = std::make_shared<IntervalJoinNode>(*this, self, right, std::move(point), ld, rd);
  attach(node, 0);
  right->attach(node, 1);
  return node;
}

// ============================================================================ segmentation

namespace {

// Cuts each key's series into windows of exactly w_ observations. A window of 3 with step 2 turns
// 1, 2, 3, 4, 5 into [1, 2, 3] and [3, 4, 5]. A shorter run left at the end is not emitted.
class CountSegmentNode final : public Node {
 public:
  CountSegmentNode(const Node& parent, NodePtr p, std::int64_t window, std::int64_t step)
      : Node({std::move(p)}, parent.lanes(), parent.domain(), parent.trs()),
        w_(std::size_t(window)), step_(std::size_t(step)), state_(lanes_) {}

 protected:
  struct Key {
    std::vector<Obs> obs;
    std::size_t skip = 0;  // observations still to drop when the step exceeds the window
  };
  void process(std::size_t lane, int, Batch&& in, Batch& out) override {
    auto& st = state_[lane];
    for (Item& it : in) {
      Key& k = st.at(it.key);
      if (k.skip > 0) {
        --k.skip;
        continue;
      }
      k.obs.push_back({it.tick, std::move(it.value)});
      if (k.obs.size() == w_) {
        // The segment is placed at the tick of its first observation, and its end is the tick of
        // the last one, inclusive.
        out.push_back({it.key, k.obs.front().tick,
                       segment_value(k.obs, 0, w_, k.obs.front().tick, k.obs.back().tick, trs_)});
        if (step_ >= w_) {
          // With a window of 2 and a step of 5, the next 3 observations belong to no window.
          k.skip = step_ - w_;
          k.obs.clear();
        } else {
          k.obs.erase(k.obs.begin(), k.obs.begin() + std::ptrdiff_t(step_));
        }
      }
    }
  }

 private:
  std::size_t w_, step_;
  std::vector<KeyedState<Key>> state_;
};

// Windows [s, s + w) for s on a grid; `aligned` puts the grid on multiples of the step
// (from the epoch) instead of the key's first tick.
class TimeSegmentNode : public Node {
 public:
  TimeSegmentNode(const Node& parent, NodePtr p, std::int64_t window, std::int64_t step)
      : Node({std::move(p)}, parent.lanes(), parent.domain(), parent.trs()), w_(window), step_(step),
        state_(lanes_) {}

 protected:
  struct Key {
    std::deque<Obs> obs;
    std::int64_t start = 0;  // of the next window
    bool started = false;
    std::int64_t last = 0;
  };
  void process(std::size_t lane, int, Batch&& in, Batch& out) override {
    auto& st = state_[lane];
    for (Item& it : in) {
      Key& k = st.at(it.key);
      if (!k.started) {
        k.started = true;
        k.start = first_start(it.tick);
      }
      // Windows that end at or before this tick are complete, so they are closed before the new
      // observation is added.
      close_before(it.key, k, it.tick, out);
      k.last = it.tick;
      k.obs.push_back({it.tick, std::move(it.value)});
    }
  }
  void flush(std::size_t lane, Batch& out) override {
    for (auto& [key, k] : state_[lane].map) {
      if (!k.started) continue;
      // The tail windows may be only partly covered. For window 10, step 5 and ticks 0, 3, 12, [0,
      // 10) closes when 12 arrives and the flush adds the windows starting at 5 and at 10, both
      // holding 12.
      while (!k.obs.empty() && k.start <= k.last) {
        emit_window(key, k, out);
        advance(k);
      }
    }
  }
  virtual std::int64_t first_start(std::int64_t tick) { return tick; }
  // Decides by observation count whether a window is emitted; here empty ones are left out.
  virtual bool keep(std::size_t count) const { return count > 0; }

  std::int64_t w_, step_;

 private:
  // Computed in 128 bits because start plus window can exceed the range of a tick.
  static __int128 end_of(std::int64_t s, std::int64_t w) { return __int128(s) + w; }
  void emit_window(const Value& key, const Key& k, Batch& out) {
    const __int128 e = end_of(k.start, w_);
    std::vector<Obs> in;
    for (const Obs& o : k.obs) {
      if (__int128(o.tick) >= e) break;
      if (o.tick >= k.start) in.push_back(o);
    }
    if (keep(in.size())) {
      // Windows are half-open but a segment stores its last tick: [0, 10) is recorded with end 9.
      std::int64_t last = e - 1 > kMaxTick ? kMaxTick : std::int64_t(e - 1);
      out.push_back({key, k.start, segment_value(in, 0, in.size(), k.start, last, trs_)});
    }
  }
  void advance(Key& k) {
    // Observations before the new start are dropped. With a step smaller than the window, those
    // shared with the next window stay.
    k.start = k.start > kMaxTick - step_ ? kMaxTick : k.start + step_;
    while (!k.obs.empty() && k.obs.front().tick < k.start) k.obs.pop_front();
  }
  void close_before(const Value& key, Key& k, std::int64_t tick, Batch& out) {
    while (end_of(k.start, w_) <= tick) {
      if (k.obs.empty()) {
        // Skip empty windows at once: the next window that can hold `tick`.
        __int128 need = __int128(tick) - w_ + 1 - k.start;  // start must exceed tick - w
        // Rounds up to the first window that ends after `tick`. With window and step 10, start 10
        // and tick 95, need is 76, so 8 jumps lead to start 90. A long gap thus costs one
        // calculation instead of one loop round per empty window.
        __int128 jumps = need <= 0 ? 0 : (need + step_ - 1) / step_;
        __int128 s = __int128(k.start) + jumps * step_;
        k.start = s > kMaxTick ? kMaxTick : std::int64_t(s);
        if (end_of(k.start, w_) <= tick) k.start = k.start > kMaxTick - step_ ? kMaxTick : k.start + step_;
        return;
      }
      emit_window(key, k, out);
      advance(k);
      if (k.start == kMaxTick) return;
    }
  }
  std::vector<KeyedState<Key>> state_;
};

// Builds a segment from a - l_ to a + r_ around each observation the predicate marks. Windows may
// overlap, and each is emitted once a later tick shows that it is complete.
class AnchorSegmentNode final : public Node {
 public:
  AnchorSegmentNode(const Node& parent, NodePtr p, PredFn anchor, std::int64_t l, std::int64_t r)
      : Node({std::move(p)}, parent.lanes(), parent.domain(), parent.trs()), anchor_(std::move(anchor)), l_(l), r_(r),
        state_(lanes_) {}

 protected:
  struct Key {
    std::deque<Obs> obs;
    std::deque<std::int64_t> anchors;
  };
  void process(std::size_t lane, int, Batch&& in, Batch& out) override {
    auto& st = state_[lane];
    for (Item& it : in) {
      Key& k = st.at(it.key);
      // Before the new item is stored: it closes only windows it lies beyond, and it still joins
      // those that reach it.
      resolve(it.key, k, it.tick, out, false);
      // Asked before the value is moved into the buffer.
      bool is_anchor = anchor_(it.value);
      k.obs.push_back({it.tick, std::move(it.value)});
      if (is_anchor) k.anchors.push_back(it.tick);
      std::int64_t keep_from = k.anchors.empty() ? it.tick : k.anchors.front();
      // Keeps what the oldest open anchor needs on its left or, without one, what an anchor at the
      // current tick or later could need.
      keep_from = keep_from < kMinTick + l_ ? kMinTick : keep_from - l_;
      while (!k.obs.empty() && k.obs.front().tick < keep_from) k.obs.pop_front();
    }
  }
  void flush(std::size_t lane, Batch& out) override {
    for (auto& [key, k] : state_[lane].map) resolve(key, k, kMaxTick, out, true);
  }

 private:
  void resolve(const Value& key, Key& k, std::int64_t tick, Batch& out, bool end) {
    while (!k.anchors.empty()) {
      std::int64_t a = k.anchors.front();
      std::int64_t hi = a > kMaxTick - r_ ? kMaxTick : a + r_;
      // Strictly greater, since more observations may share the tick hi. An anchor at 20 with
      // deltas 5 and 3 covers [15, 23] and closes at tick 24. The end flag is needed as well,
      // because no tick exceeds a hi clamped to kMaxTick.
      if (!end && !(tick > hi)) return;
      std::int64_t lo = a < kMinTick + l_ ? kMinTick : a - l_;
      // The emitted item carries the window's start as its tick, not the anchor's.
      out.push_back({key, lo, segment_of_deque(k.obs, lo, hi, lo, hi, trs_)});
      k.anchors.pop_front();
    }
  }
  PredFn anchor_;
  std::int64_t l_, r_;
  std::vector<KeyedState<Key>> state_;
};

// Chooses a clock period per key from the spacing of its first observations, then cuts that key
// into adjoining windows on multiples of the period. Until the period is fixed, items are only
// collected.
class AutoClockNode final : public Node {
 public:
  AutoClockNode(const Node& parent, NodePtr p, std::int64_t min_size, std::vector<std::int64_t> periods,
                double factor)
      : Node({std::move(p)}, parent.lanes(), parent.domain(), parent.trs()), min_(min_size),
        periods_(std::move(periods)), factor_(factor), state_(lanes_) {}

 protected:
  static constexpr std::size_t kProbe = 16;  // observations that fix a key's period
  struct Key {
    std::vector<Obs> probe;
    std::int64_t period = 0;  // 0 until chosen
    std::deque<Obs> obs;
    std::int64_t start = 0;
    std::int64_t last = 0;
  };
  void process(std::size_t lane, int, Batch&& in, Batch& out) override {
    auto& st = state_[lane];
    for (Item& it : in) {
      Key& k = st.at(it.key);
      if (k.period == 0) {
        k.probe.push_back({it.tick, std::move(it.value)});
        // Sixteen observations give 15 gaps for the median.
        if (k.probe.size() >= kProbe) choose(it.key, k, out);
        continue;
      }
      add(it.key, k, {it.tick, std::move(it.value)}, out);
    }
  }
  void flush(std::size_t lane, Batch& out) override {
    for (auto& [key, k] : state_[lane].map) {
      // A key with fewer observations than the probe size gets its period now, from the gaps it
      // has.
      if (k.period == 0) choose(key, k, out);
      if (!k.obs.empty()) close(key, k, out);
    }
  }

 private:
  void choose(const Value& key, Key& k, Batch& out) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < k.probe.size(); ++i) gaps.push_back(double(k.probe[i].tick - k.probe[i - 1].tick));
    double median = 0;
    // A single observation has no gaps. The median stays 0, and auto_clock_period then falls back
    // to the last period.
    if (!gaps.empty()) {
      std::sort(gaps.begin(), gaps.end());
      median = quilta::stats::median_of_sorted(gaps);
    }
    k.period = auto_clock_period(periods_, median, factor_, min_);
    // Moved to a local before replaying. The period is set by now, so the collected observations
    // go through add like later ones.
    std::vector<Obs> probe = std::move(k.probe);
    k.probe.clear();
    bool first = true;
    for (Obs& o : probe) {
      // Puts the first window on the grid: tick 130 with period 60 starts at 120.
      if (first) k.start = floor_div(o.tick, k.period) * k.period, first = false;
      add(key, k, std::move(o), out);
    }
  }
  void add(const Value& key, Key& k, Obs o, Batch& out) {
    // With nothing buffered, the window jumps straight to the one that holds the tick, without
    // closing empty windows.
    if (k.obs.empty() && o.tick >= k.start + k.period) k.start = floor_div(o.tick, k.period) * k.period;
    while (o.tick >= k.start + k.period) {
      close(key, k, out);
      // close moves on by one period only; after a longer gap the start jumps to the tick's own
      // window.
      if (o.tick >= k.start + k.period) k.start = floor_div(o.tick, k.period) * k.period;
    }
    k.last = o.tick;
    k.obs.push_back(std::move(o));
  }
  void close(const Value& key, Key& k, Batch& out) {
    std::vector<Obs> in(k.obs.begin(), k.obs.end());
    // Windows with fewer than min_ observations are discarded, yet the start still moves on. The
    // stored end is the last tick inside the window.
    if (std::int64_t(in.size()) >= min_)
      out.push_back({key, k.start, segment_value(in, 0, in.size(), k.start, k.start + k.period - 1, trs_)});
    k.obs.clear();
    k.start += k.period;
  }
  std::int64_t min_;
  std::vector<std::int64_t> periods_;
  double factor_;
  std::vector<KeyedState<Key>> state_;
};

// Whole segments through a host function, grouped by key within a batch.
class SegmentsNode final : public Node {
 public:
  SegmentsNode(const Node& parent, NodePtr p, SegmentsFn f, bool to_segments, const char* who)
      : Node({std::move(p)}, parent.lanes(), parent.domain(), parent.trs()), f_(std::move(f)),
        to_segments_(to_segments), who_(who) {}

 protected:
  // Calls the function once per key and batch, so how many segments it sees together depends on
  // how the batches arrive. A key's results leave together, keys in the order they first appear in
  // the batch.
  void process(std::size_t, int, Batch&& in, Batch& out) override {
    std::vector<Value> order;
    std::unordered_map<Value, std::pair<std::vector<std::int64_t>, std::vector<Value>>, ValueHash> groups;
    for (Item& it : in) {
      if (it.value.kind() != Kind::Segment) throw TypeError(std::string(who_) + ": the values are not segments");
      auto [pos, fresh] = groups.try_emplace(it.key);
      if (fresh) order.push_back(it.key);
      pos->second.first.push_back(it.tick);
      pos->second.second.push_back(std::move(it.value));
    }
    for (const Value& key : order) {
      auto& [ticks, segs] = groups[key];
      std::vector<Value> r = f_(key, ticks, segs);
      // Results are matched to ticks by index, so a different count could not be placed.
      if (r.size() != ticks.size())
        throw std::invalid_argument(std::string(who_) + ": one result per segment expected");
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (to_segments_ && r[i].kind() != Kind::Segment)
          throw TypeError(std::string(who_) + ": the transform must give segments");
        out.push_back({key, ticks[i], std::move(r[i])});
      }
    }
  }

 private:
  SegmentsFn f_;
  bool to_segments_;
  const char* who_;
};

}  // namespace

// Returns the first period expected to hold factor * min_size observations. With a median gap of
// 10, factor 1.5 and min_size 4, 6 are needed: among 30, 60 and 300, 30 holds 3 and 60 holds 6, so
// the answer is 60. If none qualifies, or the gap is 0, the last one is returned.
std::int64_t auto_clock_period(const std::vector<std::int64_t>& periods, double median_gap, double factor,
                               std::int64_t min_size) {
  if (periods.empty()) throw std::invalid_argument("segmentByAutoClockTime: no clock times");
  const double need = factor * double(min_size);
  for (std::int64_t p : periods)
    if (median_gap > 0 && double(p) / median_gap >= need) return p;
  return periods.back();
}

NodePtr Node::segment(std::int64_t window, std::int64_t step) const {
  positive(window, "segment", "the window");
  positive(step, "segment", "the step");
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(std::make_shared<CountSegmentNode>(*this, self, window, step), 0);
}

NodePtr Node::segment_by_time(std::int64_t window, std::int64_t step) const {
  positive(window, "segmentByTime", "the window");
  positive(step, "segmentByTime", "the step");
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(std::make_shared<TimeSegmentNode>(*this, self, window, step), 0);
}

NodePtr Node::segment_by_anchor(PredFn anchor, std::int64_t l, std::int64_t r) const {
  if (l < 0 || r < 0) throw std::invalid_argument("segmentByAnchor: the deltas must not be negative");
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(std::make_shared<AnchorSegmentNode>(*this, self, std::move(anchor), l, r), 0);
}

NodePtr Node::segment_by_auto_clock_time(std::int64_t min_size, std::vector<std::int64_t> periods,
                                         double factor) const {
  if (periods.empty()) throw std::invalid_argument("segmentByAutoClockTime: no clock times");
  for (std::int64_t p : periods) positive(p, "segmentByAutoClockTime", "every clock time");
  if (min_size < 1) throw std::invalid_argument("segmentByAutoClockTime: the minimum sample size must be at least 1");
  // Written as a negation so that NaN is refused too.
  if (!(factor > 0) || !std::isfinite(factor))
    throw std::invalid_argument("segmentByAutoClockTime: the factor must be positive");
  // auto_clock_period takes the first match and falls back to the last entry, so ascending order
  // makes these the smallest sufficient and the largest period.
  std::sort(periods.begin(), periods.end());
  periods.erase(std::unique(periods.begin(), periods.end()), periods.end());
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(std::make_shared<AutoClockNode>(*this, self, min_size, std::move(periods), factor), 0);
}

// The results may be of any kind here; transform_segments passes true and so requires segments,
// which lets further segment steps follow.
NodePtr Node::reduce_segments(SegmentsFn f) const {
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(std::make_shared<SegmentsNode>(*this, self, std::move(f), false, "transform"), 0);
}

NodePtr Node::transform_segments(SegmentsFn f) const {
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(std::make_shared<SegmentsNode>(*this, self, std::move(f), true, "transformSegments"), 0);
}

NodePtr Node::filter_segments(PredFn f) const { return filter(std::move(f)); }

// ============================================================================ partitions

class Partition final : public Node {
 public:
  struct Lane {
    std::deque<Batch> q;
    // Counts the items of the queued batches, not the batches. The router compares it with the
    // lane's limit.
    std::size_t items = 0;
    bool end = false;
  };
  // Shared by the partition and its threads. The threads hold this strongly but the node only
  // weakly, so they can see `stop` and leave after the node is gone.
  struct Runtime {
    explicit Runtime(std::size_t n) : lanes(n) {}
    std::mutex mu;  // the lanes
    std::condition_variable cv;
    std::vector<Lane> lanes;
    std::atomic<bool> stop{false};
    bool started = false;
    std::vector<std::thread> threads;
  };

  Partition(const Node& parent, NodePtr p, std::size_t n, std::int64_t ms)
      : Node({std::move(p)}, n, std::make_shared<Domain>(), std::nullopt), ms_(ms), upstream_lanes_(parent.lanes()),
        rt_(std::make_shared<Runtime>(n)) {
    // Marks this node as the driver of everything below it: poll, run and drivers_of recognise a
    // partitioned series by this pointer.
    domain_->partition = this;
    // Only the error state and the sink lock are new. Building below the partition still takes the
    // lock of the whole pipeline.
    domain_->graph = parent.domain()->graph;  // the same pipeline graph
  }
  ~Partition() override { retire(); }

  void start() override;
  void finish(std::size_t, int) override {
    std::lock_guard<std::mutex> lock(stage_mu_);
    // Does not pass the end on. It is only noted here; the router tells the lanes, and each worker
    // then ends its own lane after its queued batches.
    if (++upstream_ended_ >= upstream_lanes_) staged_end_ = true;
  }
  // Hands over the items and the end flag under one lock, so a true flag means that no staged item
  // is left behind.
  std::pair<Batch, bool> take_staged() {
    std::lock_guard<std::mutex> lock(stage_mu_);
    Batch b = std::move(staged_);
    staged_.clear();
    return {std::move(b), staged_end_};
  }
  void lane_batch(std::size_t lane, Batch&& b) { emit(lane, std::move(b)); }
  void lane_end(std::size_t lane) {
    Batch out;
    end_lane(lane, out);
  }

  static std::atomic<int> live_threads;

 protected:
  // Items from upstream are staged by whichever thread drains the upstream.
  void process(std::size_t, int, Batch&& in, Batch&) override {
    // `out` stays empty, so receive emits nothing and the upstream thread's work stops here.
    std::lock_guard<std::mutex> lock(stage_mu_);
    for (Item& it : in) staged_.push_back(std::move(it));
  }

 private:
  static void router(std::weak_ptr<Node> weak, std::shared_ptr<Runtime> rt, std::int64_t ms);
  static void worker(std::weak_ptr<Node> weak, std::shared_ptr<Runtime> rt, std::int64_t ms, std::size_t k);
  void retire();

  std::int64_t ms_;
  std::size_t upstream_lanes_;
  std::size_t upstream_ended_ = 0;
  std::shared_ptr<Runtime> rt_;
  std::mutex stage_mu_;
  Batch staged_;
  bool staged_end_ = false;
};

std::atomic<int> Partition::live_threads{0};

// ============================================================================ driving

namespace {

std::mutex g_runtimes_mu;
std::vector<std::weak_ptr<Partition::Runtime>> g_runtimes;
std::vector<std::thread> g_retired;  // stopped threads, joined later (never while the graph lock is held)

// Joins what is left at static destruction (the host stops pipelines earlier, at its exit).
struct JoinAtExit {
  // Destroying a joinable std::thread terminates the process. This object is declared after the
  // thread lists and is therefore destroyed before them.
  ~JoinAtExit() { Node::shutdown_all(); }
} g_join_at_exit;

// Sources and partitions that drive a node: walk up without crossing a partition.
void drivers_of(const NodePtr& n, std::vector<NodePtr>& sources, std::vector<NodePtr>& parts,
                std::unordered_set<const Node*>& seen) {
  // A series can be reached along several paths, for example when two branches of one source are
  // joined; it must be listed once.
  if (!seen.insert(n.get()).second) return;
  // A partition drives what lies below it with its own threads, so what lies above is its router's
  // concern.
  if (n->domain()->partition == n.get()) {
    parts.push_back(n);
    return;
  }
  if (n->parents().empty()) {
    sources.push_back(n);
    return;
  }
  for (const NodePtr& p : n->parents()) drivers_of(p, sources, parts, seen);
}

const Node* any_full_below(const Node& n, std::unordered_set<const Node*>& seen);

}  // namespace

class Driver {
 public:
  // One pass over the unpartitioned sources of `n` (partitions are started). True when a
  // source delivered something or ended.
  static bool drain(const NodePtr& n, const char* method, bool raise = true) {
    std::vector<NodePtr> sources, parts;
    std::unordered_set<const Node*> seen;
    drivers_of(n, sources, parts, seen);
    // Starting is idempotent, and it means that threads appear only when someone consumes, not
    // when the pipeline is built.
    for (const NodePtr& p : parts) p->start();
    bool moved = false;
    if (!sources.empty()) {
      // Locking through one source covers the others, because joins have merged their graphs.
      GraphGuard lock(*sources.front());
      // Declared after the graph lock, so the host's lock is entered later and given up first.
      LazyGate in(gate());
      for (const NodePtr& s : sources) {
        auto* src = static_cast<SourceNode*>(s.get());
        if (src->done()) continue;
        {
          std::lock_guard<std::mutex> dl(s->domain()->mu);
          // A source whose domain has failed is not pulled again.
          if (s->domain()->error) continue;
        }
        std::unordered_set<const Node*> seen_full;
        if (const Node* full = any_full_below(*s, seen_full)) {
          // The full buffer belongs to another consumer of the same source, which holds n up. poll
          // compares this counter to tell its caller.
          if (full != n.get()) n->held_up_.fetch_add(1);
          continue;
        }
        try {
          // pump pushes the items through the nodes below before it returns, so errors from host
          // functions are caught here too, not only those of the source.
          moved |= src->pump();
        } catch (...) {
          s->domain()->fail(std::current_exception());
        }
      }
    }
    if (raise) {
      // Raised after the graph lock and the gate are released. The router passes raise = false and
      // reads the errors itself.
      for (const NodePtr& s : sources) s->domain()->raise_if_failed(method);
      for (const NodePtr& p : parts) p->domain()->raise_if_failed(method);
    }
    return moved;
  }
};


namespace {

const Node* any_full_below(const Node& n, std::unordered_set<const Node*>& seen) {
  if (!seen.insert(&n).second) return nullptr;
  for (const NodePtr& k : n.children()) {
    // Stops at the first full buffer found, depth first. Callers only compare or test the returned
    // pointer, so it may outlive the reference held in this loop.
    if (k->buffer_full()) return k.get();
    if (const Node* f = any_full_below(*k, seen)) return f;
  }
  return nullptr;
}

// Looks for an error without throwing it or marking it as reported, which is what the router needs
// to pass it on.
std::exception_ptr upstream_error(const NodePtr& n) {
  std::vector<NodePtr> sources, parts;
  std::unordered_set<const Node*> seen;
  drivers_of(n, sources, parts, seen);
  for (const auto* list : {&sources, &parts})
    for (const NodePtr& d : *list) {
      std::lock_guard<std::mutex> lock(d->domain()->mu);
      if (d->domain()->error) return d->domain()->error;
    }
  return nullptr;
}

// Sleeps in pieces of at most 50 ms so that a stop request is noticed soon, even with a long
// polling interval.
void sleep_slices(std::int64_t ms, const std::function<bool()>& stop) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}

void reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(g_runtimes_mu);
    // A thread cannot join itself, so its own entry stays in the list for a later call.
    auto self = std::this_thread::get_id();
    for (auto& t : g_retired)
      if (t.joinable() && t.get_id() != self) done.push_back(std::move(t));
    g_retired.erase(std::remove_if(g_retired.begin(), g_retired.end(), [](const std::thread& t) { return !t.joinable(); }),
                    g_retired.end());
  }
  // Joined after the mutex is released, since a thread that is finishing may need it in
  // Partition::retire.
  for (auto& t : done) t.join();
}

}  // namespace

void Partition::start() {
  std::lock_guard<std::mutex> lock(rt_->mu);
  if (rt_->started || g_shutdown.load()) return;
  rt_->started = true;
  // A strong pointer in the threads would keep the partition alive, and its destructor, which
  // stops them, would not run.
  std::weak_ptr<Node> weak = shared_from_this();
  auto rt = rt_;
  const std::int64_t ms = ms_;
  rt->threads.emplace_back([weak, rt, ms] { router(weak, rt, ms); });
  for (std::size_t k = 0; k < rt->lanes.size(); ++k) rt->threads.emplace_back([weak, rt, ms, k] { worker(weak, rt, ms, k); });
  std::lock_guard<std::mutex> reg(g_runtimes_mu);
  g_runtimes.erase(std::remove_if(g_runtimes.begin(), g_runtimes.end(), [](const auto& w) { return w.expired(); }),
                   g_runtimes.end());
  g_runtimes.push_back(rt_);
}

// Only signals the threads and parks their handles. It can run on one of those very threads, when
// a worker or the router drops the last reference, so joining here is not possible.
void Partition::retire() {
  rt_->stop = true;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(rt_->mu);
    threads = std::move(rt_->threads);
    rt_->threads.clear();
    rt_->cv.notify_all();
  }
  std::lock_guard<std::mutex> lock(g_runtimes_mu);
  for (auto& t : threads) g_retired.push_back(std::move(t));
}

void Partition::router(std::weak_ptr<Node> weak, std::shared_ptr<Runtime> rt, std::int64_t ms) {
  ++live_threads;
  const std::size_t n = rt->lanes.size();
  // The capacity is split over the lanes: 65536 over 4 lanes gives 16384 items each. It is read
  // once, when the router starts.
  const std::size_t cap = std::max<std::size_t>(g_capacity.load() / n, 1);
  while (!rt->stop) {
    bool moved = false, end = false;
    Batch staged;
    {
      // The node is held only inside this block. While the router waits for a lane or sleeps, the
      // partition can be destroyed.
      NodePtr self = weak.lock();
      if (!self) break;
      auto* p = static_cast<Partition*>(self.get());
      const NodePtr& up = p->parents()[0];
      try {
        moved = Driver::drain(up, "partition", false);
      } catch (...) {
        p->domain()->fail(std::current_exception());
      }
      // Copies a failure from above into this partition's own domain, where consumers below look
      // for it.
      if (auto e = upstream_error(up)) p->domain()->fail(e);
      {
        std::lock_guard<std::mutex> dl(p->domain()->mu);
        if (p->domain()->error) {
          rt->stop = true;
          rt->cv.notify_all();
          break;
        }
      }
      auto [b, e] = p->take_staged();
      staged = std::move(b);
      end = e;
    }
    std::vector<Batch> per(n);
    // The same key maps to the same lane each time, so one worker sees all of its items in order
    // and per-key state needs no lock.
    for (Item& it : staged) per[it.key.hash() % n].push_back(std::move(it));
    for (std::size_t k = 0; k < n && !rt->stop; ++k) {
      if (per[k].empty()) continue;
      std::unique_lock<std::mutex> lock(rt->mu);
      while (!rt->stop && rt->lanes[k].items >= cap) rt->cv.wait_for(lock, std::chrono::milliseconds(50));
      // The limit is tested before adding, so a batch may overshoot it: with a limit of 100 and 90
      // queued, a batch of 50 leaves 140. Splitting batches is not needed, and a large one cannot
      // get stuck.
      rt->lanes[k].items += per[k].size();
      rt->lanes[k].q.push_back(std::move(per[k]));
      rt->cv.notify_all();
    }
    if (end) {
      std::lock_guard<std::mutex> lock(rt->mu);
      // Set after the last staged items have been queued, so a lane sees its data before its end.
      for (auto& l : rt->lanes) l.end = true;
      rt->cv.notify_all();
      break;
    }
    // When the upstream is itself partitioned, `moved` stays false although items arrive, hence
    // the look at `staged`.
    if (!moved && staged.empty()) sleep_slices(ms, [&] { return rt->stop.load(); });
  }
  --live_threads;
}

void Partition::worker(std::weak_ptr<Node> weak, std::shared_ptr<Runtime> rt, std::int64_t ms, std::size_t k) {
  ++live_threads;
  const auto slice = std::chrono::milliseconds(std::min<std::int64_t>(ms, 50));
  while (!rt->stop) {
    Batch b;
    bool got = false, end = false;
    {
      std::unique_lock<std::mutex> lock(rt->mu);
      Lane& ln = rt->lanes[k];
      rt->cv.wait_for(lock, slice, [&] { return rt->stop.load() || !ln.q.empty() || ln.end; });
      if (rt->stop) break;
      // Queued batches come before the end flag, so a lane finishes its data first.
      if (!ln.q.empty()) {
        b = std::move(ln.q.front());
        ln.q.pop_front();
        // Makes room in the lane; the notify below wakes a router waiting for it.
        ln.items -= b.size();
        got = true;
        rt->cv.notify_all();
      } else if (ln.end) {
        end = true;
      }
    }
    if (!got && !end) continue;
    NodePtr self = weak.lock();
    if (!self) break;
    auto* p = static_cast<Partition*>(self.get());
    // Holds the batch while a consumed buffer below is full. The lane's queue then fills up, and
    // the router stops pulling in turn.
    while (!rt->stop) {  // backpressure from the buffers below
      std::unordered_set<const Node*> seen;
      if (!any_full_below(*p, seen)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    try {
      LazyGate in(gate());  // entered only if host code runs for this batch
      if (got) p->lane_batch(k, std::move(b));
      else p->lane_end(k);
    } catch (...) {
      p->domain()->fail(std::current_exception());
      // One failed lane stops the router and the other workers as well.
      rt->stop = true;
      std::lock_guard<std::mutex> lock(rt->mu);
      rt->cv.notify_all();
    }
    // If this was the last reference, the partition is destroyed here, on its own worker thread.
    self.reset();
    if (end) break;
  }
  --live_threads;
}

void Node::shutdown_all() {
  // Set before the threads are collected, so that a later start adds none.
  g_shutdown = true;
  std::vector<std::thread> all;
  {
    std::lock_guard<std::mutex> lock(g_runtimes_mu);
    for (auto& w : g_runtimes)
      if (auto rt = w.lock()) {
        rt->stop = true;
        std::lock_guard<std::mutex> l(rt->mu);
        for (auto& t : rt->threads) all.push_back(std::move(t));
        rt->threads.clear();
        rt->cv.notify_all();
      }
    g_runtimes.clear();
    for (auto& t : g_retired) all.push_back(std::move(t));
    g_retired.clear();
  }
  auto self = std::this_thread::get_id();
  // Joined without holding a lock, as the threads may need those locks to get out. If this runs on
  // one of the threads, that one is detached instead.
  for (auto& t : all) {
    if (!t.joinable()) continue;
    if (t.get_id() == self) t.detach();
    else t.join();
  }
}

int live_partition_threads() { return Partition::live_threads.load(); }

NodePtr Node::partition(std::int64_t n, std::int64_t ms) const {
  if (n < 1) throw std::invalid_argument("partition: the number of partitions must be at least 1, got " + std::to_string(n));
  positive(ms, "partition", "the polling interval");
  GraphGuard lock(*this);
  auto self = std::const_pointer_cast<Node>(shared_from_this());
  return attach(std::make_shared<Partition>(*this, self, std::size_t(n), ms), 0);
}

// ============================================================================ consuming

namespace {

// Waits up to `ms` for the buffer of `n` (partitioned) or just sleeps (unpartitioned, the
// caller drains), in slices of at most 50 ms that look at the host's signals.
template <typename Ready>
void wait_slices(std::int64_t ms, Ready ready) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms, 1));
  while (true) {
    check_signals();
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    auto slice = std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50));
    // `ready` does the waiting itself, for at most the given slice, and returns true to end the
    // wait early.
    if (ready(slice)) return;
  }
}

}  // namespace

// Blocks until there are items or the series has ended; `ms` is the pause between passes, not a
// limit on the whole call. A negative value means 10 ms.
std::optional<Batch> Node::poll(std::int64_t ms, const std::function<void()>& held_up) {
  reap();
  // From now on the buffer is no longer trimmed; a full one holds the sources back instead.
  consumed_ = true;
  NodePtr self = shared_from_this();
  const bool part = domain_->partition != nullptr;
  const std::int64_t wait = ms < 0 ? 10 : ms;
  bool told = false;
  while (true) {
    check_signals();
    const std::int64_t held_before = held_up_.load();
    bool moved = Driver::drain(self, "poll");
    // The callback runs at most once per call, and after drain has released its locks.
    if (held_up && !told && held_up_.load() != held_before) {
      told = true;
      held_up();
    }
    Batch out;
    // Taken before asking for the end, so the last items are returned first and std::nullopt comes
    // with the next call.
    if (take(&out, nullptr)) return out;
    if (ended()) return std::nullopt;
    // Something moved but nothing reached this buffer, for instance because it was filtered out.
    // Pulling again at once is better than sleeping.
    if (moved && !part) continue;
    wait_slices(wait, [&](auto slice) {
      if (!part) {
        std::this_thread::sleep_for(slice);
        return false;
      }
      std::unique_lock<std::mutex> lock(buf_mu_);
      // Domain::fail does not notify this condition variable. An error is noticed when the slice
      // runs out, and the next drain raises it.
      return buf_cv_.wait_for(lock, slice, [&] { return !buffer_.empty() || ended_ || domain_error(); });
    });
  }
}

// One pass without waiting. The items stay buffered, so the next poll returns them again;
// std::nullopt stands for both "nothing yet" and "ended".
std::optional<Batch> Node::peek() {
  consumed_ = true;
  NodePtr self = shared_from_this();
  Driver::drain(self, "peek");
  Batch copy;
  if (take(nullptr, &copy)) return copy;
  return std::nullopt;
}

// Like peek it does not wait, but it removes the items and tells the two empty cases apart: an
// empty batch means nothing yet, std::nullopt means ended.
std::optional<Batch> Node::poll_now() {
  consumed_ = true;
  NodePtr self = shared_from_this();
  Driver::drain(self, "peek");
  Batch out;
  if (take(&out, nullptr)) return out;
  if (ended()) return std::nullopt;
  return out;
}

void Node::run() {
  reap();
  consumed_ = true;
  NodePtr self = shared_from_this();
  const bool part = domain_->partition != nullptr;
  while (true) {
    check_signals();
    bool moved = Driver::drain(self, "run");
    Batch drop;
    // Results are thrown away, since only the effects on the way, such as sinks, matter here.
    // Emptying the buffer keeps it from blocking the sources.
    take(&drop, nullptr);
    drop.clear();
    if (ended()) return;
    if (moved && !part) continue;
    wait_slices(10, [&](auto slice) {
      if (!part) {
        std::this_thread::sleep_for(slice);
        return false;
      }
      std::unique_lock<std::mutex> lock(buf_mu_);
      return buf_cv_.wait_for(lock, slice, [&] { return !buffer_.empty() || ended_ || domain_error(); });
    });
  }
}

bool Node::domain_error() const {
  std::lock_guard<std::mutex> lock(domain_->mu);
  return domain_->error != nullptr;
}

// Adds up the late items of every source above this node. Unlike drivers_of it walks through
// partitions, and `visited` keeps a source shared by two join sides from being counted twice.
std::int64_t Node::late_count() const {
  std::int64_t total = 0;
  std::vector<const Node*> stack{this};
  std::unordered_set<const Node*> visited;
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    if (n->parents().empty()) total += static_cast<const SourceNode*>(n)->late();
    for (const NodePtr& p : n->parents()) stack.push_back(p.get());
  }
  return total;
}

}  // namespace quilta::engine::stream
