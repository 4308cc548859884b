// Bindings of the streaming engine: live streams (single and keyed), their sources (host pull
// and push readers, text files), host callbacks, sinks, feeds and the host's lock.
//
// Lock rule: every call that may wait for an engine lock or condition releases the GIL first;
// engine threads take the GIL only around work that calls host code (HostGate), and a call
// into a stream from inside one of its callbacks is refused (it would wait for itself).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine_types.hpp"
#include "engine_values.hpp"
#include "quilta/engine/reduce/math.hpp"
#include "quilta/engine/stream.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace qe = quilta::engine;
namespace qs = quilta::engine::stream;
using quilta::bind::engine::BoundSeries;
using quilta::bind::engine::EngineBoundMulti;
using quilta::bind::engine::EngineExpr;
using quilta::bind::engine::EngineInterp;
using quilta::bind::engine::EngineMulti;
using quilta::bind::engine::EngineObservation;
using quilta::bind::engine::EngineTimeSeries;
using quilta::bind::engine::from_value;
using quilta::bind::engine::Pair;
using quilta::bind::engine::release_ref;
using quilta::bind::engine::to_value;

namespace {

thread_local int t_callback_depth = 0;

// Marks a host callback running on this thread.
struct InCallback {
  InCallback() { ++t_callback_depth; }
  ~InCallback() { --t_callback_depth; }
};

void not_in_callback(const char* method) {
  if (t_callback_depth > 0)
    throw std::runtime_error(std::string(method) + ": a stream cannot be used from inside one of its own callbacks");
}

// A strong reference to a Python object that may be dropped on any thread. Every reference
// an engine node holds is also recorded with the live stream that owns the node (`Refs`), so
// the garbage collector sees each of them exactly once.
using Ref = quilta::bind::engine::HostRefPtr;
using Refs = std::vector<Ref>;
Ref ref(nb::handle h) { return quilta::bind::engine::host_ref(h); }
Ref ref(nb::handle h, Refs& refs) {
  Ref r = ref(h);
  refs.push_back(r);
  return r;
}

std::string type_of(nb::handle h) { return nb::cast<std::string>(nb::handle(Py_TYPE(h.ptr())).attr("__name__")); }

// The host callable inside one of the bridge's function wrappers, or the object itself.
nb::object host_callable(nb::handle f, const char* method) {
  if (nb::hasattr(f, "function") && nb::hasattr(f, "kind")) return f.attr("function");
  if (PyCallable_Check(f.ptr())) return nb::borrow(f);
  throw qe::TypeError(std::string(method) + ": expected an expression or a function, got " + type_of(f));
}

// Drops the frames an exception (and the exceptions chained to it) refers to: a stored
// exception must not keep the frames of the code that raised it, whose locals often hold the
// stream that stores it.
void strip_frames(PyObject* v) {
  for (int depth = 0; v && v != Py_None && depth < 64; ++depth) {
    if (!PyExceptionInstance_Check(v)) return;
    PyException_SetTraceback(v, Py_None);
    PyObject* ctx = PyException_GetContext(v);  // new reference or null
    PyObject* cause = PyException_GetCause(v);
    if (cause) {
      strip_frames(cause);
      Py_DECREF(cause);
    }
    v = ctx;
    if (ctx) Py_DECREF(ctx);  // still held by its exception
  }
}

// An exception raised by host code inside the engine: kept as the Python exception object
// (without frames), so it can be raised again, unchanged, at every later poll of a stopped
// pipeline.
class HostError : public std::exception {
 public:
  explicit HostError(nb::python_error& e) : exc_(ref(e.value())) {
    strip_frames(e.value().ptr());
    try {
      text_ = nb::cast<std::string>(nb::str(e.value()));
    } catch (const std::exception&) {
      PyErr_Clear();
      text_ = "host error";
    }
  }
  const char* what() const noexcept override { return text_.c_str(); }
  void restore() const {
    PyObject* v = exc_->ptr();
    strip_frames(v);  // the frames of an earlier re-raise
    PyErr_Restore(Py_NewRef((PyObject*)Py_TYPE(v)), Py_NewRef(v), nullptr);
  }
  PyObject* object() const { return exc_->ptr(); }
  // The domain whose owning stream reports this exception to the collector (the first to
  // ask): a router copies an upstream error into its own domain, and the object must be
  // reported once.
  bool reported_by(const std::shared_ptr<qs::Domain>& d) const {
    auto owner = owner_.lock();
    if (!owner) {
      owner_ = d;
      return true;
    }
    return owner == d;
  }

 private:
  Ref exc_;
  std::string text_;
  mutable std::weak_ptr<qs::Domain> owner_;  // read and written under the GIL
};

template <typename F>
auto call_host(F&& f) {
  qs::host_call_begins();  // the driving pass or batch takes the host's lock from here on
  nb::gil_scoped_acquire gil;
  InCallback mark;
  try {
    return f();
  } catch (nb::python_error& e) {
    throw HostError(e);
  }
}

qe::ValueFn value_fn(nb::handle f, const char* method, Refs& refs, bool allow_expr = true) {
  EngineExpr* e = nullptr;
  if (allow_expr && nb::try_cast<EngineExpr*>(f, e) && e) return [x = e->e](const qe::Value& v) { return x->evaluate(v); };
  Ref h = ref(host_callable(f, method), refs);
  return [h](const qe::Value& v) { return call_host([&] { return to_value(h->get()(from_value(v))); }); };
}

qe::PredFn pred_fn(nb::handle f, const char* method, Refs& refs) {
  EngineExpr* e = nullptr;
  if (nb::try_cast<EngineExpr*>(f, e) && e) return [x = e->e](const qe::Value& v) { return qe::truthy(x->evaluate(v)); };
  Ref h = ref(host_callable(f, method), refs);
  return [h](const qe::Value& v) {
    return call_host([&] {
      nb::object r = h->get()(from_value(v));
      int t = PyObject_IsTrue(r.ptr());
      if (t < 0) throw nb::python_error();
      return t == 1;
    });
  };
}

qe::PairFn pair_fn(nb::handle f, const char* method, Refs& refs) {
  if (f.is_none() || nb::hasattr(f, "_default_join"))
    return [](const qe::Value& a, const qe::Value& b) { return qe::Value::list({a, b}); };
  Ref h = ref(host_callable(f, method), refs);
  return [h](const qe::Value& a, const qe::Value& b) {
    return call_host([&] { return to_value(h->get()(from_value(a), from_value(b))); });
  };
}

// A host interpolator: `interpolate(history, future, tick)` with bounded series.
class PyInterp final : public qe::Interpolator {
 public:
  PyInterp(nb::handle fn, Refs& refs) : fn_(ref(fn, refs)) {}
  qe::Value interpolate(std::span<const qe::Obs> h, std::span<const qe::Obs> f, std::int64_t t) const override {
    auto coll = [](std::span<const qe::Obs> s) {
      std::vector<std::int64_t> ticks;
      std::vector<qe::Value> vals;
      for (const auto& o : s) ticks.push_back(o.tick), vals.push_back(o.value);
      return BoundSeries{qe::collection_of(std::move(ticks), std::move(vals), std::nullopt)};
    };
    return call_host([&] { return to_value(fn_->get()(coll(h), coll(f), t)); });
  }

