// Bindings of the engine's keyed-series operations, interpolators and expressions.
#include <nanobind/ndarray.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "common.hpp"
#include "engine_types.hpp"
#include "engine_values.hpp"
#include "quilta/engine/curation.hpp"
#include "quilta/engine/expr.hpp"
#include "quilta/engine/keyed.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace qe = quilta::engine;
using quilta::bind::engine::BoundSeries;
using quilta::bind::engine::EngineBoundMulti;
using quilta::bind::engine::EngineExpr;
using quilta::bind::engine::EngineInterp;
using quilta::bind::engine::from_value;
using quilta::bind::engine::to_value;

namespace {

using quilta::bind::engine::HostRefPtr;

// A segmenter; `pure` when it calls no host code. `refs` are the host functions its cut
// holds (reported to the garbage collector while this wrapper is the segmenter's only holder).
struct EngineSegmenter {
  // Shared with toSegments calls in progress, which take their own copy. The use count therefore
  // tells segmenter_traverse whether this wrapper is the sole holder.
  qe::SegmenterPtr p;
  // Decides whether toSegments releases the GIL. A wrong true would run Python code without it.
  bool pure;
  // The same shared objects that the cut captured, not separate references, so marking one as
  // cleared here reaches the cut as well.
  std::vector<HostRefPtr> refs;
};

// Reports the Python objects this wrapper keeps alive, so that the collector can find a cycle
// through a host callback, such as a callable that refers back to its own segmenter. The type is
// visited first because instances of heap types own a reference to it.
int segmenter_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  // The collector may call in before construction has finished, when there is no C++ object to
  // read yet.
  if (!nb::inst_ready(self)) return 0;
  EngineSegmenter* s = nb::inst_ptr<EngineSegmenter>(self);
  return quilta::bind::engine::visit_cached(self, visit, arg, [&](std::vector<PyObject*>& out) {
    // Another holder, such as a toSegments call in progress, keeps the host functions alive too.
    // Reporting them in that state would let the collector take this wrapper for their sole owner
    // and clear them while they are in use.
    if (s->p.use_count() != 1) return;
    for (const HostRefPtr& r : s->refs) out.push_back(r->ptr());
  });
}

// Breaks a cycle the collector has found. Other objects may still reach the wrapper while the
// cycle is torn down, so it stays usable: its text is kept, and its cut is replaced by one that
// throws.
int segmenter_clear(PyObject* self) {
  EngineSegmenter* s = nb::inst_ptr<EngineSegmenter>(self);
  // The references are marked before the list is emptied, since the list is the way to reach them
  // from here.
  for (const HostRefPtr& r : s->refs) r->mark_cleared();
  s->refs.clear();
  // Copied before p is replaced, because the assignment below may destroy the old segmenter
  // together with its text and its cut.
  std::string text = s->p ? s->p->to_string() : std::string("segmenter");
  s->p = std::make_shared<const qe::Segmenter>(text, [](const qe::CollectionPtr&) -> qe::CollectionPtr {
    throw std::runtime_error("segment: the segmenter was collected");
  });
  return 0;
}

// Handed to the Segmenter class when it is bound. The zero entry ends the table.
PyType_Slot segmenter_slots[] = {{Py_tp_traverse, (void*)segmenter_traverse},
                                 {Py_tp_clear, (void*)segmenter_clear},
                                 {0, nullptr}};

// Gives the bare class name without its module, for use in error messages.
std::string type_of(nb::handle h) { return nb::cast<std::string>(nb::handle(Py_TYPE(h.ptr())).attr("__name__")); }

// ----------------------------------------------------------------- expressions
qe::ExprPtr ex(nb::handle h, const char* method) {
  // A pointer cast also succeeds for None and then leaves e null, hence the second test. Plain
  // numbers and strings are not wrapped silently but refused with a hint.
  EngineExpr* e = nullptr;
  if (nb::try_cast<EngineExpr*>(h, e) && e) return e->e;
  throw qe::TypeError(std::string(method) + ": expected an expression, got " + type_of(h) + " " +
                      nb::cast<std::string>(nb::repr(h)) + " (wrap host values with a constant)");
}

// Any Python iterable will do. The first item that is not an expression throws, and the items
// gathered so far are dropped.
std::vector<qe::ExprPtr> ex_list(nb::handle seq, const char* method) {
  std::vector<qe::ExprPtr> out;
  for (nb::handle h : seq) out.push_back(ex(h, method));
  return out;
}

// Booleans are accepted along with ints and floats. The later check looks at the converted kind,
// which catches numbers such as 2**70 that pass the Python type test but have no 64-bit form.
qe::Value number_const(nb::handle h) {
  if (!(PyLong_Check(h.ptr()) || PyFloat_Check(h.ptr()) || PyBool_Check(h.ptr())))
    throw qe::TypeError("NumberExpressions.constant: expected a number, got " + type_of(h));
  qe::Value v = to_value(h);
  if (v.kind() != qe::Kind::Int && v.kind() != qe::Kind::Double && v.kind() != qe::Kind::Bool)
    throw qe::TypeError("NumberExpressions.constant: the number does not fit in 64 bits");
  return v;
}

// A float such as 1.0 is refused, not rounded to an index.
qe::Value key_of_index(nb::handle h, const char* method) {
  if (!PyLong_Check(h.ptr())) throw qe::TypeError(std::string(method) + ": the index must be an integer, got " + type_of(h));
  return qe::Value::integer(nb::cast<std::int64_t>(h));  // booleans count as 0 and 1
}

EngineExpr E(qe::ExprPtr p) { return EngineExpr{std::move(p)}; }

// ----------------------------------------------------------------- host callbacks
// A function argument: an expression (evaluated in the engine) or a host callable, given
// bare or inside one of the bridge's function wrappers.
struct Fn {
  // Set when the argument is an engine expression. Null means that host holds the callable
  // instead; fn_of fills one of the two.
  qe::ExprPtr expr;
  nb::object host;
  // Callers hand this to run(), so it decides whether the GIL is released while the function is
  // applied.
  bool pure() const { return expr != nullptr; }
};

// The order of the tests matters: an expression first, then a wrapper with both function and kind,
// which is opened to get at its inner callable, then any other callable. Objects with a
// reduce_values or transform_values attribute are refused even if they can be called. With
// allow_expr = false an expression fails the later tests as well and ends in the TypeError.
Fn fn_of(nb::handle f, const char* method, bool allow_expr = true) {
  EngineExpr* e = nullptr;
  if (allow_expr && nb::try_cast<EngineExpr*>(f, e) && e) return {e->e, {}};
  if (nb::hasattr(f, "function") && nb::hasattr(f, "kind")) return {nullptr, f.attr("function")};
  if (PyCallable_Check(f.ptr()) && !nb::hasattr(f, "reduce_values") && !nb::hasattr(f, "transform_values"))
    return {nullptr, nb::borrow(f)};
  throw qe::TypeError(std::string(method) + ": expected " + (allow_expr ? "an expression or " : "") +
                      "a function, got " + type_of(f) + " " + nb::cast<std::string>(nb::repr(f)));
}

// The result captures its source by value, so it stays valid after f is gone. In the host case,
// calling or copying it touches Python reference counts and needs the GIL, which run() keeps when
// f is not pure.
qe::ValueFn value_fn(const Fn& f) {
  if (f.pure()) return [e = f.expr](const qe::Value& v) { return e->evaluate(v); };
  return [h = f.host](const qe::Value& v) { return to_value(h(from_value(v))); };
}

// Expression results go through truthy and host results through Python's own truth test, so a host
// predicate may return any object: 0 or [] means no, [0] means yes.
qe::PredFn pred_fn(const Fn& f) {
  if (f.pure()) return [e = f.expr](const qe::Value& v) { return qe::truthy(e->evaluate(v)); };
  return [h = f.host](const qe::Value& v) {
    nb::object r = h(from_value(v));
    int t = PyObject_IsTrue(r.ptr());
    // PyObject_IsTrue gives -1 when the object's __bool__ or __len__ raised. The exception is
    // passed on; without this test it would be left pending and the value treated as a no.
    if (t < 0) throw nb::python_error();
    return t == 1;
  };
}

// An expression takes one value and cannot stand in for a function of two. The callers below
// already have fn_of refuse expressions, so this check covers a caller that does not.
qe::PairFn pair_fn(const Fn& f, const char* method) {
  if (f.pure()) throw qe::TypeError(std::string(method) + ": expected a function of two arguments, got an expression");
  return [h = f.host](const qe::Value& a, const qe::Value& b) { return to_value(h(from_value(a), from_value(b))); };
}

// The same functions for objects that keep them (segmenters): the host callable is held
// through a HostRef recorded in `refs`.
qe::ValueFn kept_value_fn(const Fn& f, std::vector<HostRefPtr>& refs) {
  // An expression holds no Python object, so there is nothing to record and the plain version will
  // do.
  if (f.pure()) return value_fn(f);
  HostRefPtr r = quilta::bind::engine::host_ref(f.host);
  // The lambda and refs share this one HostRef. That is how segmenter_clear can mark the very
  // reference the cut will use.
  refs.push_back(r);
  return [r](const qe::Value& v) { return to_value(r->get()(from_value(v))); };
}

// Appends to refs rather than replacing it, so that a segmenter with a start and an end predicate
// can collect both host functions in one list.
qe::PredFn kept_pred_fn(const Fn& f, std::vector<HostRefPtr>& refs) {
  if (f.pure()) return pred_fn(f);
  HostRefPtr r = quilta::bind::engine::host_ref(f.host);
  refs.push_back(r);
  return [r](const qe::Value& v) {
    nb::object res = r->get()(from_value(v));
    int t = PyObject_IsTrue(res.ptr());
    if (t < 0) throw nb::python_error();
    return t == 1;
  };
}

// The two-argument form of the same scheme, used for change points: the callable is fetched from
// the HostRef at each call instead of being captured as a Python object.
qe::PairFn kept_pair_fn(const Fn& f, const char* method, std::vector<HostRefPtr>& refs) {
  if (f.pure()) throw qe::TypeError(std::string(method) + ": expected a function of two arguments, got an expression");
  HostRefPtr r = quilta::bind::engine::host_ref(f.host);
  refs.push_back(r);
  return [r](const qe::Value& a, const qe::Value& b) { return to_value(r->get()(from_value(a), from_value(b))); };
}

// Runs `work` without the GIL when it calls no host code.
template <typename W>
auto run(bool pure, W&& work) {
  // In the pure case work must not touch any Python object, so callers convert their arguments
  // with to_value, fn_of or interp_of first. The guard takes the GIL back when work returns and
  // also when it throws.
  if (pure) {
    nb::gil_scoped_release release;
    return work();
  }
  // With host code involved, the GIL stays held for the whole of work, because the wrapped
  // callables are called directly and do not acquire it themselves.
  return work();
}

// A host interpolator: `obj.interpolate(history, future, tick)` with bounded series.
class PyInterp final : public qe::Interpolator {
 public:
  // fn is the interpolate method already looked up on the host object, not the object itself, so
  // each call skips the attribute lookup.
  explicit PyInterp(nb::object fn) : fn_(std::move(fn)) {}
  qe::Value interpolate(std::span<const qe::Obs> h, std::span<const qe::Obs> f, std::int64_t t) const override {
    // Copies the observations into a new series, so Python code can keep what it is given after
    // the caller's spans are gone.
    auto coll = [](std::span<const qe::Obs> s) {
      std::vector<std::int64_t> ticks;
      std::vector<qe::Value> vals;
      for (const auto& o : s) ticks.push_back(o.tick), vals.push_back(o.value);
      return BoundSeries{qe::collection_of(std::move(ticks), std::move(vals), std::nullopt)};
    };
    // The host method receives history, future and tick in this order. The GIL must be held here,
    // which interp_of arranges by reporting pure = false for this class.
    return to_value(fn_(coll(h), coll(f), t));
  }

 private:
  nb::object fn_;
};

struct Interp {
  qe::InterpolatorPtr p;
  // True for the engine's own interpolators and false for a PyInterp. Callers pass it on to run().
  bool pure;
};

Interp interp_of(nb::handle h, const char* method) {
  EngineInterp* e = nullptr;
  // Tested first because the engine's class has an interpolate attribute too. Taking that route
  // would send each call through Python and keep the GIL held for nothing.
  if (nb::try_cast<EngineInterp*>(h, e) && e) return {e->p, true};
  // None is refused with a hint instead of silently leaving gaps. keyed_join does accept None, and
  // therefore tests for it before calling this.
  if (h.is_none())
    throw std::invalid_argument(std::string(method) +
                                ": the interpolator is None; pass GenericInterpolators.nullify() to leave gaps empty");
  if (nb::hasattr(h, "interpolate")) return {std::make_shared<PyInterp>(h.attr("interpolate")), false};
  if (PyCallable_Check(h.ptr())) {
    // A bare callable is wrapped by the Python side's Interpolator class, whose interpolate method
    // is then used like that of any host interpolator.
    nb::object wrapped = nb::module_::import_("quilta_ts_libs.deps.pavi._engine.bridge").attr("Interpolator")(h);
    return {std::make_shared<PyInterp>(wrapped.attr("interpolate")), false};
  }
  throw qe::TypeError(std::string(method) + ": expected an interpolator, got " + type_of(h));
}

// The values of a plain column of doubles, or null.
const double* doubles_of(const qe::CollectionPtr& c) {
  // Null sends the caller to the path that handles one value at a time, and an empty series takes
  // that path too. Otherwise the pointer is borrowed from the column and stays valid as long as
  // the collection does.
  if (c->is_dict() || c->column().kind() != qe::ColumnKind::Double || c->size() == 0) return nullptr;
  return static_cast<const double*>(c->column().data());
}

// A blockable expression over a column of doubles: a new column over the same ticks.
qe::CollectionPtr evaluated(const qe::CollectionPtr& c, const qe::Expr& e, bool as_bool) {
  const std::size_t n = c->size();
  // The array form of shared_ptr frees the buffer with delete[], also when the evaluation below
  // throws.
  std::shared_ptr<double[]> out(new double[n]);  // left uninitialised: every value is written
  qe::evaluate_doubles(e, doubles_of(c), n, out.get());
  qe::Column col;
  if (as_bool) {
    std::vector<std::uint8_t> b(n);
    // Only a result equal to 1.0 counts as true, so 0.0 and NaN both become false.
    for (std::size_t i = 0; i < n; ++i) b[i] = out[i] == 1.0;
    col = qe::Column::of_bools(std::move(b));
  } else {
    col = qe::Column::of_double_buffer(std::move(out), n);
  }
  return qe::Collection::derive(*c, {{qe::Value(), std::move(col)}}, false);
}

// The observations of a column of doubles where a blockable condition holds.
qe::CollectionPtr masked(const qe::CollectionPtr& c, const qe::Expr& e) {
  const std::size_t n = c->size();
  // Callers have checked doubles_of before coming here, so x is not null. Both raw pointers are
  // borrowed from c, which outlives the loop.
  const double* x = doubles_of(c);
  const std::int64_t* t = c->ticks().data();
  std::vector<std::int64_t> ticks;
  std::vector<double> values;
  // The condition is evaluated in pieces of 1024 so that the mask fits on the stack. For 2500
  // values the loop handles 1024, 1024 and 452.
  double mask[1024];
  for (std::size_t b = 0; b < n; b += 1024) {
    const std::size_t m = std::min<std::size_t>(1024, n - b);
    e.block(x + b, m, mask);
    for (std::size_t i = 0; i < m; ++i)
      if (mask[i] == 1.0) ticks.push_back(t[b + i]), values.push_back(x[b + i]);
  }
  // A tick and its value are pushed together, so the two vectors have equal length and keep the
  // source's order. Both are empty when nothing matched.
  return qe::Collection::make(qe::Collection::Ticks::own(std::move(ticks)), {{qe::Value(), qe::Column::of_doubles(std::move(values))}},
                              false, std::nullopt, c->trs());
}

EngineInterp make_interp(qe::InterpolatorPtr p, std::string text) { return {std::move(p), std::move(text)}; }

EngineBoundMulti wrap(qe::BoundMultiPtr m) { return EngineBoundMulti{std::move(m)}; }

// Per-series host helpers of the facade (host series handles, transforms, reducers).
nb::object helper(const char* name) {
  // Looked up at each call rather than cached, so the Python module has to be importable when a
  // method runs, not when the bindings are loaded.
  return nb::module_::import_("quilta_ts_libs.deps.pavi._engine.keyed").attr(name);
}

// Accepts the bound series itself or a host object that carries one in _j_observations. A missing
// attribute is read as None, which casts to a null pointer and so ends in the TypeError.
qe::CollectionPtr collection_from(nb::handle r, const char* method) {
  BoundSeries* b = nullptr;
  if (nb::try_cast<BoundSeries*>(r, b) && b) return b->c;
  nb::object inner = nb::getattr(r, "_j_observations", nb::none());
  if (nb::try_cast<BoundSeries*>(inner, b) && b) return b->c;
  throw qe::TypeError(std::string(method) + ": expected a bounded series, got " + type_of(r));
}