 private:
  Ref fn_;
};

// None stays null (the join fills Null); engine interpolators as they are; host ones wrapped.
qe::InterpolatorPtr interp_of(nb::handle h, const char* method, Refs& refs) {
  if (h.is_none()) return nullptr;
  EngineInterp* e = nullptr;
  if (nb::try_cast<EngineInterp*>(h, e) && e) return e->p;
  if (nb::hasattr(h, "interpolate")) return std::make_shared<PyInterp>(h.attr("interpolate"), refs);
  if (PyCallable_Check(h.ptr())) {
    nb::object wrapped = nb::module_::import_("quilta_ts_libs.deps.pavi._engine.bridge").attr("Interpolator")(h);
    return std::make_shared<PyInterp>(wrapped.attr("interpolate"), refs);
  }
  throw qe::TypeError(std::string(method) + ": expected an interpolator, got " + type_of(h));
}

nb::object helper(const char* module, const char* name) { return nb::module_::import_(module).attr(name); }

// The numbers of a segment whose column is Double, Int or Bool, into `x`; false for any other
// segment (Generic or dict columns: Null, text, maps), which the host reducer then takes.
bool segment_numbers(const qe::Value& v, std::vector<double>& x) {
  if (v.kind() != qe::Kind::Segment) return false;
  const qe::Collection& c = *v.as_segment().observations;
  if (c.is_dict()) return false;
  const qe::Column& col = c.column();
  const std::size_t n = col.size();
  x.resize(n);
  switch (col.kind()) {
    case qe::ColumnKind::Double: {
      const double* d = static_cast<const double*>(col.data());
      std::copy(d, d + n, x.begin());
      return true;
    }
    case qe::ColumnKind::Int: {
      const std::int64_t* d = static_cast<const std::int64_t*>(col.data());
      for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(d[i]);
      return true;
    }
    case qe::ColumnKind::Bool: {
      const std::uint8_t* d = static_cast<const std::uint8_t*>(col.data());
      for (std::size_t i = 0; i < n; ++i) x[i] = d[i] ? 1.0 : 0.0;
      return true;
    }
    default:
      return false;
  }
}

// Whole segments through a reducer (one value each) or a one-series transform (a segment each).
qs::SegmentsFn host_segments_fn(nb::handle t, bool to_segments, Refs& refs);

qs::SegmentsFn segments_fn(nb::handle t, bool to_segments, Refs& refs) {
  qs::SegmentsFn host = host_segments_fn(t, to_segments, refs);
  // An engine reducer of a plain statistic names its kernel: numeric segments are reduced here,
  // with no host call per batch (the host road converts every segment to arrays and back).
  if (to_segments) return host;
  nb::object name = nb::getattr(t, "native_kernel", nb::none());
  if (name.is_none()) return host;
  const std::string kernel_name = nb::cast<std::string>(name);
  namespace qr = quilta::engine::reduce;
  double (*kernel)(std::span<const double>) = nullptr;
  if (kernel_name == "sum") kernel = &qr::sum;
  else if (kernel_name == "mean") kernel = &qr::mean;
  else if (kernel_name == "standard_deviation") kernel = &qr::standard_deviation;
  else if (kernel_name == "skewness") kernel = &qr::skewness;
  else if (kernel_name == "kurtosis") kernel = &qr::kurtosis;
  else if (kernel_name == "median") kernel = &qr::median;
  if (kernel == nullptr) return host;
  const bool empty_is_zero = kernel_name == "sum";
  return [host, kernel, empty_is_zero](const qe::Value& key, const std::vector<std::int64_t>& ticks,
                                       const std::vector<qe::Value>& segs) {
    std::vector<qe::Value> out;
    out.reserve(segs.size());
    std::vector<double> x;
    for (const auto& v : segs) {
      if (!segment_numbers(v, x)) return host(key, ticks, segs);
      out.push_back(qe::Value::real(x.empty() && empty_is_zero ? 0.0 : kernel(x)));
    }
    return out;
  };
}

qs::SegmentsFn host_segments_fn(nb::handle t, bool to_segments, Refs& refs) {
  Ref obj = ref(t, refs);
  return [obj, to_segments](const qe::Value&, const std::vector<std::int64_t>& ticks,
                            const std::vector<qe::Value>& segs) {
    return call_host([&] {
      BoundSeries in{qe::collection_of(ticks, segs, std::nullopt)};
      nb::object fn = helper("quilta_ts_libs.deps.pavi._engine.keyed", to_segments ? "apply_to_segments" : "apply_unary");
      nb::object r = fn(obj->get(), in);
      BoundSeries* b = nullptr;
      if (!nb::try_cast<BoundSeries*>(r, b) || !b) {
        nb::object inner = nb::getattr(r, "_j_observations", nb::none());
        if (!nb::try_cast<BoundSeries*>(inner, b) || !b)
          throw qe::TypeError("transform: expected a bounded series from the transform, got " + type_of(r));
      }
      std::vector<qe::Value> out;
      out.reserve(b->c->size());
      for (std::size_t i = 0; i < b->c->size(); ++i) out.push_back(b->c->value_at(i));
      return out;
    });
  };
}

// An engine observation (or a host one holding it) as (tick, value).
std::pair<std::int64_t, qe::Value> observation_of(nb::handle o, const char* method) {
  EngineObservation* e = nullptr;
  if (nb::try_cast<EngineObservation*>(o, e) && e) return {e->tick, e->value};
  nb::object inner = nb::getattr(o, "_j_observation", nb::none());
  if (nb::try_cast<EngineObservation*>(inner, e) && e) return {e->tick, e->value};
  throw qe::TypeError(std::string(method) + ": expected an observation, got " + type_of(o));
}

// A keyed message: an engine Pair, or a (key, observation) sequence of two.
qs::Item keyed_item(nb::handle m, const char* method) {
  Pair* p = nullptr;
  if (nb::try_cast<Pair*>(m, p) && p) {
    auto [t, v] = observation_of(p->second, method);
    return {to_value(p->first), t, std::move(v)};
  }
  nb::object seq = nb::steal(PySequence_Fast(m.ptr(), "expected a (key, observation) pair"));
  if (!seq.is_valid()) throw nb::python_error();
  if (PySequence_Fast_GET_SIZE(seq.ptr()) != 2)
    throw std::invalid_argument(std::string(method) + ": a keyed item has exactly two elements (key, observation)");
  nb::handle key = PySequence_Fast_GET_ITEM(seq.ptr(), 0);
  auto [t, v] = observation_of(PySequence_Fast_GET_ITEM(seq.ptr(), 1), method);
  return {to_value(key), t, std::move(v)};
}

// ------------------------------------------------------------------ host gate

class GilGate final : public qs::HostGate {
 public:
  void enter() override { states_().push_back(PyGILState_Ensure()); }
  void leave() override {
    auto& s = states_();
    PyGILState_STATE st = s.back();
    s.pop_back();
    PyGILState_Release(st);
  }
  void check() override {
    nb::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
  }

 private:
  static std::vector<PyGILState_STATE>& states_() {
    thread_local std::vector<PyGILState_STATE> s;
    return s;
  }
};

// ------------------------------------------------------------------ readers

// The engine side of a host pull reader: `poll()` gives messages, `parse(m)` an observation
// or None. Holds the two host functions (visited by the garbage collector).
struct PullReader {
  nb::object parse, poll;
};

int pull_reader_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  PullReader* r = nb::inst_ptr<PullReader>(self);
  Py_VISIT(r->parse.ptr());
  Py_VISIT(r->poll.ptr());
  return 0;
}

int pull_reader_clear(PyObject* self) {
  PullReader* r = nb::inst_ptr<PullReader>(self);
  r->parse = nb::object();
  r->poll = nb::object();
  return 0;
}

PyType_Slot pull_reader_slots[] = {{Py_tp_traverse, (void*)pull_reader_traverse},
                                   {Py_tp_clear, (void*)pull_reader_clear},
                                   {0, nullptr}};

nb::object call_fn(const nb::object& f, const char* method) {
  if (!f.is_valid()) throw std::runtime_error(std::string(method) + ": the reader was released");
  return nb::hasattr(f, "function") && nb::hasattr(f, "kind") ? f.attr("function") : f;
}

// Pulls a host reader: its poll, then its parse of each message. StopIteration out of poll
// ends the source.
class HostPullSource final : public qs::Source {
 public:
  // `owner` keeps the reader object alive while the source lives.
  HostPullSource(nb::handle owner, nb::handle poll, nb::handle parse, bool keyed, Refs& refs)
      : owner_(ref(owner, refs)), poll_(ref(poll, refs)), parse_(ref(parse, refs)), keyed_(keyed) {}
  bool pull(qs::Batch& out) override {
    return call_host([&] {
      nb::object msgs;
      try {
        msgs = poll_->get()();
      } catch (nb::python_error& e) {
        if (e.matches(PyExc_StopIteration)) return false;
        throw;
      }
      for (nb::handle m : msgs) {
        nb::object parsed = parse_->get().is_none() ? nb::borrow(m) : parse_->get()(m);
        if (parsed.is_none()) continue;
        if (keyed_) {
          out.push_back(keyed_item(parsed, "poll"));
        } else {
          auto [t, v] = observation_of(parsed, "poll");
          out.push_back({qe::Value(), t, std::move(v)});
        }
      }
      return true;
    });
  }

 private:
  Ref owner_, poll_, parse_;
  bool keyed_;
};

// Items pushed by host threads; the engine drains them. Bounded: `put` from another thread
// waits (without the GIL, waking for signals) while full; `put` on a thread that drives the
// stream (inside the reader's `start` or any engine callback) never waits, since only that
// thread could make room: its items are kept beyond the bound.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<qs::Item> q;
  bool closed = false;
  std::size_t capacity = 1u << 16;
};

// Every inbox, so that interpreter exit can close them (making blocked `put` calls raise)
// before Python joins the threads that push into them.
std::mutex g_inboxes_mu;
std::vector<std::weak_ptr<Inbox>> g_inboxes;

void register_inbox(const std::shared_ptr<Inbox>& in) {
  std::lock_guard<std::mutex> lock(g_inboxes_mu);
  g_inboxes.erase(std::remove_if(g_inboxes.begin(), g_inboxes.end(), [](const auto& w) { return w.expired(); }),
                  g_inboxes.end());
  g_inboxes.push_back(in);
}

void close_inbox(Inbox& in) {
  std::lock_guard<std::mutex> lock(in.mu);
  in.closed = true;
  in.cv.notify_all();
}

void close_all_inboxes() {
  std::vector<std::shared_ptr<Inbox>> all;
  {
    std::lock_guard<std::mutex> lock(g_inboxes_mu);
    for (auto& w : g_inboxes)
      if (auto in = w.lock()) all.push_back(std::move(in));
    g_inboxes.clear();
  }
  for (auto& in : all) close_inbox(*in);
}