// One series through a one-series transform, with the statistics the transform recorded.
qe::Recorded recorded(nb::handle apply, nb::handle t, const qe::CollectionPtr& c, const char* method) {
  nb::object r = apply(t, BoundSeries{c});
  // The helper returns a pair: the transformed series and the statistics noted on the way. A
  // second item that does not convert to a map is ignored, which leaves the statistics empty.
  nb::tuple pair = nb::cast<nb::tuple>(r);
  qe::Recorded out{collection_from(pair[0], method), {}};
  qe::Value notes = to_value(pair[1]);
  if (notes.kind() == qe::Kind::Map) out.statistics = notes.as_map();
  return out;
}

// The returned pointer leads into holder, so the caller has to keep holder alive for as long as
// the mapper is used. Null means that no mapper was given.
const qe::ValueMap* mapper_of(nb::handle h, qe::Value& holder) {
  if (h.is_none()) return nullptr;
  holder = to_value(h);
  if (holder.kind() != qe::Kind::Map)
    throw qe::TypeError("transformSegments: the annotation mapper must be a mapping of statistic names, got " + type_of(h));
  return &holder.as_map();
}

// Each segment's observations reach the Python reducer as a series of their own. The reducer is
// host code, so this must run with the GIL held.
qe::CollectionPtr annotate(const qe::CollectionPtr& c, nb::handle name, nb::handle reducer) {
  nb::object apply = helper("apply_reduce");
  return qe::annotate_segments(c, to_value(name), [&](const qe::SegmentValue& s) {
    return to_value(apply(reducer, BoundSeries{s.observations}));
  });
}

// Segments go through the same Python helper as whole series in the one-argument transform, so the
// statistics it records reach the engine along with the optional mapper.
qe::CollectionPtr transform_segs(const qe::CollectionPtr& c, nb::handle t, const qe::ValueMap* mapper) {
  nb::object apply = helper("apply_unary_recorded");
  return qe::transform_segments(c, [&](const qe::CollectionPtr& s) { return recorded(apply, t, s, "transformSegments"); },
                                mapper);
}

qe::JoinKind join_kind(const std::string& s) {
  if (s == "innerJoin") return qe::JoinKind::Inner;
  if (s == "fullJoin") return qe::JoinKind::Full;
  if (s == "leftJoin") return qe::JoinKind::Left;
  if (s == "rightJoin") return qe::JoinKind::Right;
  if (s == "leftOuterJoin") return qe::JoinKind::LeftOuter;
  // Any other text ends up here. The callers pass the six names bound below, which leaves
  // rightOuterJoin for this line.
  return qe::JoinKind::RightOuter;
}

// Without a function, or with one marked by _default_join, a matched pair becomes a two-item list
// built in the engine, which saves a Python call per pair.
qe::PairFn join_fn(nb::handle f, const char* method) {
  if (f.is_none() || nb::hasattr(f, "_default_join"))
    return [](const qe::Value& a, const qe::Value& b) { return qe::Value::list({a, b}); };
  EngineExpr* e = nullptr;
  // Tested separately to give a clearer message than the one fn_of has when expressions are turned
  // off.
  if (nb::try_cast<EngineExpr*>(f, e)) throw qe::TypeError(std::string(method) + ": the join function takes two values");
  return pair_fn(fn_of(f, method, false), method);
}

// Joins two keyed series key by key, in two steps: first each key found on either side is joined,
// then the join kind decides which keys stay. There is no run() here, so the GIL stays held for
// the join function and the interpolators, which may be host code.
EngineBoundMulti keyed_join(const EngineBoundMulti& self, const EngineBoundMulti& other, const std::string& method,
                            nb::handle jf, nb::handle li, nb::handle ri) {
  qe::JoinKind kind = join_kind(method);
  qe::PairFn combine = join_fn(jf, method.c_str());
  Interp nul{qe::nullify_interpolator(), true};
  // None stands for leaving gaps empty. Testing it here keeps interp_of from refusing it.
  Interp l = li.is_none() ? nul : interp_of(li, method.c_str());
  Interp r = ri.is_none() ? nul : interp_of(ri, method.c_str());
  const auto& a = self.m->store();
  const auto& b = other.m->store();
  auto empty = qe::Collection::empty();
  qe::KeyedStore<qe::CollectionPtr> out;
  auto one = [&](const qe::Value& k, const qe::CollectionPtr& x, const qe::CollectionPtr& y) {
    out.put(k, qe::join(x, y, kind, combine, *l.p, *r.p));
  };
  // Covers the keys of self. A key that other lacks is joined with an empty series instead of
  // being skipped, so the left and full kinds still see its ticks.
  for (const auto& [k, c] : a.entries()) {
    const qe::CollectionPtr* o = b.find(k);
    one(k, c, o ? *o : empty);
  }
  // Adds the keys found just in other, with an empty series on the left. The test keeps shared
  // keys from being joined a second time.
  for (const auto& [k, c] : b.entries())
    if (!a.find(k)) one(k, empty, c);
  // Keys whose joined series is empty are left out only when that side's ticks never count.
  qe::KeyedStore<qe::CollectionPtr> kept;
  for (const auto& [k, c] : out.entries()) {
    // Whether a key stays depends on the join kind and on which sides have it. With keys {1, 2} in
    // self and {2, 3} in other, an inner join keeps 2, the left kinds keep 1 and 2, the right
    // kinds keep 2 and 3, and a full join keeps all three.
    bool in_a = a.find(k) != nullptr, in_b = b.find(k) != nullptr;
    bool keep = kind == qe::JoinKind::Full || ((kind == qe::JoinKind::Left || kind == qe::JoinKind::LeftOuter) && in_a) ||
                ((kind == qe::JoinKind::Right || kind == qe::JoinKind::RightOuter) && in_b) ||
                (kind == qe::JoinKind::Inner && in_a && in_b);
    if (keep) kept.put(k, c);
  }
  // Built from the joined series alone; the operands' annotations are not handed over.
  return wrap(std::make_shared<const qe::BoundMultiTimeSeries>(std::move(kept)));
}

}  // namespace