class PushSource final : public qs::Source {
 public:
  PushSource(nb::handle reader, std::shared_ptr<Inbox> inbox, nb::object inbox_obj, Refs& refs)
      : reader_(ref(reader, refs)), inbox_(std::move(inbox)), inbox_obj_(ref(inbox_obj, refs)) {}
  bool pull(qs::Batch& out) override {
    if (!started_) {
      started_ = true;
      call_host([&] {
        reader_->get().attr("start")(inbox_obj_->get());
        return 0;
      });
    }
    std::lock_guard<std::mutex> lock(inbox_->mu);
    while (!inbox_->q.empty()) out.push_back(std::move(inbox_->q.front())), inbox_->q.pop_front();
    inbox_->cv.notify_all();
    return !inbox_->closed;
  }

 private:
  Ref reader_;
  std::shared_ptr<Inbox> inbox_;
  Ref inbox_obj_;
  bool started_ = false;
};

struct InboxHandle {
  std::shared_ptr<Inbox> inbox;
};

// ------------------------------------------------------------------ streams

// A live stream. Ownership mirrors the node graph in Python references, so the garbage
// collector sees it: a stream keeps the streams it derives from (`keep`) and records the host
// references its node holds (`refs`: callbacks, interpolators, readers, sinks); the stream
// that created a domain (a source or a partition) reports that domain's stored exception.
// A node therefore outlives its stream only while an engine thread briefly holds it.
struct Stream {
  qs::NodePtr node;
  bool keyed = false;
  bool late_logged = false;
  bool held_logged = false;
  bool owns_domain = false;
  std::vector<nb::object> keep;
  Refs refs;
};

Stream make_stream(qs::NodePtr n, bool keyed, Refs refs, bool owns_domain) {
  Stream s;
  s.node = std::move(n);
  s.keyed = keyed;
  s.refs = std::move(refs);
  s.owns_domain = owns_domain;
  return s;
}

// Late observations (below their key's watermark) are dropped and counted; the first time a
// stream sees some, one warning goes to the "quilta_ts_libs.stream" logger. So does the first
// poll held up by another branch whose buffer is full (log_held_up).
void log_late_once(Stream& s) {
  if (!s.late_logged) {
    std::int64_t n = s.node->late_count();
    if (n != 0) {
      s.late_logged = true;
      helper("logging", "getLogger")("quilta_ts_libs.stream")
          .attr("warning")("late observations dropped (ticks below their key's last tick): %d so far; lateCount() counts them", n);
    }
  }
}

struct StreamOptional {
  nb::object value;
};

nb::object trs_object(const std::optional<qe::TRS>& t) { return t ? nb::cast(*t) : nb::none(); }

nb::object result_of(const Stream& s, const qs::Batch& b) {
  if (!s.keyed) {
    std::vector<std::int64_t> ticks;
    std::vector<qe::Value> values;
    ticks.reserve(b.size());
    values.reserve(b.size());
    for (const auto& it : b) ticks.push_back(it.tick), values.push_back(it.value);
    auto c = qe::collection_of(std::move(ticks), std::move(values), s.node->trs());
    return nb::cast(EngineTimeSeries{qe::TimeSeries::from_observations(c, false, s.node->trs())});
  }
  std::vector<std::pair<qe::Value, std::pair<std::int64_t, qe::Value>>> obs;
  obs.reserve(b.size());
  for (const auto& it : b) obs.emplace_back(it.key, std::make_pair(it.tick, it.value));
  return nb::cast(EngineMulti{qe::MultiTimeSeries::from_observations(obs)});
}

Stream& st(nb::handle self) {
  Stream* s = nullptr;
  if (!nb::try_cast<Stream*>(self, s) || !s) throw qe::TypeError("expected a live stream, got " + type_of(self));
  return *s;
}

// A stream derived from `self` (and `other` for joins) by `f`, whose node holds `refs`.
template <typename F>
Stream derive(nb::handle self, Refs refs, F&& f, nb::handle other = nb::handle()) {
  not_in_callback("stream");
  const Stream& s = st(self);
  qs::NodePtr n;
  {
    nb::gil_scoped_release release;  // building takes the graph lock
    n = f();
  }
  Stream out = make_stream(n, s.keyed, std::move(refs), n->domain() != s.node->domain());
  out.keep.push_back(nb::borrow(self));
  if (other.is_valid()) out.keep.push_back(nb::borrow(other));
  return out;
}

qs::NodePtr right_node(nb::handle r, bool keyed, const char* method) {
  Stream* o = nullptr;
  if (!nb::try_cast<Stream*>(r, o) || !o) throw qe::TypeError(std::string(method) + ": expected a live stream, got " + type_of(r));
  if (o->keyed != keyed) throw qe::TypeError(std::string(method) + ": both sides must be keyed, or both single");
  return o->node;
}

// --- garbage-collector slots of streams

PyObject* domain_error_object(const std::shared_ptr<qs::Domain>& d) {
  std::exception_ptr e;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    e = d->error;
  }
  if (!e) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const HostError& h) {
    return h.reported_by(d) ? h.object() : nullptr;
  } catch (...) {
  }
  return nullptr;
}

int stream_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Stream* s = nb::inst_ptr<Stream>(self);
  for (const nb::object& k : s->keep) Py_VISIT(k.ptr());
  for (const Ref& r : s->refs) Py_VISIT(r->ptr());
  if (s->owns_domain && s->node)
    if (PyObject* e = domain_error_object(s->node->domain())) Py_VISIT(e);
  return 0;
}

// Engine threads may still hold the node for a moment: its callbacks are marked so they are
// never called again once the collector decided the stream is garbage.
void stream_finalize(PyObject* self) {
  if (!nb::inst_ready(self)) return;
  for (const Ref& r : nb::inst_ptr<Stream>(self)->refs) r->mark_cleared();
}

int stream_clear(PyObject* self) {
  Stream* s = nb::inst_ptr<Stream>(self);
  for (const Ref& r : s->refs) r->mark_cleared();
  Refs refs = std::move(s->refs);
  std::vector<nb::object> keep = std::move(s->keep);
  s->refs.clear();
  s->keep.clear();
  s->owns_domain = false;
  // An ended, empty stream in its place: later calls see a finished stream.
  s->node = qs::Node::source(qs::counting_source(0, 1, 1));
  return 0;
}

PyType_Slot stream_slots[] = {{Py_tp_traverse, (void*)stream_traverse},
                              {Py_tp_clear, (void*)stream_clear},
                              {Py_tp_finalize, (void*)stream_finalize},
                              {0, nullptr}};