// Registers the expression, interpolator and segmenter classes, then hangs further methods on the
// keyed and the single series classes. Those two must already be bound when this runs, since they
// are looked up by type and not created here.
void init_engine_expr(nb::module_& m) {
  // ------------------------------------------------------------ expressions
  nb::class_<EngineExpr>(m, "Expression")
      .def("toString", [](const EngineExpr& e) { return e.e->to_string(); })
      .def("__repr__", [](const EngineExpr& e) { return e.e->to_string(); })
      .def("evaluate", [](const EngineExpr& e, nb::handle v) { return from_value(e.e->evaluate(to_value(v))); }, "value"_a.none());

  // An empty type that gives Python a named holder for static factory functions. No constructor is
  // bound, so Python code cannot create instances. The other holders below follow the same
  // pattern.
  struct Expressions {};
  nb::class_<Expressions>(m, "Expressions")
      .def_static("id", []() { return E(qe::expr_id(qe::ExprType::Any)); })
      .def_static("idIndex", [](nb::handle i) { return E(qe::expr_id_index(qe::ExprType::Any, key_of_index(i, "idIndex").as_int())); })
      .def_static("idAttr", [](nb::handle k) { return E(qe::expr_id_attr(qe::ExprType::Any, to_value(k))); })
      .def_static("ifThenElse", [](nb::handle c, nb::handle t, nb::handle e) {
        return E(qe::expr_if_then_else(ex(c, "ifThenElse"), ex(t, "ifThenElse"), ex(e, "ifThenElse")));
      })
      .def_static("ifThen", [](nb::handle c, nb::handle t) { return E(qe::expr_if_then(ex(c, "ifThen"), ex(t, "ifThen"))); })
      .def_static("matchCase", [](nb::handle cases, nb::handle o) {
        return E(qe::expr_match_case(ex_list(cases, "matchCase"), ex(o, "matchCase")));
      })
      .def_static("toFilterFunction", [](nb::handle e) {
        qe::ExprPtr p = ex(e, "toFilterFunction");
        // Any is let through because the type of such an expression shows only when it is
        // evaluated. One already known to give a number or a string is refused at once.
        if (p->type() != qe::ExprType::Bool && p->type() != qe::ExprType::Any)
          throw qe::TypeError("toFilterFunction: expected a boolean expression, got " + p->to_string());
        return E(p);
      });

  struct NumberExpressions {};
  auto num = nb::class_<NumberExpressions>(m, "NumberExpressions")
      .def_static("id", []() { return E(qe::expr_id(qe::ExprType::Number)); })
      .def_static("idIndex", [](nb::handle i) { return E(qe::expr_id_index(qe::ExprType::Number, key_of_index(i, "idIndex").as_int())); })
      .def_static("idAttr", [](nb::handle k) { return E(qe::expr_id_attr(qe::ExprType::Number, to_value(k))); })
      .def_static("constant", [](nb::handle v) { return E(qe::expr_constant(number_const(v))); })
      .def_static("add", [](nb::handle a, nb::handle b) { return E(qe::expr_arith('+', ex(a, "add"), ex(b, "add"))); })
      .def_static("subtract", [](nb::handle a, nb::handle b) { return E(qe::expr_arith('-', ex(a, "subtract"), ex(b, "subtract"))); })
      .def_static("multiply", [](nb::handle a, nb::handle b) { return E(qe::expr_arith('*', ex(a, "multiply"), ex(b, "multiply"))); })
      .def_static("divide", [](nb::handle a, nb::handle b) { return E(qe::expr_arith('/', ex(a, "divide"), ex(b, "divide"))); });
  // One loop binds all these functions. Each lambda keeps its own copy of the name, which both
  // selects the engine's function and labels the error message for a wrong argument.
  for (const char* fn : {"abs", "exp", "log", "log10", "sqrt", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh"}) {
    std::string name = fn;
    num.def_static(fn, [name](nb::handle a) { return E(qe::expr_math(name, ex(a, name.c_str()))); });
  }
  for (const char* fn : {"min", "max", "count", "sum", "avg", "standardDeviation", "variance"}) {
    std::string name = fn;
    num.def_static(fn, [name](nb::handle a) { return E(qe::expr_aggregate(name, ex(a, name.c_str()))); });
  }

  struct BooleanExpressions {};
  auto boo = nb::class_<BooleanExpressions>(m, "BooleanExpressions")
      .def_static("not_", [](nb::handle a) { return E(qe::expr_not(ex(a, "not_"))); })
      .def_static("and_", [](nb::handle a, nb::handle b) { return E(qe::expr_and(ex(a, "and_"), ex(b, "and_"))); })
      .def_static("or_", [](nb::handle a, nb::handle b) { return E(qe::expr_or(ex(a, "or_"), ex(b, "or_"))); })
      .def_static("matches", [](nb::handle a, nb::handle b) { return E(qe::expr_matches(ex(a, "matches"), ex(b, "matches"))); });
  // The Python name is also the text passed to expr_compare, so a name added here needs matching
  // support there.
  for (const char* op : {"lessThan", "lessThanOrEqual", "greaterThan", "greaterThanOrEqual", "divisibleBy", "equals"}) {
    std::string name = op;
    boo.def_static(op, [name](nb::handle a, nb::handle b) {
      return E(qe::expr_compare(name, ex(a, name.c_str()), ex(b, name.c_str())));
    });
  }
  // Kept apart from the comparisons because the engine builds tests on strings with a different
  // factory.
  for (const char* op : {"contains", "startsWith", "endsWith"}) {
    std::string name = op;
    boo.def_static(op, [name](nb::handle a, nb::handle b) {
      return E(qe::expr_string_test(name, ex(a, name.c_str()), ex(b, name.c_str())));
    });
  }

  struct StringExpressions {};
  nb::class_<StringExpressions>(m, "StringExpressions")
      .def_static("id", []() { return E(qe::expr_id(qe::ExprType::String)); })
      .def_static("idIndex", [](nb::handle i) { return E(qe::expr_id_index(qe::ExprType::String, key_of_index(i, "idIndex").as_int())); })
      .def_static("idAttr", [](nb::handle k) { return E(qe::expr_id_attr(qe::ExprType::String, to_value(k))); })
      .def_static("constant", [](nb::handle s) {
        // to_value converts numbers as well, so without this test constant(3) would put a number
        // among the string expressions.
        if (!PyUnicode_Check(s.ptr())) throw qe::TypeError("StringExpressions.constant: expected a string, got " + type_of(s));
        return E(qe::expr_constant(to_value(s)));
      })
      .def_static("concat", [](nb::handle parts) { return E(qe::expr_concat(ex_list(parts, "concat"))); });

  struct RecordExpressions {};
  nb::class_<RecordExpressions>(m, "RecordExpressions")
      .def_static("id", []() { return E(qe::expr_id(qe::ExprType::Record)); })
      .def_static("withAttribute", [](nb::handle name, nb::handle e) {
        return E(qe::expr_with_attribute(to_value(name), ex(e, "withAttribute")));
      });

  // ------------------------------------------------------------ interpolators
  nb::class_<EngineInterp>(m, "Interpolator")
      .def("interpolate",
           [](const EngineInterp& i, const BoundSeries& h, const BoundSeries& f, std::int64_t t) {
             // The engine's interface works on spans of observations, so both series are expanded
             // first. The vectors are named locals and therefore outlive the call that views them.
             auto obs = [](const qe::Collection& c) {
               std::vector<qe::Obs> o;
               for (std::size_t k = 0; k < c.size(); ++k) o.push_back({c.ticks()[k], c.value_at(k)});
               return o;
             };
             auto ho = obs(*h.c), fo = obs(*f.c);
             return from_value(i.p->interpolate(ho, fo, t));
           },
           "history"_a, "future"_a, "tick"_a)
      .def("__repr__", [](const EngineInterp& i) { return i.text; });

  // The text given to make_interp serves repr and leaves out the arguments, so prev(0) prints as
  // prev().
  struct Interpolators {};
  nb::class_<Interpolators>(m, "GenericInterpolators")
      .def_static("nullify", []() { return make_interp(qe::nullify_interpolator(), "nullify()"); })
      .def_static("linear", []() { return make_interp(qe::linear_interpolator(), "linear()"); })
      .def_static("nearest", []() { return make_interp(qe::nearest_interpolator(), "nearest()"); })
      .def_static("prev", [](nb::handle d) { return make_interp(qe::prev_interpolator(to_value(d)), "prev()"); },
                  "default_value"_a.none() = nb::none())
      .def_static("next", [](nb::handle d) { return make_interp(qe::next_interpolator(to_value(d)), "next()"); },
                  "default_value"_a.none() = nb::none())
      .def_static("fill", [](nb::handle v) { return make_interp(qe::fill_interpolator(to_value(v)), "fill()"); }, "value"_a.none())
      .def_static("cubic", [](double fill) { return make_interp(qe::cubic_interpolator(fill), "cubic()"); },
                  "fill_value"_a = std::numeric_limits<double>::quiet_NaN());

  // ------------------------------------------------------------ single series
  m.def("fillnaSeries",
        [](const BoundSeries& s, nb::handle interp, nb::handle null) {
          // The interpolator and the null value are converted before run(), which may drop the
          // GIL.
          Interp i = interp_of(interp, "fillna");
          qe::Value nv = to_value(null);
          return BoundSeries{run(i.pure, [&] { return qe::fillna(s.c, *i.p, nv); })};
        },
        "series"_a, "interpolator"_a.none(), "null_value"_a.none() = nb::none());
  m.def("fillnaColumns",
        [](nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu> ticks,
           nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu> values, nb::handle interp, double null) {
          // The tick span below is built with the row count of the values, so a shorter tick array
          // would be read past its end.
          if (values.shape(0) != ticks.shape(0))
            throw std::invalid_argument("fillnaColumns: the values have " + std::to_string(values.shape(0)) +
                                        " rows for " + std::to_string(ticks.shape(0)) + " ticks");
          // Equal neighbours pass: 1, 1, 2 is accepted and 2, 1 is not. Starting at 1 also lets
          // empty and single-tick input through.
          for (std::size_t i = 1; i < ticks.shape(0); ++i)
            if (ticks.data()[i] < ticks.data()[i - 1]) throw std::invalid_argument("fillnaColumns: the ticks must ascend");
          Interp in = interp_of(interp, "fillnaColumns");
          const std::size_t rows = values.shape(0), cols = values.shape(1);
          // The gaps are filled in this copy, so the caller's array stays as it was. The capsule
          // made next owns the copy: it frees it if the filling throws, and otherwise keeps it
          // alive as long as the returned numpy array.
          auto* out = new std::vector<double>(values.data(), values.data() + rows * cols);
          nb::capsule owner(out, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
          auto work = [&] {
            qe::fillna_columns({ticks.data(), rows}, {out->data(), out->size()}, cols, *in.p, null);
            return 0;
          };
          run(in.pure, work);
          return nb::ndarray<nb::numpy, double, nb::ndim<2>>(out->data(), {rows, cols}, owner);
        },
        "ticks"_a, "values"_a, "interpolator"_a.none(), "null_value"_a = std::numeric_limits<double>::quiet_NaN(),
        "Gap filling of every column of a 2-D float64 block; returns a new array.");
  m.def("resampleBound",
        [](const BoundSeries& s, std::int64_t period, nb::handle interp) {
          Interp i = interp_of(interp, "resample");
          return BoundSeries{run(i.pure, [&] { return qe::resample(s.c, period, *i.p); })};
        },
        "series"_a, "period"_a, "interpolator"_a.none());
  m.def("preparePredictions",
        [](const EngineBoundMulti& data, nb::handle labels, nb::handle anchor, std::int64_t left, std::int64_t right,
           std::int64_t label_lo, std::int64_t label_hi, std::int64_t feature_lo, std::int64_t feature_hi) {
          // Null stands for no labels. Otherwise the pointer is borrowed from the labels argument,
          // which stays alive for the whole call.
          const qe::BoundMultiTimeSeries* label_series = nullptr;
          if (!labels.is_none()) {
            EngineBoundMulti* l = nullptr;
            if (!nb::try_cast<EngineBoundMulti*>(labels, l) || !l)
              throw qe::TypeError("preparePredictions: the labels must be a keyed series, got " + type_of(labels));
            label_series = l->m.get();
          }
          // Without an anchor no host code is involved, so the windows are computed without the
          // GIL. A host anchor turns this off.
          bool pure = true;
          qe::PredFn keep;
          if (!anchor.is_none()) {
            Fn fn = fn_of(anchor, "preparePredictions");
            pure = fn.pure();
            keep = pred_fn(fn);
          }
          auto windows = run(pure, [&] {
            // A null pointer says that there is no anchor. Passing the address of the unset keep
            // instead would throw as soon as it was called.
            return qe::prediction_windows(*data.m, label_series, anchor.is_none() ? nullptr : &keep, left, right,
                                          {label_lo, label_hi}, {feature_lo, feature_hi});
          });
          const std::size_t n = windows.size();
          // The windows are split into five parallel arrays: entry i of each describes window i.
          // With no windows, five empty arrays are returned.
          std::vector<std::int64_t> key(n), lb(n), le(n), fb(n), fe(n);
          for (std::size_t i = 0; i < n; ++i) {
            const auto& w = windows[i];
            key[i] = std::int64_t(w.key), lb[i] = std::int64_t(w.label_begin), le[i] = std::int64_t(w.label_end);
            fb[i] = std::int64_t(w.feature_begin), fe[i] = std::int64_t(w.feature_end);
          }
          using quilta::bind::to_numpy;
          return nb::make_tuple(to_numpy(std::move(key)), to_numpy(std::move(lb)), to_numpy(std::move(le)),
                                to_numpy(std::move(fb)), to_numpy(std::move(fe)));
        },
        "data"_a, "labels"_a.none(), "anchor"_a.none(), "left_delta"_a, "right_delta"_a, "label_lo"_a, "label_hi"_a,
        "feature_lo"_a, "feature_hi"_a,
        "Training-example windows of a keyed series: (key position, label begin, label end, feature begin, "
        "feature end) int64 arrays, one entry per window, the ranges [begin, end) indexing each key's series.");

  // ------------------------------------------------------------ keyed series
  nb::handle cls = nb::type<EngineBoundMulti>();
  // Does by hand what .def does on a class under construction: it makes a method object and stores
  // it on the type under its name. extra carries argument names and defaults. Storing a name twice
  // replaces the first function instead of adding an overload, which is why methods with several
  // forms sort out their arguments themselves.
  auto method = [&](const char* name, auto&& f, auto... extra) {
    cls.attr(name) = nb::cpp_function(std::forward<decltype(f)>(f), nb::scope(cls), nb::name(name), nb::is_method(), extra...);
  };

  method("map", [](const EngineBoundMulti& self, nb::handle f) {
    Fn fn = fn_of(f, "map");
    auto vf = value_fn(fn);
    // The fast path needs a blockable expression and, tested for each series below, a column of
    // doubles. Series of one keyed set can therefore take different paths.
    const bool block = fn.pure() && fn.expr->blockable();
    return wrap(run(fn.pure(), [&] {
      return qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) {
        if (block && doubles_of(c)) return evaluated(c, *fn.expr, fn.expr->type() == qe::ExprType::Bool);
        return qe::map_values(c, vf);
      });
    }));
  });
  method("filter", [](const EngineBoundMulti& self, nb::handle f) {
    Fn fn = fn_of(f, "filter");
    // A type of Any passes and is judged value by value through truthy.
    if (fn.pure() && fn.expr->type() != qe::ExprType::Bool && fn.expr->type() != qe::ExprType::Any)
      throw qe::TypeError("filter: expected a boolean expression, got " + fn.expr->to_string());
    auto pf = pred_fn(fn);
    // Limited to Bool because masked keeps results equal to 1.0. An expression of type Any that
    // gives 2.0 is truthy on the slow path but would be dropped by the mask.
    const bool block = fn.pure() && fn.expr->type() == qe::ExprType::Bool && fn.expr->blockable();
    return wrap(run(fn.pure(), [&] {
      return qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) {
        if (block && doubles_of(c)) return masked(c, *fn.expr);
        return qe::filter_values(c, pf);
      });
    }));
  });
  method("positionalApply", [](const EngineBoundMulti& self, nb::handle f) {
    // A function of two arguments is host code, so the loop runs with the GIL held and without
    // run().
    auto pf = pair_fn(fn_of(f, "positionalApply", false), "positionalApply");
    return wrap(qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) { return qe::positional_apply(c, pf); }));
  });
  method("fanOut", [](const EngineBoundMulti& self, nb::handle f) {
    // An expression is applied without the GIL, a host function with it; the function's result for
    // a value is converted back by value_fn before fan_out sees it.
    Fn fn = fn_of(f, "fanOut");
    auto vf = value_fn(fn);
    return wrap(run(fn.pure(), [&] {
      return qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) { return qe::fan_out(c, vf); });
    }));
  });
  method("rewriteKey", [](const EngineBoundMulti& self, nb::handle f) {
    // Expressions are turned off for keys, so the new key comes from a host function and its
    // result is converted back to an engine value.
    auto vf = value_fn(fn_of(f, "rewriteKey", false));
    return wrap(qe::rewrite_key(*self.m, vf));
  });
  method("rewriteWithKey", [](const EngineBoundMulti& self, nb::handle f) {
    Fn fn = fn_of(f, "rewriteWithKey", false);
    // Looked up once and used for each key. The function is called with the series handle first
    // and the key second, and may return a handle or a bound series, as collection_from opens
    // both.
    nb::object host_series = helper("host_series");
    return wrap(qe::map_series(*self.m, [&](const qe::Value& k, const qe::CollectionPtr& c) {
      return collection_from(fn.host(host_series(BoundSeries{c}), from_value(k)), "rewriteWithKey");
    }));
  });
  method("filterSeriesKey", [](const EngineBoundMulti& self, nb::handle f) {
    // The predicate sees the key and never the series, so the decision does not depend on the
    // observations.
    auto pf = pred_fn(fn_of(f, "filterSeriesKey", false));
    return wrap(qe::filter_series(*self.m, [&](const qe::Value& k, const qe::CollectionPtr&) { return pf(k); }));
  });
  method("filterSeries", [](const EngineBoundMulti& self, nb::handle f) {
    Fn fn = fn_of(f, "filterSeries");
    if (fn.pure()) {
      // The expression sees the series' values as one list.
      return wrap(qe::filter_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) {
        // A series with the values 1, 2, 3 is given to the expression as the single list [1, 2,
        // 3], so one answer covers the whole series. Ticks are not part of it.
        qe::ValueList vals;
        for (std::size_t i = 0; i < c->size(); ++i) vals.push_back(c->value_at(i));
        return qe::truthy(fn.expr->evaluate(qe::Value::list(std::move(vals))));
      }));
    }
    nb::object host_series = helper("host_series");
    return wrap(qe::filter_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) {
      nb::object r = fn.host(host_series(BoundSeries{c}));
      // The host function's answer is judged by Python truth, as in pred_fn, and -1 means that the
      // test itself raised.
      int t = PyObject_IsTrue(r.ptr());
      if (t < 0) throw nb::python_error();
      return t == 1;
    }));
  });
  method("fillna", [](const EngineBoundMulti& self, nb::handle interp, nb::handle null) {
    // One interpolator serves the series of every key. It and the null value are converted here,
    // before run() may release the GIL.
    Interp i = interp_of(interp, "fillna");
    qe::Value nv = to_value(null);
    return wrap(run(i.pure, [&] {
      return qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) { return qe::fillna(c, *i.p, nv); });
    }));
  }, "interpolator"_a.none(), "null_value"_a.none() = nb::none());
  method("addAnnotation", [](const EngineBoundMulti& self, nb::handle name, nb::handle reducer) {
    // The helper is fetched once, outside the loop over the keys. The reducer gets a series as a
    // BoundSeries, and its result is stored as an engine value.
    nb::object apply = helper("apply_reduce");
    return wrap(qe::add_annotation(*self.m, to_value(name), [&](const qe::Value&, const qe::CollectionPtr& c) {
      return to_value(apply(reducer, BoundSeries{c}));
    }));
  });
  method("mapWithAnnotation", [](const EngineBoundMulti& self, nb::handle f) {
    auto pf = pair_fn(fn_of(f, "mapWithAnnotation", false), "mapWithAnnotation");
    return wrap(qe::map_with_annotation(*self.m, pf));
  });
  method("getAnnotations", [](const EngineBoundMulti& self, nb::handle key) {
    // The annotations are wrapped as one map value so that a single from_value call converts them
    // together.
    return from_value(qe::Value::map(self.m->annotations_of(to_value(key))));
  });
  method("lag", [](const EngineBoundMulti& self, std::int64_t k) {
    return wrap(qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) { return qe::lag(c, k); }));
  });
  method("shift", [](const EngineBoundMulti& self, std::int64_t k, nb::handle d) {
    // Converted once and shared by all keys, rather than converted anew for each series.
    qe::Value dv = to_value(d);
    return wrap(qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) { return qe::shift(c, k, dv); }));
  }, "shift_amount"_a, "default_value"_a.none() = nb::none());
  method("transform", [](const EngineBoundMulti& self, nb::args args) {
    // The number of arguments picks the form: one is a unary transform, two are another series and
    // a binary transform.
    if (args.size() == 1) {
      nb::object apply = helper("apply_unary_recorded");
      nb::handle t = args[0];
      // The recording variant carries along the statistics that the transform noted for a series,
      // which the two-argument forms below do not collect.
      return wrap(qe::map_series_recorded(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) {
        return recorded(apply, t, c, "transform");
      }));
    }
    if (args.size() != 2) throw qe::TypeError("transform: takes a transform, or another series and a transform");
    nb::handle other = args[0], t = args[1];
    nb::object apply = helper("apply_binary");
    BoundSeries* single = nullptr;
    EngineBoundMulti* keyed = nullptr;
    // A single series is combined with the series of every key, while a keyed one is matched key
    // by key further down. The pointer test rules out None.
    if (nb::try_cast<BoundSeries*>(other, single) && single) {
      return wrap(qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) {
        return collection_from(apply(t, BoundSeries{c}, *single), "transform");
      }));
    }
    if (!nb::try_cast<EngineBoundMulti*>(other, keyed) || !keyed)
      throw qe::TypeError("transform: the other operand must be a series or a keyed series, got " + type_of(other));
    qe::KeyedStore<qe::CollectionPtr> out;
    // Keys that the other operand lacks are left out: {a, b} against {b, c} gives just b. Self's
    // series is the first operand.
    for (const auto& [k, c] : self.m->store().entries())
      if (const qe::CollectionPtr* o = keyed->m->store().find(k))
        out.put(k, collection_from(apply(t, BoundSeries{c}, BoundSeries{*o}), "transform"));
    // Here self's annotations are handed on to the result.
    return wrap(std::make_shared<const qe::BoundMultiTimeSeries>(std::move(out), self.m->annotations()));
  });
  method("pairWiseTransform", [](const EngineBoundMulti& self, nb::handle t) {
    nb::object apply = helper("apply_binary");
    qe::KeyedStore<qe::CollectionPtr> out;
    // Runs over ordered pairs, including each series with itself: keys a and b give (a, a), (a,
    // b), (b, a) and (b, b). The number of Python calls grows with the square of the number of
    // keys.
    for (const auto& [ka, a] : self.m->store().entries())
      for (const auto& [kb, b] : self.m->store().entries())
        out.put(qe::Value::tuple({ka, kb}), collection_from(apply(t, BoundSeries{a}, BoundSeries{b}), "pairWiseTransform"));
    return wrap(std::make_shared<const qe::BoundMultiTimeSeries>(std::move(out)));
  });
  method("aggregateSeries", [](const EngineBoundMulti& self, nb::handle f) {
    // The result is one single series rather than a keyed one, which is why it is returned as a
    // BoundSeries.
    Fn fn = fn_of(f, "aggregateSeries");
    auto vf = value_fn(fn);
    return BoundSeries{run(fn.pure(), [&] { return qe::aggregate_series(*self.m, vf); })};
  });
  method("reduce", [](const EngineBoundMulti& self, nb::handle f) {
    nb::object apply = helper("apply_reduce");
    // Returns a plain Python dict. The reducers' results stay host objects and need no engine
    // form, unlike those of addAnnotation.
    nb::dict out;
    for (const auto& [k, c] : self.m->store().entries()) out[from_value(k)] = apply(f, BoundSeries{c});
    return out;
  });
  method("innerJoin", [](const EngineBoundMulti& self, const EngineBoundMulti& other, nb::handle jf) {
    // No interpolators are offered for an inner join; the two None arguments become nullify in
    // keyed_join.
    return keyed_join(self, other, "innerJoin", jf, nb::none(), nb::none());
  }, "other"_a, "join_function"_a.none() = nb::none());
  method("fullJoin", [](const EngineBoundMulti& self, const EngineBoundMulti& other, nb::handle jf, nb::handle li, nb::handle ri) {
    return keyed_join(self, other, "fullJoin", jf, li, ri);
  }, "other"_a, "join_function"_a.none() = nb::none(), "left_interpolator"_a.none() = nb::none(),
     "right_interpolator"_a.none() = nb::none());
  // One interpolator: it fills the side whose ticks do not decide the result.
  for (const char* name : {"leftJoin", "leftOuterJoin"}) {
    // Copied into a string because the lambda outlives the loop. The interpolator goes in the last
    // place of keyed_join, where it fills the other series.
    std::string n = name;
    method(name, [n](const EngineBoundMulti& self, const EngineBoundMulti& other, nb::handle jf, nb::handle interp) {
      return keyed_join(self, other, n, jf, nb::none(), interp);
    }, "other"_a, "join_function"_a.none() = nb::none(), "interpolator"_a.none() = nb::none());
  }
  for (const char* name : {"rightJoin", "rightOuterJoin"}) {
    // The mirror image of the left joins: the interpolator takes the left place and fills self.
    std::string n = name;
    method(name, [n](const EngineBoundMulti& self, const EngineBoundMulti& other, nb::handle jf, nb::handle interp) {
      return keyed_join(self, other, n, jf, interp, nb::none());
    }, "other"_a, "join_function"_a.none() = nb::none(), "interpolator"_a.none() = nb::none());
  }
  // ------------------------------------------------------------ segmentation
  auto per_series = [](const EngineBoundMulti& self, bool pure, const std::function<qe::CollectionPtr(const qe::CollectionPtr&)>& f) {
    // Shared by the segmentation methods. pure may be true only if f calls no host code, since
    // run() relies on it without a check. The helper captures nothing, so the bindings can keep
    // copies of it after this function has returned.
    return wrap(run(pure, [&] {
      return qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) { return f(c); });
    }));
  };
  method("segment", [per_series](const EngineBoundMulti& self, std::int64_t window, std::int64_t step, bool enforce) {
    return per_series(self, true, [&](const qe::CollectionPtr& c) { return qe::segment_count(c, window, step, enforce); });
  }, "window"_a, "step"_a = 1, "enforce_size"_a = true);
  method("segmentByTime", [per_series](const EngineBoundMulti& self, std::int64_t window, std::int64_t step) {
    return per_series(self, true, [&](const qe::CollectionPtr& c) { return qe::segment_by_time(c, window, step); });
  });
  method("segmentByAnchor", [per_series](const EngineBoundMulti& self, nb::handle f, std::int64_t left, std::int64_t right,
                                         nb::handle perc) {
    Fn fn = fn_of(f, "segmentByAnchor");
    auto pf = pred_fn(fn);
    // None stays an empty optional, which the engine can tell apart from a given 0.0.
    std::optional<double> p;
    if (!perc.is_none()) p = nb::cast<double>(perc);
    return per_series(self, fn.pure(), [&](const qe::CollectionPtr& c) { return qe::segment_by_anchor(c, pf, left, right, p); });
  }, "anchor"_a, "left_delta"_a, "right_delta"_a, "perc"_a.none() = nb::none());
  method("segmentByChangePoint", [per_series](const EngineBoundMulti& self, nb::handle f) {
    // Without a function, a null pointer selects the engine's own rule, and the work can run
    // without the GIL.
    if (f.is_none())
      return per_series(self, true, [&](const qe::CollectionPtr& c) { return qe::segment_by_change_point(c, nullptr); });
    auto changed = pair_fn(fn_of(f, "segmentByChangePoint", false), "segmentByChangePoint");
    return per_series(self, false, [&](const qe::CollectionPtr& c) { return qe::segment_by_change_point(c, &changed); });
  }, "change_point"_a.none() = nb::none());
  method("segmentBy", [per_series](const EngineBoundMulti& self, nb::handle f) {
    Fn fn = fn_of(f, "segmentBy");
    auto vf = value_fn(fn);
    return per_series(self, fn.pure(), [&](const qe::CollectionPtr& c) { return qe::segment_by(c, vf); });
  });
  method("segmentByMarker", [per_series](const EngineBoundMulti& self, nb::args a) {
    // Six arguments are a start marker, an end marker and four flags; four are one marker and
    // three flags. Any other count throws.
    if (a.size() == 6) {
      Fn s = fn_of(a[0], "segmentByMarker"), e = fn_of(a[1], "segmentByMarker");
      auto sp = pred_fn(s), ep = pred_fn(e);
      bool si = nb::cast<bool>(a[2]), ei = nb::cast<bool>(a[3]), sf = nb::cast<bool>(a[4]), ef = nb::cast<bool>(a[5]);
      // One host marker is enough to keep the GIL held for the whole run.
      return per_series(self, s.pure() && e.pure(),
                        [&](const qe::CollectionPtr& c) { return qe::segment_by_markers(c, sp, ep, si, ei, sf, ef); });
    }
    if (a.size() != 4)
      throw qe::TypeError("segmentByMarker: takes start and end markers with four flags, or one marker with three flags");
    Fn m = fn_of(a[0], "segmentByMarker");
    auto mp = pred_fn(m);
    bool si = nb::cast<bool>(a[1]), ei = nb::cast<bool>(a[2]), rq = nb::cast<bool>(a[3]);
    return per_series(self, m.pure(), [&](const qe::CollectionPtr& c) { return qe::segment_by_marker(c, mp, si, ei, rq); });
  });
  method("toSegments", [per_series](const EngineBoundMulti& self, nb::handle t) {
    EngineSegmenter* sg = nullptr;
    if (!nb::try_cast<EngineSegmenter*>(t, sg) || !sg)
      throw qe::TypeError("toSegments: expected a segmenter (core.core_transforms.segmentation.Segmenters), got " +
                          type_of(t));
    // Holding a reference of its own keeps the segmenter and its cut alive even if the wrapper is
    // cleared meanwhile. It also makes segmenter_traverse see a second holder and leave the host
    // functions unreported.
    qe::SegmenterPtr p = sg->p;
    return per_series(self, sg->pure, [&](const qe::CollectionPtr& c) { return p->segment(c); });
  });
  method("mapSegments", [](const EngineBoundMulti& self, nb::handle f) {
    auto pf = pair_fn(fn_of(f, "mapSegments", false), "mapSegments");
    return wrap(qe::map_series(*self.m, [&](const qe::Value& k, const qe::CollectionPtr& c) {
      // The values are segments, and the function gets the series key along with each of them. The
      // single-series version passes the segment's tick instead.
      return qe::map_values(c, [&](const qe::Value& v) { return pf(k, v); });
    }));
  });
  method("addSegmentAnnotation", [](const EngineBoundMulti& self, nb::handle name, nb::handle reducer) {
    return wrap(qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) { return annotate(c, name, reducer); }));
  });
  method("transformSegments", [](const EngineBoundMulti& self, nb::handle t, nb::handle mapper) {
    // mp points into holder, so holder has to last until the series of every key has been
    // transformed.
    qe::Value holder;
    const qe::ValueMap* mp = mapper_of(mapper, holder);
    return wrap(qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) { return transform_segs(c, t, mp); }));
  }, "unary_transform"_a, "annotation_mapper"_a.none() = nb::none());
  method("flatten", [](const EngineBoundMulti& self, nb::handle f) {
    // A null pointer means that no key function was given, and the work is then done without the
    // GIL.
    if (f.is_none()) return wrap(run(true, [&] { return qe::flatten_segments(*self.m, nullptr); }));
    Fn fn = fn_of(f, "flatten");
    qe::ValueFn vf = value_fn(fn);
    return wrap(run(fn.pure(), [&] { return qe::flatten_segments(*self.m, &vf); }));
  }, "key_func"_a.none() = nb::none());
  method("toString", [](const EngineBoundMulti& self) {
    std::string out = "{";
    // At most ten series and five observations of each are printed. With 12 keys the tenth is
    // followed by ", ..." and a series of six observations ends in ", ...]".
    std::size_t shown = 0;
    for (const auto& [k, c] : self.m->store().entries()) {
      if (shown == 10) { out += ", ..."; break; }
      if (shown++) out += ", ";
      out += k.to_string() + ": [";
      for (std::size_t i = 0; i < c->size() && i < 5; ++i)
        out += (i ? ", (" : "(") + std::to_string(c->ticks()[i]) + ", " + c->value_at(i).to_string() + ")";
      out += c->size() > 5 ? ", ...]" : "]";
    }
    return out + "}";
  });
  // ------------------------------------------------------------ one series of segments
  nb::handle bcls = nb::type<BoundSeries>();
  // The counterpart of method() for the single series class, with the same effect when a name is
  // stored twice.
  auto bmethod = [&](const char* name, auto&& f, auto... extra) {
    bcls.attr(name) = nb::cpp_function(std::forward<decltype(f)>(f), nb::scope(bcls), nb::name(name), nb::is_method(), extra...);
  };
  bmethod("addSegmentAnnotation", [](const BoundSeries& self, nb::handle name, nb::handle reducer) {
    return BoundSeries{annotate(self.c, name, reducer)};
  });
  bmethod("transformSegments", [](const BoundSeries& self, nb::handle t, nb::handle mapper) {
    // A named local, because the mapper pointer made from it is used during the whole transform.
    qe::Value holder;
    return BoundSeries{transform_segs(self.c, t, mapper_of(mapper, holder))};
  }, "unary_transform"_a, "annotation_mapper"_a.none() = nb::none());
  bmethod("filter", [](const BoundSeries& self, nb::handle f) {
    Fn fn = fn_of(f, "filter");
    // Values are tested one at a time by their truth, with no block path as in the keyed filter.
    auto pf = pred_fn(fn);
    return BoundSeries{run(fn.pure(), [&] { return qe::filter_values(self.c, pf); })};
  });
  bmethod("toSegments", [](const BoundSeries& self, nb::handle t) {
    EngineSegmenter* sg = nullptr;
    if (!nb::try_cast<EngineSegmenter*>(t, sg) || !sg)
      throw qe::TypeError("toSegments: expected a segmenter (core.core_transforms.segmentation.Segmenters), got " +
                          type_of(t));
    // As in the keyed version, the extra reference keeps the cut alive while it runs.
    qe::SegmenterPtr p = sg->p;
    return BoundSeries{run(sg->pure, [&] { return p->segment(self.c); })};
  });
  bmethod("map", [](const BoundSeries& self, nb::handle f) {
    Fn fn = fn_of(f, "map");
    auto vf = value_fn(fn);
    // The same choice as in the keyed map: doubles are evaluated as a block if the expression
    // allows it, and anything else goes value by value.
    const bool block = fn.pure() && fn.expr->blockable();
    return BoundSeries{run(fn.pure(), [&] {
      if (block && doubles_of(self.c)) return evaluated(self.c, *fn.expr, fn.expr->type() == qe::ExprType::Bool);
      return qe::map_values(self.c, vf);
    })};
  });
  bmethod("mapSegments", [](const BoundSeries& self, nb::handle f) {
    // f(tick, segment)
    auto pf = pair_fn(fn_of(f, "mapSegments", false), "mapSegments");
    // map_values hands over just the value, so the tick is found by counting calls. This relies on
    // each observation being visited once and in order.
    std::size_t i = 0;
    auto ticks = self.c->ticks();
    return BoundSeries{qe::map_values(self.c, [&](const qe::Value& v) { return pf(qe::Value::integer(ticks[i++]), v); })};
  });
  bmethod("flatten", [](const BoundSeries& self, nb::handle f) {
    // Unlike the other methods added to this class, flatten gives a keyed series, hence wrap
    // instead of BoundSeries.
    if (f.is_none()) return wrap(run(true, [&] { return qe::flatten_segments(self.c, nullptr); }));
    Fn fn = fn_of(f, "flatten");
    qe::ValueFn vf = value_fn(fn);
    return wrap(run(fn.pure(), [&] { return qe::flatten_segments(self.c, &vf); }));
  }, "key_func"_a.none() = nb::none());

  // ------------------------------------------------------------ segmenters
  nb::class_<EngineSegmenter>(m, "Segmenter", nb::type_slots(segmenter_slots))
      .def("toString", [](const EngineSegmenter& s) { return s.p->to_string(); })
      .def("__repr__", [](const EngineSegmenter& s) { return s.p->to_string(); });
  // Every factory below goes through this. A cut runs after its factory has returned, so it must
  // capture by value. refs has to list each host function the cut holds, as a missing one would
  // hide its reference from the garbage collector.
  auto segmenter = [](std::string text, bool pure, qe::Segmenter::Cut cut, std::vector<HostRefPtr> refs = {}) {
    return EngineSegmenter{std::make_shared<const qe::Segmenter>(std::move(text), std::move(cut)), pure, std::move(refs)};
  };
  struct Segmenters {};
  nb::class_<Segmenters>(m, "Segmenters")
      .def_static("segment", [segmenter](std::int64_t window, std::int64_t step, bool enforce) {
        // Checked when the segmenter is made, so a bad size fails here and not later, when the
        // segmenter is applied to a series.
        if (window <= 0 || step <= 0) throw std::invalid_argument("Segmenters.segment: the window and the step must be positive");
        return segmenter("segment(" + std::to_string(window) + ", " + std::to_string(step) + ", " +
                             (enforce ? "True" : "False") + ")",
                         true, [=](const qe::CollectionPtr& c) { return qe::segment_count(c, window, step, enforce); });
      }, "window"_a, "step"_a = 1, "enforce_size"_a = true)
      .def_static("segmentByTime", [segmenter](std::int64_t window, std::int64_t step) {
        if (window <= 0 || step <= 0)
          throw std::invalid_argument("Segmenters.segmentByTime: the window and the step must be positive");
        return segmenter("segmentByTime(" + std::to_string(window) + ", " + std::to_string(step) + ")", true,
                         [=](const qe::CollectionPtr& c) { return qe::segment_by_time(c, window, step); });
      }, "window"_a, "step"_a)
      .def_static("segmentByAnchor", [segmenter](nb::handle f, std::int64_t left, std::int64_t right, nb::handle perc) {
        Fn fn = fn_of(f, "Segmenters.segmentByAnchor");
        std::vector<HostRefPtr> refs;
        // Uses kept_pred_fn and not pred_fn, because the segmenter outlives this call and may
        // become part of a reference cycle through the callable.
        qe::PredFn pf = kept_pred_fn(fn, refs);
        std::optional<double> p;
        if (!perc.is_none()) p = nb::cast<double>(perc);
        // Zero is allowed on either side; negative deltas are refused before the segmenter exists.
        if (left < 0 || right < 0) throw std::invalid_argument("Segmenters.segmentByAnchor: the deltas must not be negative");
        return segmenter("segmentByAnchor(" + std::to_string(left) + ", " + std::to_string(right) + ")", fn.pure(),
                         [=](const qe::CollectionPtr& c) { return qe::segment_by_anchor(c, pf, left, right, p); }, refs);
      }, "anchor"_a, "left_delta"_a, "right_delta"_a, "perc"_a.none() = nb::none())
      .def_static("segmentByChangePoint", [segmenter](nb::handle f) {
        // The built-in rule needs no host function, so this segmenter is pure and has no refs.
        if (f.is_none())
          return segmenter("segmentByChangePoint()", true,
                           [](const qe::CollectionPtr& c) { return qe::segment_by_change_point(c, nullptr); });
        std::vector<HostRefPtr> refs;
        qe::PairFn changed =
            kept_pair_fn(fn_of(f, "Segmenters.segmentByChangePoint", false), "Segmenters.segmentByChangePoint", refs);
        // The cut holds its own copy of changed, so the address it passes is valid whenever it
        // runs. Marked as not pure, since the function is host code.
        return segmenter("segmentByChangePoint(f)", false,
                         [=](const qe::CollectionPtr& c) { return qe::segment_by_change_point(c, &changed); }, refs);
      }, "change_point"_a.none() = nb::none())
      .def_static("regression", [segmenter](double max_error, std::int64_t skip, bool use_relative) {
        // isfinite also refuses NaN, for which the comparison with 0 would be false. A max_error
        // of exactly 0 is allowed.
        if (!std::isfinite(max_error) || max_error < 0)
          throw std::invalid_argument("Segmenters.regression: max_error must be a finite number >= 0");
        if (skip < 0) throw std::invalid_argument("Segmenters.regression: skip must not be negative");
        return segmenter("regression(" + qe::format_double(max_error) + ", " + std::to_string(skip) + ", " +
                             (use_relative ? "True" : "False") + ")",
                         true, [=](const qe::CollectionPtr& c) {
                           return qe::segment_by_regression(c, max_error, skip, use_relative);
                         });
      }, "max_error"_a, "skip"_a, "use_relative"_a = false)
      .def_static("segmentBy", [segmenter](nb::handle f) {
        Fn fn = fn_of(f, "Segmenters.segmentBy");
        std::vector<HostRefPtr> refs;
        // If f is an expression, refs stays empty and the segmenter can run without the GIL.
        qe::ValueFn vf = kept_value_fn(fn, refs);
        return segmenter("segmentBy(f)", fn.pure(), [=](const qe::CollectionPtr& c) { return qe::segment_by(c, vf); }, refs);
      }, "func"_a)
      .def_static("segmentByMarker", [segmenter](nb::args a) {
        const char* who = "Segmenters.segmentByMarker";
        // Takes the same two argument forms as the keyed segmentByMarker, with the flags in the
        // same order.
        if (a.size() == 6) {
          Fn s = fn_of(a[0], who), e = fn_of(a[1], who);
          std::vector<HostRefPtr> refs;
          // Both markers add to the one refs list, so the collector sees each host function
          // whether one or both are callables.
          qe::PredFn sp = kept_pred_fn(s, refs), ep = kept_pred_fn(e, refs);
          bool si = nb::cast<bool>(a[2]), ei = nb::cast<bool>(a[3]), sf = nb::cast<bool>(a[4]), ef = nb::cast<bool>(a[5]);
          return segmenter("segmentByMarker(start, end)", s.pure() && e.pure(), [=](const qe::CollectionPtr& c) {
            return qe::segment_by_markers(c, sp, ep, si, ei, sf, ef);
          }, refs);
        }
        if (a.size() != 4)
          throw qe::TypeError("Segmenters.segmentByMarker: takes start and end markers with four flags, or one marker with three flags");
        Fn mk = fn_of(a[0], who);
        std::vector<HostRefPtr> refs;
        qe::PredFn mp = kept_pred_fn(mk, refs);
        bool si = nb::cast<bool>(a[1]), ei = nb::cast<bool>(a[2]), rq = nb::cast<bool>(a[3]);
        return segmenter("segmentByMarker(marker)", mk.pure(),
                         [=](const qe::CollectionPtr& c) { return qe::segment_by_marker(c, mp, si, ei, rq); }, refs);
      });

  m.def("resampleSeries", [](const EngineBoundMulti& self, std::int64_t period, nb::handle interp) {
    // None is refused by interp_of, so a caller who wants gaps left empty has to pass nullify()
    // explicitly.
    Interp i = interp_of(interp, "resampleSeries");
    return wrap(run(i.pure, [&] {
      return qe::map_series(*self.m, [&](const qe::Value&, const qe::CollectionPtr& c) { return qe::resample(c, period, *i.p); });
    }));
  }, "series"_a, "period"_a, "interpolator"_a.none());
  m.def("fromSeries", [](nb::dict d) {
    qe::KeyedStore<qe::CollectionPtr> s;
    // Values may be bound series or host handles carrying one. Anything else throws before a keyed
    // series is made, so no partial result gets out.
    for (auto [k, v] : d) s.put(to_value(k), collection_from(v, "fromSeries"));
    return wrap(std::make_shared<const qe::BoundMultiTimeSeries>(std::move(s)));
  });
}