std::optional<qe::TRS> trs_arg(nb::handle h) {
  if (h.is_none()) return std::nullopt;
  qe::TRS* t = nullptr;
  if (nb::try_cast<qe::TRS*>(h, t) && t) return *t;
  nb::object inner = nb::getattr(h, "_j_trs", nb::none());
  if (nb::try_cast<qe::TRS*>(inner, t) && t) return *t;
  throw qe::TypeError("withTRS: expected a time reference, got " + type_of(h));
}

qs::SinkFn sink_fn(nb::handle sink, bool keyed, Refs& refs) {
  Ref s = ref(sink, refs);
  return [s, keyed](const qs::Batch& b) {
    call_host([&] {
      nb::list items;
      for (const auto& it : b) items.append(nb::make_tuple(from_value(it.key), it.tick, from_value(it.value)));
      helper("quilta_ts_libs.deps.pavi._engine.streaming", "dump")(s->get(), keyed, items);
      return 0;
    });
  };
}

std::int64_t int_arg(nb::handle h, const char* method, const char* what) {
  if (!PyLong_Check(h.ptr()) || PyBool_Check(h.ptr()))
    throw std::invalid_argument(std::string(method) + ": " + what + " must be an integer, got " + type_of(h));
  return nb::cast<std::int64_t>(h);
}

void log_held_up(Stream& s) {
  if (s.held_logged) return;
  s.held_logged = true;
  helper("logging", "getLogger")("quilta_ts_libs.stream")
      .attr("warning")("poll held up: another branch of this pipeline was polled before but its buffer is full; "
                       "poll that branch too, or drop it");
}

// `s` (when given) is told, under the GIL, when the poll is held up by another branch.
std::optional<qs::Batch> poll_node(qs::NodePtr n, std::int64_t ms, Stream* s = nullptr) {
  not_in_callback("poll");
  std::function<void()> held;
  if (s)
    held = [s] {
      nb::gil_scoped_acquire gil;
      log_held_up(*s);
    };
  nb::gil_scoped_release release;
  return n->poll(ms, held);
}

// ------------------------------------------------------------------ feeds

// One observation at a time out of a single stream.
struct ObservationFeed {
  qs::NodePtr node;
  nb::object stream;  // the live stream of `node` (see Stream)
  std::deque<qs::Item> pending;
  nb::object next(std::int64_t ms) {
    while (pending.empty()) {
      auto b = poll_node(node, ms);
      if (!b) throw nb::stop_iteration();
      for (auto& it : *b) pending.push_back(std::move(it));
    }
    qs::Item it = std::move(pending.front());
    pending.pop_front();
    return nb::cast(EngineObservation{it.tick, it.value});
  }
};

// A keyed observation: one tick and the value of each key observed at it.
struct KeyedObservation {
  std::int64_t tick;
  qe::ValueMap values;
};

// Keyed observations one tick at a time: a tick is complete once the stream delivered a
// later tick (over all keys) or ended.
struct KeyedFeed {
  qs::NodePtr node;
  nb::object stream;  // the live stream of `node` (see Stream)
  std::map<std::int64_t, qe::ValueMap> pending;
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  bool ended = false;

  void add(const qs::Batch& b) {
    for (const auto& it : b) {
      auto& m = pending[it.tick];
      bool found = false;
      for (auto& [k, v] : m)
        if (k == it.key) v = it.value, found = true;
      if (!found) m.emplace_back(it.key, it.value);
      latest = std::max(latest, it.tick);
    }
  }
  std::optional<KeyedObservation> ready() {
    if (pending.empty()) return std::nullopt;
    auto first = pending.begin();
    if (!ended && first->first >= latest) return std::nullopt;
    KeyedObservation o{first->first, std::move(first->second)};
    pending.erase(first);
    return o;
  }
  KeyedObservation next(std::int64_t ms) {
    while (true) {
      if (auto o = ready()) return *o;
      if (ended) throw nb::stop_iteration();
      auto b = poll_node(node, ms);
      if (!b) ended = true;
      else add(*b);
    }
  }
  std::optional<KeyedObservation> peek() {
    not_in_callback("peek");
    std::optional<qs::Batch> b;
    {
      nb::gil_scoped_release release;
      b = node->poll_now();  // takes what is resolved now (kept here until handed out)
    }
    if (!b) ended = true;
    else add(*b);
    if (pending.empty()) return std::nullopt;
    auto first = pending.begin();
    if (!ended && first->first >= latest) return std::nullopt;
    return KeyedObservation{first->first, first->second};
  }
};

nb::dict dict_of(const qe::ValueMap& m) {
  nb::dict d;
  for (const auto& [k, v] : m) d[from_value(k)] = from_value(v);
  return d;
}

struct FeedIterator {
  nb::object feed;
};

// Feeds and their iterators hold one Python object each: the stream, the feed.
template <typename T, nb::object T::*member>
int holder_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Py_VISIT((nb::inst_ptr<T>(self)->*member).ptr());
  return 0;
}

template <typename T, nb::object T::*member>
int holder_clear(PyObject* self) {
  nb::object gone = std::move(nb::inst_ptr<T>(self)->*member);
  return 0;
}

template <typename T, nb::object T::*member>
struct HolderSlots {
  static inline PyType_Slot slots[] = {{Py_tp_traverse, (void*)holder_traverse<T, member>},
                                       {Py_tp_clear, (void*)holder_clear<T, member>},
                                       {0, nullptr}};
};

void put_item(Inbox& in, qs::Item it) {
  std::unique_lock<std::mutex> lock(in.mu);
  if (in.closed) throw std::invalid_argument("put: the reader was closed");
  if (t_callback_depth > 0 || in.q.size() < in.capacity) {
    in.q.push_back(std::move(it));
    return;
  }
  lock.unlock();
  while (true) {
    {
      nb::gil_scoped_release release;
      std::unique_lock<std::mutex> wait(in.mu);
      in.cv.wait_for(wait, std::chrono::milliseconds(50), [&] { return in.q.size() < in.capacity || in.closed; });
      if (in.closed) throw std::invalid_argument("put: the reader was closed");
      if (in.q.size() < in.capacity) {
        in.q.push_back(std::move(it));
        return;
      }
    }
    if (PyErr_CheckSignals() != 0) throw nb::python_error();  // Ctrl-C wakes a blocked put
  }
}

}  // namespace

void init_engine_stream(nb::module_& m) {
  qs::set_host_gate(std::make_shared<GilGate>());
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const HostError& e) {
      e.restore();
    }
  });

  m.def("_shutdown_streams", []() {
    nb::gil_scoped_release release;
    qs::Node::shutdown_all();
  }, "Stop every partition's threads and join them (interpreter exit).");
  m.def("_live_stream_threads", &qs::live_partition_threads, "Threads of partitions now running.");
  m.def("_close_inboxes", &close_all_inboxes,
        "Close every push reader's inbox: blocked and later `put` calls raise (interpreter exit).");
  m.def("_set_stream_capacity", &qs::Node::set_capacity, "capacity"_a, "Buffer capacity of streams, in observations.");

  nb::class_<PullReader>(m, "HostPullLiveTrackReader", nb::type_slots(pull_reader_slots))
      .def("__init__",
           [](PullReader* self, nb::handle parse, nb::handle poll) {
             new (self) PullReader{nb::borrow(parse), nb::borrow(poll)};
           },
           "parse_function"_a.none(), "poll_supplier"_a)
      .def("read",
           [](const PullReader& r) {
             not_in_callback("read");
             nb::object msgs = call_fn(r.poll, "read")();
             nb::list out;
             // A None parse function passes the messages on as they are (they are observations).
             nb::object parse = call_fn(r.parse, "read");
             for (nb::handle msg : msgs) {
               nb::object p = parse.is_none() ? nb::borrow(msg) : parse(msg);
               if (!p.is_none()) out.append(p);
             }
             return out;
           })
      .def("parse",
           [](const PullReader& r, nb::handle msg) {
             nb::object parse = call_fn(r.parse, "parse");
             return parse.is_none() ? nb::borrow(msg) : parse(msg);
           },
           "message"_a.none());

  nb::class_<InboxHandle>(m, "PushInbox")
      .def("put",
           [](InboxHandle& h, nb::handle key, nb::handle observation) {
             auto [t, v] = observation_of(observation, "put");
             put_item(*h.inbox, qs::Item{to_value(key), t, std::move(v)});
           },
           "key"_a.none(), "observation"_a)
      .def("close", [](InboxHandle& h) { close_inbox(*h.inbox); });

  nb::class_<StreamOptional>(m, "StreamOptional")
      .def("isPresent", [](const StreamOptional& o) { return !o.value.is_none(); })
      .def("get", [](const StreamOptional& o) {
        if (o.value.is_none()) throw std::out_of_range("get: no value present");
        return o.value;
      });

  nb::class_<KeyedObservation>(m, "KeyedObservation")
      .def("getTimeTick", [](const KeyedObservation& o) { return o.tick; })
      .def("getValue", [](const KeyedObservation& o) { return dict_of(o.values); })
      .def("__repr__", [](const KeyedObservation& o) {
        return "KeyedObservation(" + std::to_string(o.tick) + ", " + qe::Value::map(o.values).to_string() + ")";
      });

  nb::class_<KeyedFeed>(m, "KeyedPointStream", nb::type_slots(HolderSlots<KeyedFeed, &KeyedFeed::stream>::slots))
      .def("poll", [](KeyedFeed& f, std::int64_t ms) { return f.next(ms); }, "polling_interval"_a)
      .def("poll", [](KeyedFeed& f) { return f.next(-1); })
      .def("peek", [](KeyedFeed& f) {
        auto o = f.peek();
        return StreamOptional{o ? nb::cast(*o) : nb::none()};
      })
      .def("iterator", [](nb::handle self) { return FeedIterator{nb::borrow(self)}; });
  nb::class_<FeedIterator>(m, "KeyedPointIterator", nb::type_slots(HolderSlots<FeedIterator, &FeedIterator::feed>::slots))
      .def("next", [](FeedIterator& it) { return nb::cast<KeyedFeed&>(it.feed).next(-1); })
      .def("__next__", [](FeedIterator& it) { return nb::cast<KeyedFeed&>(it.feed).next(-1); })
      .def("__iter__", [](nb::handle self) { return nb::borrow(self); });

  nb::class_<ObservationFeed>(m, "ObservationStream",
                              nb::type_slots(HolderSlots<ObservationFeed, &ObservationFeed::stream>::slots))
      .def("poll", [](ObservationFeed& f, std::int64_t ms) { return f.next(ms); }, "polling_interval"_a)
      .def("poll", [](ObservationFeed& f) { return f.next(-1); })
      .def("__next__", [](ObservationFeed& f) { return f.next(-1); })
      .def("__iter__", [](nb::handle self) { return nb::borrow(self); });

  auto stream = nb::class_<Stream>(m, "LiveStream", nb::type_slots(stream_slots));
  stream
      .def("isKeyed", [](const Stream& s) { return s.keyed; })
      .def("map",
           [](nb::handle self, nb::handle f) {
             Refs refs;
             auto fn = value_fn(f, "map", refs);
             return derive(self, std::move(refs), [&] { return st(self).node->map(fn); });
           },
           "func"_a)
      .def("filter",
           [](nb::handle self, nb::handle f) {
             Refs refs;
             auto fn = pred_fn(f, "filter", refs);
             return derive(self, std::move(refs), [&] { return st(self).node->filter(fn); });
           },
           "func"_a)
      .def("fanOut",
           [](nb::handle self, nb::handle f) {
             Refs refs;
             auto fn = value_fn(f, "fanOut", refs);
             return derive(self, std::move(refs), [&] { return st(self).node->fan_out(fn); });
           },
           "func"_a)
      .def("mapWithKey",
           [](nb::handle self, nb::handle f) {
             Refs refs;
             Ref h = ref(host_callable(f, "mapWithKey"), refs);
             qs::KeyValueFn fn = [h](const qe::Value& k, const qe::Value& v) {
               return call_host([&] { return to_value(h->get()(from_value(k), from_value(v))); });
             };
             return derive(self, std::move(refs), [&] { return st(self).node->map_with_key(fn); });
           },
           "func"_a)
      .def("fillna",
           [](nb::handle self, nb::handle interp, nb::handle null) {
             Refs refs;
             auto i = interp_of(interp, "fillna", refs);
             if (!i) throw std::invalid_argument("fillna: the interpolator is None; pass an interpolator");
             qe::Value nv = to_value(null);
             return derive(self, std::move(refs), [&] { return st(self).node->fillna(i, nv); });
           },
           "interpolator"_a.none(), "null_value"_a.none() = nb::none())
      .def("resample",
           [](nb::handle self, nb::handle period, nb::handle interp) {
             std::int64_t p = int_arg(period, "resample", "the periodicity");
             Refs refs;
             auto i = interp_of(interp, "resample", refs);
             if (!i) throw std::invalid_argument("resample: the interpolator is None; pass an interpolator");
             return derive(self, std::move(refs), [&] { return st(self).node->resample(p, i); });
           },
           "periodicity"_a.none(), "interpolator"_a.none())
      .def("withTRS",
           [](nb::handle self, nb::handle trs) {
             auto t = trs_arg(trs);
             return derive(self, {}, [&] { return st(self).node->with_trs(t); });
           },
           "trs"_a.none())
      .def("addSink",
           [](nb::handle self, nb::handle sink) {
             // The sink lives on the node whose output it sees (the first ancestor that is
             // not itself a sink's view), so that node's stream records the reference.
             nb::handle owner = self;
             while (st(owner).node->is_sink_view() && !st(owner).keep.empty()) owner = st(owner).keep.front();
             Refs refs;
             auto f = sink_fn(sink, st(self).keyed, refs);
             Stream& o = st(owner);
             o.refs.insert(o.refs.end(), refs.begin(), refs.end());
             return derive(self, {}, [&] { return st(self).node->sink(f); });
           },
           "sink"_a)
      .def("partition",
           [](nb::handle self, nb::handle n, nb::handle ms) {
             std::int64_t k = int_arg(n, "partition", "the number of partitions");
             std::int64_t interval = int_arg(ms, "partition", "the polling interval");
             return derive(self, {}, [&] { return st(self).node->partition(k, interval); });
           },
           "num_partitions"_a.none(), "polling_interval"_a.none())
      .def("segment",
           [](nb::handle self, nb::handle w, nb::handle step) {
             std::int64_t a = int_arg(w, "segment", "the window"), b = int_arg(step, "segment", "the step");
             return derive(self, {}, [&] { return st(self).node->segment(a, b); });
           },
           "window"_a.none(), "step"_a.none() = 1)
      .def("transform",
           [](nb::handle self, nb::handle reducer) {
             Refs refs;
             auto f = segments_fn(reducer, false, refs);
             return derive(self, std::move(refs), [&] { return st(self).node->reduce_segments(f); });
           },
           "reducer"_a)
      .def("transformSegments",
           [](nb::handle self, nb::handle t) {
             Refs refs;
             auto f = segments_fn(t, true, refs);
             return derive(self, std::move(refs), [&] { return st(self).node->transform_segments(f); });
           },
           "transform"_a)
      .def("intervalJoin",
           [](nb::handle self, nb::handle right, nb::handle filter, nb::handle l, nb::handle r) {
             auto rn = right_node(right, st(self).keyed, "intervalJoin");
             Refs refs;
             auto f = pred_fn(filter, "intervalJoin", refs);
             std::int64_t ld = int_arg(l, "intervalJoin", "the left delta"), rd = int_arg(r, "intervalJoin", "the right delta");
             return derive(self, std::move(refs), [&] { return st(self).node->interval_join(rn, f, ld, rd); }, right);
           },
           "right"_a, "filter"_a, "left_delta"_a.none(), "right_delta"_a.none())
      .def("poll",
           [](Stream& s, std::int64_t ms) {
             auto b = poll_node(s.node, ms, &s);
             log_late_once(s);
             if (!b) throw nb::stop_iteration();
             return result_of(s, *b);
           },
           "polling_interval"_a)
      .def("poll",
           [](Stream& s) {
             auto b = poll_node(s.node, -1, &s);
             log_late_once(s);
             if (!b) throw nb::stop_iteration();
             return result_of(s, *b);
           })
      .def("peek",
           [](Stream& s) {
             not_in_callback("peek");
             std::optional<qs::Batch> b;
             qs::NodePtr node = s.node;
             {
               nb::gil_scoped_release release;
               b = node->peek();
             }
             log_late_once(s);
             if (node->held_up_count() > 0) log_held_up(s);
             return StreamOptional{b ? result_of(s, *b) : nb::none()};
           })
      .def("run",
           [](const Stream& s) {
             not_in_callback("run");
             qs::NodePtr node = s.node;
             nb::gil_scoped_release release;
             node->run();
           })
      .def("toObservationStream",
           [](nb::handle self) {
             const Stream& s = st(self);
             if (s.keyed) throw qe::TypeError("toObservationStream: the stream is keyed; use toKeyedPointFeed");
             return ObservationFeed{s.node, nb::borrow(self), {}};
           })
      .def("toKeyedPointFeed",
           [](nb::handle self) {
             const Stream& s = st(self);
             if (!s.keyed) throw qe::TypeError("toKeyedPointFeed: the stream is single; use toObservationStream");
             return KeyedFeed{s.node, nb::borrow(self), {}, std::numeric_limits<std::int64_t>::min(), false};
           })
      .def("getTRS", [](const Stream& s) { return trs_object(s.node->trs()); })
      .def("lateCount", [](const Stream& s) { return s.node->late_count(); })
      .def("droppedCount", [](const Stream& s) { return s.node->dropped_count(); })
      .def("__repr__", [](const Stream& s) { return std::string(s.keyed ? "<keyed live stream>" : "<live stream>"); });

  for (const char* name : {"innerJoin", "leftJoin", "rightJoin", "leftOuterJoin", "rightOuterJoin", "fullJoin"}) {
    std::string method = name;
    qe::JoinKind kind = method == "innerJoin" ? qe::JoinKind::Inner
                        : method == "leftJoin" ? qe::JoinKind::Left
                        : method == "rightJoin" ? qe::JoinKind::Right
                        : method == "leftOuterJoin" ? qe::JoinKind::LeftOuter
                        : method == "rightOuterJoin" ? qe::JoinKind::RightOuter
                                                     : qe::JoinKind::Full;
    // Interpolator arguments: leftJoin / leftOuterJoin fill the right side, rightJoin /
    // rightOuterJoin the left side; fullJoin takes the left one, then the right one.
    stream.def(name,
               [method, kind](nb::handle self, nb::handle right, nb::handle jf, nb::handle a, nb::handle b) {
                 auto rn = right_node(right, st(self).keyed, method.c_str());
                 Refs refs;
                 auto combine = pair_fn(jf, method.c_str(), refs);
                 qe::InterpolatorPtr li, ri;
                 if (kind == qe::JoinKind::Full)
                   li = interp_of(a, method.c_str(), refs), ri = interp_of(b, method.c_str(), refs);
                 else if (kind == qe::JoinKind::Left || kind == qe::JoinKind::LeftOuter) ri = interp_of(a, method.c_str(), refs);
                 else if (kind == qe::JoinKind::Right || kind == qe::JoinKind::RightOuter) li = interp_of(a, method.c_str(), refs);
                 return derive(self, std::move(refs), [&] { return st(self).node->join(rn, kind, combine, li, ri); }, right);
               },
               "right"_a, "join_func"_a.none() = nb::none(), "interp"_a.none() = nb::none(),
               "right_interp"_a.none() = nb::none());
  }

  // ------------------------------------------------------------ factories
  struct Factories {};
  nb::class_<Factories>(m, "StreamFactories")
      .def_static("pullReader",
                  [](nb::handle reader, bool keyed, nb::handle trs) {
                    // A host reader (poll and parse) or an engine pull reader.
                    PullReader* pr = nullptr;
                    qs::SourcePtr src;
                    Refs refs;
                    if (nb::try_cast<PullReader*>(reader, pr) && pr)
                      src = std::make_shared<HostPullSource>(reader, call_fn(pr->poll, "read"), call_fn(pr->parse, "read"),
                                                             keyed, refs);
                    else
                      src = std::make_shared<HostPullSource>(reader, reader.attr("poll"), reader.attr("parse"), keyed, refs);
                    auto t = trs_arg(trs);
                    qs::NodePtr n = qs::Node::source(src);
                    if (t) n = n->with_trs(t);
                    return make_stream(n, keyed, std::move(refs), true);
                  },
                  "reader"_a, "keyed"_a, "trs"_a.none() = nb::none())
      .def_static("pushReader",
                  [](nb::handle reader, nb::handle trs) {
                    auto inbox = std::make_shared<Inbox>();
                    register_inbox(inbox);
                    nb::object handle = nb::cast(InboxHandle{inbox});
                    Refs refs;
                    auto src = std::make_shared<PushSource>(reader, inbox, handle, refs);
                    auto t = trs_arg(trs);
                    qs::NodePtr n = qs::Node::source(src);
                    if (t) n = n->with_trs(t);
                    return make_stream(n, true, std::move(refs), true);
                  },
                  "reader"_a, "trs"_a.none() = nb::none())
      .def_static("textFile",
                  [](const std::string& path, nb::handle map_fn, nb::handle trs) {
                    Refs refs;
                    Ref f = ref(host_callable(map_fn, "textFile"), refs);
                    qs::LineFn line = [f](const std::string& text) -> std::optional<qs::Item> {
                      return call_host([&]() -> std::optional<qs::Item> {
                        nb::object r = f->get()(nb::str(text.data(), text.size()));
                        if (r.is_none()) return std::nullopt;
                        return keyed_item(r, "textFile");
                      });
                    };
                    auto t = trs_arg(trs);
                    qs::NodePtr n = qs::Node::source(qs::text_file_source(path, line));
                    if (t) n = n->with_trs(t);
                    return make_stream(n, true, std::move(refs), true);
                  },
                  "path"_a, "map_function"_a, "trs"_a.none() = nb::none())
      .def_static("counting",
                  [](std::int64_t count, std::int64_t keys, std::size_t per_pull, bool keyed) {
                    return make_stream(qs::Node::source(qs::counting_source(count, keys, per_pull)), keyed, {}, true);
                  },
                  "count"_a, "keys"_a = 1, "per_pull"_a = 4096, "keyed"_a = false)
      .def_static("segmentByTime",
                  [](nb::handle self, nb::handle w, nb::handle step) {
                    st(self);  // a live stream, or TypeError
                    std::int64_t a = int_arg(w, "segmentByTime", "the window"), b = int_arg(step, "segmentByTime", "the step");
                    return derive(self, {}, [&] { return st(self).node->segment_by_time(a, b); });
                  },
                  "stream"_a, "window"_a.none(), "step"_a.none())
      .def_static("segmentByAnchor",
                  [](nb::handle self, nb::handle f, nb::handle l, nb::handle r) {
                    st(self);
                    Refs refs;
                    auto fn = pred_fn(f, "segmentByAnchor", refs);
                    std::int64_t a = int_arg(l, "segmentByAnchor", "the left delta"), b = int_arg(r, "segmentByAnchor", "the right delta");
                    return derive(self, std::move(refs), [&] { return st(self).node->segment_by_anchor(fn, a, b); });
                  },
                  "stream"_a, "filter"_a, "left_delta"_a.none(), "right_delta"_a.none())
      .def_static("segmentByAutoClockTime",
                  [](nb::handle self, nb::handle min_size, nb::handle clock_times, nb::handle factor) {
                    st(self);
                    std::int64_t mn = int_arg(min_size, "segmentByAutoClockTime", "the minimum sample size");
                    std::vector<std::int64_t> periods;
                    for (nb::handle c : clock_times) {
                      nb::object ticks = helper("quilta_ts_libs.deps.pavi._engine.streaming", "clock_ticks")(c);
                      periods.push_back(nb::cast<std::int64_t>(ticks));
                    }
                    double fac = nb::cast<double>(factor);
                    return derive(self, {}, [&] { return st(self).node->segment_by_auto_clock_time(mn, periods, fac); });
                  },
                  "stream"_a, "min_sample_size"_a.none(), "clock_times"_a, "factor"_a.none());
}
