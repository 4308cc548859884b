// Bindings of the engine: values, observation collections over host arrays, lazy and keyed
// series, the builder, time references, statistics and forecast records, state text.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstring>
#include <limits>
#include <thread>

#include "common.hpp"
#include "engine_types.hpp"
#include "engine_values.hpp"
#include "quilta/engine/series.hpp"
#include "quilta/engine/state_text.hpp"
#include "quilta/engine/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace qe = quilta::engine;
using quilta::bind::engine::drain_releases;
using quilta::bind::engine::from_value;
using quilta::bind::engine::keep_alive;
using quilta::bind::engine::to_value;
using quilta::bind::engine::view;

namespace {

using quilta::bind::engine::BoundSeries;
using quilta::bind::engine::EngineBoundMulti;
using quilta::bind::engine::EngineMulti;
using quilta::bind::engine::EngineObservation;
using quilta::bind::engine::EngineTimeSeries;
using quilta::bind::engine::Pair;

// Wraps a plain nanosecond count so that Python receives a type with its own methods instead of a
// bare integer. toMillis divides integers and so truncates toward zero: 1,999,999 ns gives 1 and
// -1,999,999 ns gives -1.
struct Duration {
  std::int64_t ns;
};
// Nanoseconds relative to the epoch, signed, so earlier instants are negative. A 64-bit count
// reaches about 292 years to either side of the epoch.
struct Instant {
  std::int64_t ns;
};
// Created through ofPattern, which formats instant 0 once and discards the text, so a pattern that
// format_instant rejects fails there and not at the first real format call.
struct Formatter {
  std::string pattern;
};

// A list of engine values (the generic column of a collection, or a list value).
struct EngineList {
  // Owns whatever data points into: the collection itself for a generic column, or a freshly built
  // vector for a typed one. It stays null for a list of doubles, which owns its numbers directly.
  std::shared_ptr<const void> keeper;
  // Borrowed pointer to n values, valid only while keeper lives, so the two must be set together.
  // It is not read when is_doubles is true.
  const qe::Value* data = nullptr;
  std::size_t n = 0;
  std::vector<double> doubles;  // list of numbers (forecast values)
  // Selects which storage counts. With the flag left false, a filled doubles vector would be
  // ignored and the list would report n, that is 0 by default.
  bool is_doubles = false;
  std::size_t size() const { return is_doubles ? doubles.size() : n; }
  // Accepts negative indices as Python does and boxes the element on each call, so nothing is
  // cached between calls.
  nb::object get(std::int64_t i) const {
    // With three elements, -1 becomes 2 and is returned, while -4 becomes -1 and is refused by the
    // next check. The sign must be tested before the cast to size_t, which would turn -1 into a
    // huge positive index.
    if (i < 0) i += std::int64_t(size());
    if (i < 0 || std::size_t(i) >= size()) throw std::out_of_range("get: index out of range");
    return is_doubles ? nb::object(nb::float_(doubles[std::size_t(i)])) : from_value(data[i]);
  }
};

// A cursor over a collection. Sharing ownership of the collection lets the iteration go on after
// the Python series object it came from is gone.
struct PairIterator {
  qe::CollectionPtr c;
  std::size_t i = 0;
};

// Resolves the optional key argument of the column accessors. None is accepted only for a
// collection with a single unkeyed column; for a keyed one it is an error, since picking a column
// silently would hide which key was read. The returned reference lives inside the collection, so
// the caller must keep the collection alive while using it.
const qe::Column& column_of(const qe::Collection& c, nb::handle key) {
  if (key.is_none()) {
    if (c.is_dict()) throw std::invalid_argument("the values are held per key: name a key");
    return c.column();
  }
  return c.column(to_value(key));
}

// Maps Python None to an empty optional, so every "trs" argument shares one convention. It reads a
// Python object and therefore has to run while the GIL is held, which is why callers resolve it
// before they release the GIL.
std::optional<qe::TRS> trs_of(nb::handle h) {
  if (h.is_none()) return std::nullopt;
  return nb::cast<qe::TRS>(h);
}

// Exposes the column's own memory as an array without building engine values. The caller passes
// the collection along with the column because the column reference alone would not keep that
// memory alive.
nb::object value_buffer(const qe::CollectionPtr& c, const qe::Column& col) {
  // Handed to the view as its owner, so the array stays valid even after the Python series object
  // has been collected.
  std::shared_ptr<const void> keep = c;
  switch (col.kind()) {
    case qe::ColumnKind::Double:
      return nb::cast(view<double>(static_cast<const double*>(col.data()), {col.size()}, keep));
    case qe::ColumnKind::Vector:
      // Vectors come out as one flat array, not as rows: 3 observations of width 2 give 6 doubles,
      // and observation i starts at offset i * 2. Callers need getVectorLength to cut it up again.
      return nb::cast(view<double>(static_cast<const double*>(col.data()), {col.size() * col.width()}, keep));
    case qe::ColumnKind::Int:
      return nb::cast(view<std::int64_t>(static_cast<const std::int64_t*>(col.data()), {col.size()}, keep));
    case qe::ColumnKind::Bool:
      return nb::cast(view<bool>(static_cast<const bool*>(col.data()), {col.size()}, keep));
    // Generic values are engine objects with no flat numeric layout to point at. isDirectBuffer
    // lets callers test for this case beforehand, and getValueList reads such a column.
    case qe::ColumnKind::Generic: throw std::invalid_argument("getValueBuffer: the values are not in a direct buffer");
  }
  return nb::none();
}

// Builds a column from a host array (zero copy for contiguous float64, int64, bool and
// C-contiguous 2-D float64) or from a list of host values.
qe::Column column_from_host(nb::handle obj, std::size_t n_expected) {
  // Lists are handled before the array cast and are converted element by element, so this path
  // copies and the column keeps no tie to the list object. Later changes to the list itself do not
  // alter the column's length or order.
  if (nb::isinstance<nb::list>(obj)) {
    nb::list l = nb::borrow<nb::list>(obj);
    std::vector<qe::Value> v;
    v.reserve(nb::len(l));
    for (nb::handle h : l) v.push_back(to_value(h));
    return qe::Column::of_values(std::move(v));
  }
  using AnyArr = nb::ndarray<nb::ro, nb::c_contig, nb::device::cpu>;
  AnyArr a;
  // The false argument turns implicit conversion off. A strided array, such as every second
  // element of another one, is therefore refused instead of being copied behind the caller's back.
  if (!nb::try_cast<AnyArr>(obj, a, false))
    throw qe::TypeError("observation collection: values must be a contiguous array or a list of values");
  auto dt = a.dtype();
  // Only the first dimension counts observations. A 0-dimensional array has no shape(0) to read,
  // so it gets 0 here and then matches no case below, ending in the type error.
  std::size_t n = a.ndim() == 0 ? 0 : a.shape(0);
  // Ties the host object's lifetime to the column. The borrowed columns below hold a raw pointer
  // into the array, which would dangle once Python freed it.
  qe::Owner keep = keep_alive(obj);
  if (a.ndim() == 1) {
    // The element type must match exactly because the pointer is reinterpreted, not converted: a
    // float32 array falls through to the error at the end.
    if (dt == nb::dtype<double>()) return qe::Column::borrow(qe::ColumnKind::Double, a.data(), n, 0, keep);
    if (dt == nb::dtype<std::int64_t>()) return qe::Column::borrow(qe::ColumnKind::Int, a.data(), n, 0, keep);
    if (dt == nb::dtype<bool>()) return qe::Column::borrow(qe::ColumnKind::Bool, a.data(), n, 0, keep);
  }
  // Borrowed as n rows of shape(1) doubles each. A width of zero is kept out of this case and
  // handled next.
  if (a.ndim() == 2 && dt == nb::dtype<double>() && a.shape(1) > 0)
    return qe::Column::borrow(qe::ColumnKind::Vector, a.data(), n, a.shape(1), keep);
  // Shape (4, 0) with 4 ticks becomes four empty lists, so the observations survive although the
  // array holds no numbers. This is the only case that uses n_expected; if it differs from n, the
  // type error follows.
  if (a.ndim() == 2 && dt == nb::dtype<double>() && n_expected == n) {
    // Vectors of length zero: one empty list per observation.
    std::vector<qe::Value> v(n, qe::Value::list({}));
    return qe::Column::of_values(std::move(v));
  }
  throw qe::TypeError("observation collection: unsupported value array (float64, int64 or bool of 1 dimension, "
                      "or float64 of 2 dimensions, expected)");
}

// Common entry for from_host and _release_on_thread. All Python objects are turned into engine
// ones first, with the GIL held, and only the final assembly runs without it. The result refers to
// the caller's arrays where column_from_host could borrow them, so writing to those arrays
// afterwards changes what the series shows.
BoundSeries make_collection(nb::handle ticks_obj, nb::list columns, bool is_dict, nb::handle iat, nb::handle trs) {
  using TickArr = nb::ndarray<nb::ro, const std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
  TickArr t;
  // As for the values, no conversion is attempted: int32 ticks or a strided tick array raise an
  // error and are not copied.
  if (!nb::try_cast<TickArr>(ticks_obj, t, false))
    throw qe::TypeError("observation collection: time ticks must be a contiguous 1-D int64 array");
  auto ticks = qe::Collection::Ticks::borrow(t.data(), t.shape(0), keep_alive(ticks_obj));
  std::vector<std::pair<qe::Value, qe::Column>> cols;
  for (nb::handle item : columns) {
    nb::tuple kv = nb::cast<nb::tuple>(item);
    // For an unkeyed collection the first tuple item is ignored and an empty value stands in as
    // the key, so callers may pass None there. The tick count goes along for the zero-width vector
    // case.
    cols.emplace_back(is_dict ? to_value(kv[0]) : qe::Value(), column_from_host(kv[1], t.shape(0)));
  }
  std::optional<qe::Iat> i;
  // None leaves the optional empty, which getIat later reports as None; otherwise a tuple of two
  // integers is expected.
  if (!iat.is_none()) {
    auto p = nb::cast<std::pair<std::int64_t, std::int64_t>>(iat);
    i = qe::Iat{p.first, p.second};
  }
  auto tr = trs_of(trs);
  qe::CollectionPtr c;
  {
    // The braces end the release before the function returns, so the GIL is held again when the
    // array handles t and item are destroyed. No Python API may be called inside this block.
    nb::gil_scoped_release release;
    c = qe::Collection::make(std::move(ticks), std::move(cols), is_dict, i, tr);
  }
  return {c};
}

// Renders observations in order, with ticks as ISO instants when the collection has a time
// reference and as plain integers otherwise. For a lazy series toString passes the materialized
// collection, so the limit shortens the text but not the computation.
std::string series_text(const qe::Collection& c, std::size_t limit) {
  std::string out = "[";
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (i) out += ", ";
    std::string tick = std::to_string(c.ticks()[i]);
    if (c.trs()) tick = qe::iso_instant(c.trs()->instant_ns(c.ticks()[i]));
    out += "(" + tick + ", " + c.value_at(i).to_string() + ")";
    // Checked after an observation has been appended, so the text can exceed the limit by part of
    // that observation, and at least one is shown even with a limit of 0.
    if (out.size() > limit) return out + ", ...]";
  }
  return out + "]";
}

// A host transform: `fn(series, start, end, inclusive)` returns a BoundSeries.
class PyTransform final : public qe::UnaryTransform {
 public:
  // Takes a strong reference, so the callable lives as long as any series that uses this step. The
  // increment needs the GIL, which the "transform" binding holds when it creates the object.
  explicit PyTransform(nb::handle fn) : fn_(fn.ptr()) { Py_INCREF(fn_); }
  // The engine can drop the last owner on a thread that does not hold the GIL, where a direct
  // Py_DECREF would not be allowed. The reference is therefore given up through release_ref.
  ~PyTransform() override { quilta::bind::engine::release_ref(fn_); }
  // Borrowed pointer for the garbage-collector walk; the count is not raised.
  PyObject* fn() const { return fn_; }
  // Called by the engine when a series is evaluated, possibly far from the Python call that
  // started it. The input is wrapped as a lazy series, so the callable itself decides which part
  // of it to materialize.
  qe::CollectionPtr evaluate(const qe::TimeSeriesPtr& input, std::int64_t s, std::int64_t e, bool incl) const override {
    // Works whether or not the thread already holds the GIL. It is declared before r so that r,
    // destroyed first, drops its reference while the GIL is still held.
    nb::gil_scoped_acquire gil;
    nb::object r = nb::handle(fn_)(EngineTimeSeries{input}, s, e, incl);
    BoundSeries* b = nullptr;
    // b points into the Python object r and is usable only while r lives. Returning b->c copies
    // the shared pointer before r is destroyed, so the collection outlasts its wrapper.
    if (!nb::try_cast<BoundSeries*>(r, b) || !b)
      throw qe::TypeError("evaluate: a transform must return a bounded series, got " +
                          nb::cast<std::string>(nb::repr(nb::handle(Py_TYPE(r.ptr())))));
    return b->c;
  }

 private:
  // Owned reference held as a raw pointer, because the destructor of nb::object would decrement it
  // directly and so require the GIL.
  PyObject* fn_;
};

// Used both when keys are stored and when they are looked up, so a Python key goes through the
// same conversion on both sides and can be matched.
qe::Value key_value(nb::handle k) { return to_value(k); }

// ------------------------------------------------------------ garbage-collector slots
// Engine objects are shared between wrappers; a wrapper reports a Python reference only when
// the engine object holding it is reached through this wrapper alone (its shared count is 1),
// so every reference is reported at most once and never while another holder keeps it.

void lazy_series_objects(const qe::TimeSeriesPtr& ts, std::vector<PyObject*>& out) {
  const qe::TimeSeries* t = ts.get();
  // A loop rather than recursion keeps the stack flat for long chains of transforms. The depth cap
  // bounds the work; references beyond it go unreported, which may delay collection of a cycle but
  // does not make the collector free something still in use.
  for (int depth = 0; t && depth < 10000; ++depth) {
    // The step is bound by reference on purpose: a copy of the shared pointer would raise the
    // count to 2 and the test for a single owner would fail.
    if (const auto& step = t->transform_step(); step && step.use_count() == 1)
      if (auto* py = dynamic_cast<const PyTransform*>(step.get())) out.push_back(py->fn());
    if (const auto& src = t->source(); src && src.use_count() == 1) quilta::bind::engine::exclusive_host_objects(*src, out);
    const auto& parent = t->parent();
    // A parent with another holder ends the walk, because everything behind it can also be reached
    // through that holder. For a chain a <- b <- c where Python still holds b, the walk from c
    // reports c's own step and stops.
    if (!parent || parent.use_count() != 1) break;
    t = parent.get();
  }
}

// Shared frame of the tp_traverse functions whose references sit inside engine objects. The
// collect callback only lists borrowed pointers; visit_cached takes them together with the
// collector's visitor.
template <typename T, typename Collect>
int traverse_with(PyObject* self, visitproc visit, void* arg, Collect collect) {
  // Instances of heap types own a reference to their type, and the collector has to be told about
  // it.
  Py_VISIT(Py_TYPE(self));
  // The collector can run between allocation and the end of __init__. Until then the C++ object is
  // not constructed, and reading its shared pointers would be undefined behaviour.
  if (!nb::inst_ready(self)) return 0;
  T* w = nb::inst_ptr<T>(self);
  return quilta::bind::engine::visit_cached(self, visit, arg, [&](std::vector<PyObject*>& out) { collect(*w, out); });
}

qe::CollectionPtr empty_collection() { return qe::collection_of({}, {}, std::nullopt); }

int bound_traverse(PyObject* self, visitproc visit, void* arg) {
  return traverse_with<BoundSeries>(self, visit, arg, [](const BoundSeries& b, std::vector<PyObject*>& out) {
    if (b.c && b.c.use_count() == 1) quilta::bind::engine::exclusive_host_objects(*b.c, out);
  });
}
// Installs an empty collection and not a null pointer, because methods such as size dereference c
// without a check and may still be called while a cycle is being torn down.
int bound_clear(PyObject* self) {
  nb::inst_ptr<BoundSeries>(self)->c = empty_collection();  // later calls see an empty series
  return 0;
}
// nanobind passes these slots to the Python type; supplying tp_traverse makes instances take part
// in cycle collection. The zero entry ends the table.
PyType_Slot bound_slots[] = {{Py_tp_traverse, (void*)bound_traverse}, {Py_tp_clear, (void*)bound_clear}, {0, nullptr}};

int lazy_traverse(PyObject* self, visitproc visit, void* arg) {
  // Both levels must be unshared: the wrapper's series is tested here and each parent inside
  // lazy_series_objects.
  return traverse_with<EngineTimeSeries>(self, visit, arg, [](const EngineTimeSeries& t, std::vector<PyObject*>& out) {
    if (t.ts && t.ts.use_count() == 1) lazy_series_objects(t.ts, out);
  });
}
int lazy_clear(PyObject* self) {
  // The replacement is a valid series over an empty collection, so materialize and toString keep
  // working after the clear.
  nb::inst_ptr<EngineTimeSeries>(self)->ts = qe::TimeSeries::from_observations(empty_collection(), false, std::nullopt);
  return 0;
}
PyType_Slot lazy_slots[] = {{Py_tp_traverse, (void*)lazy_traverse}, {Py_tp_clear, (void*)lazy_clear}, {0, nullptr}};

int observation_traverse(PyObject* self, visitproc visit, void* arg) {
  return traverse_with<EngineObservation>(self, visit, arg, [](const EngineObservation& o, std::vector<PyObject*>& out) {
    // The value is stored in the wrapper itself, so there is no shared count to test at this
    // level.
    quilta::bind::engine::exclusive_value_objects(o.value, out);
  });
}
int observation_clear(PyObject* self) {
  nb::inst_ptr<EngineObservation>(self)->value = qe::Value();
  return 0;
}
PyType_Slot observation_slots[] = {{Py_tp_traverse, (void*)observation_traverse},
                                   {Py_tp_clear, (void*)observation_clear},
                                   {0, nullptr}};

int bound_multi_traverse(PyObject* self, visitproc visit, void* arg) {
  return traverse_with<EngineBoundMulti>(self, visit, arg, [](const EngineBoundMulti& b, std::vector<PyObject*>& out) {
    // Ownership is checked twice, first for the whole keyed store and then for each entry. If
    // Python still holds a series obtained from get or items, that entry has a count of at least 2
    // and is skipped, while the others are still reported.
    if (!b.m || b.m.use_count() != 1) return;
    for (const auto& [key, c] : b.m->store().entries())
      if (c && c.use_count() == 1) quilta::bind::engine::exclusive_host_objects(*c, out);
  });
}
int bound_multi_clear(PyObject* self) {
  nb::inst_ptr<EngineBoundMulti>(self)->m = std::make_shared<const qe::BoundMultiTimeSeries>(qe::KeyedStore<qe::CollectionPtr>{});
  return 0;
}
PyType_Slot bound_multi_slots[] = {{Py_tp_traverse, (void*)bound_multi_traverse},
                                   {Py_tp_clear, (void*)bound_multi_clear},
                                   {0, nullptr}};

int multi_traverse(PyObject* self, visitproc visit, void* arg) {
  return traverse_with<EngineMulti>(self, visit, arg, [](const EngineMulti& b, std::vector<PyObject*>& out) {
    if (!b.m || b.m.use_count() != 1) return;
    // Same two-level test as for the bounded form, but each entry is a lazy chain. A series kept
    // in a Python variable after being put into the store is shared and therefore skipped.
    for (const auto& [key, ts] : b.m->store().entries())
      if (ts && ts.use_count() == 1) lazy_series_objects(ts, out);
  });
}
int multi_clear(PyObject* self) {
  nb::inst_ptr<EngineMulti>(self)->m = std::make_shared<const qe::MultiTimeSeries>(qe::KeyedStore<qe::TimeSeriesPtr>{});
  return 0;
}
PyType_Slot multi_slots[] = {{Py_tp_traverse, (void*)multi_traverse}, {Py_tp_clear, (void*)multi_clear}, {0, nullptr}};

int pair_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  // A pair owns its two Python objects directly, so they are visited straight away with no
  // ownership test.
  Pair* p = nb::inst_ptr<Pair>(self);
  Py_VISIT(p->first.ptr());
  Py_VISIT(p->second.ptr());
  return 0;
}
int pair_clear(PyObject* self) {
  Pair* p = nb::inst_ptr<Pair>(self);
  // Assigning None drops the old reference and still leaves a valid object, so getLeft and
  // getRight never return a null handle.
  p->first = nb::none();
  p->second = nb::none();
  return 0;
}
PyType_Slot pair_slots[] = {{Py_tp_traverse, (void*)pair_traverse}, {Py_tp_clear, (void*)pair_clear}, {0, nullptr}};

}  // namespace

void init_engine_series(nb::module_& m) {
  // Translates engine exceptions into Python ones. An exception that matches no catch leaves this
  // function again and goes on to nanobind's other translators, which is how std::out_of_range
  // becomes IndexError and std::invalid_argument becomes ValueError.
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const qe::KeyError& e) {
      PyErr_SetString(PyExc_KeyError, e.what());
    } catch (const qe::TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const std::overflow_error& e) {
      // Overrides nanobind's default, which would raise OverflowError for std::overflow_error;
      // Python callers have to catch ValueError.
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  quilta::bind::engine::install_gc_callback(m);
  m.def("_drain_releases", &drain_releases, "Drop Python references released by other threads.");
  m.def("_pending_releases", &quilta::bind::engine::pending_releases,
        "Number of Python references waiting to be dropped under the GIL.");
  m.def(
      "_release_on_thread",
      [](nb::handle ticks, nb::handle values) {
        // Diagnostics: a collection over the given arrays whose last reference is dropped by
        // a thread that is not a Python thread.
        nb::list cols;
        cols.append(nb::make_tuple(nb::none(), values));
        BoundSeries b = make_collection(ticks, cols, false, nb::none(), nb::none());
        // Moving b.c into the closure leaves this thread without a reference, so the reset in the
        // worker really drops the last one. The closure is mutable because reset modifies its
        // captured pointer.
        std::thread worker([c = std::move(b.c)]() mutable { c.reset(); });
        // Joining with the GIL held could deadlock if the worker had to wait for it while dropping
        // the collection.
        nb::gil_scoped_release release;
        worker.join();
      },
      "ticks"_a, "values"_a);

  // ------------------------------------------------------------ time reference
  nb::class_<Duration>(m, "Duration")
      .def("toMillis", [](const Duration& d) { return d.ns / 1'000'000; })
      .def("toNanos", [](const Duration& d) { return d.ns; });
  nb::class_<Formatter>(m, "DateTimeFormatter")
      .def_static("ofPattern",
                  [](const std::string& p) {
                    (void)qe::format_instant(0, p);  // validates the pattern
                    return Formatter{p};
                  })
      .def("format", [](const Formatter& f, const Instant& i) { return qe::format_instant(i.ns, f.pattern); });
  nb::class_<Instant>(m, "Instant")
      .def("format", [](const Instant& i, const Formatter& f) { return qe::format_instant(i.ns, f.pattern); })
      .def_prop_ro("epoch_ns", [](const Instant& i) { return i.ns; })
      .def("toString", [](const Instant& i) { return qe::iso_instant(i.ns); });
  // Pickling stores (granularity_ns, start_ns) in the order the constructor takes them.
  // __setstate__ uses placement new because the object it receives has been allocated but not yet
  // constructed.
  nb::class_<qe::TRS>(m, "TRS")
      .def(nb::init<std::int64_t, std::int64_t>(), "granularity_ns"_a, "start_ns"_a)
      .def("getGranularity", [](const qe::TRS& t) { return Duration{t.granularity_ns()}; })
      .def("getStartTime", [](const qe::TRS& t) { return Instant{t.start_ns()}; })
      .def_prop_ro("granularity_ns", &qe::TRS::granularity_ns)
      .def_prop_ro("start_ns", &qe::TRS::start_ns)
      .def("instant_ns", &qe::TRS::instant_ns, "tick"_a)
      .def("toString", &qe::TRS::to_string)
      .def("__repr__", &qe::TRS::to_string)
      .def("__eq__", [](const qe::TRS& a, const qe::TRS& b) { return a == b; })
      .def("__hash__", [](const qe::TRS& a) { return std::hash<std::int64_t>()(a.granularity_ns() ^ (a.start_ns() * 31)); })
      .def("__getstate__", [](const qe::TRS& t) { return std::make_pair(t.granularity_ns(), t.start_ns()); })
      .def("__setstate__", [](qe::TRS& t, std::pair<std::int64_t, std::int64_t> s) { new (&t) qe::TRS(s.first, s.second); });

  // ------------------------------------------------------------ lists and pairs
  nb::class_<EngineList>(m, "EngineList")
      .def("size", &EngineList::size)
      .def("__len__", &EngineList::size)
      .def("get", &EngineList::get, "index"_a)
      .def("__getitem__", &EngineList::get)
      .def("__repr__", [](const EngineList& l) {
        std::string out = "[";
        // The length is tested before each element, so output stops soon after 2000 characters.
        // The closing bracket is added either way, and a shortened text carries no ellipsis.
        for (std::size_t i = 0; i < l.size() && out.size() < 2000; ++i) {
          if (i) out += ", ";
          out += l.is_doubles ? qe::format_double(l.doubles[i]) : l.data[i].to_string();
        }
        return out + "]";
      });
  nb::class_<Pair>(m, "Pair", nb::type_slots(pair_slots))
      .def(nb::init<nb::object, nb::object>(), "first"_a.none(), "second"_a.none())
      .def("getLeft", [](const Pair& p) { return p.first; })
      .def("getRight", [](const Pair& p) { return p.second; })
      .def("_engine_value", [](const Pair& p) { return nb::make_tuple(p.first, p.second); })
      .def("toString", [](const Pair& p) {
        return "(" + nb::cast<std::string>(nb::repr(p.first)) + ", " + nb::cast<std::string>(nb::repr(p.second)) + ")";
      });

  // ------------------------------------------------------------ observations
  nb::class_<EngineObservation>(m, "Observation", nb::type_slots(observation_slots))
      .def("__init__",
           [](EngineObservation* self, std::int64_t tick, nb::handle value) {
             // self is raw storage, hence placement new. If to_value throws, the object stays
             // unconstructed, which is the state traverse_with detects through inst_ready.
             new (self) EngineObservation{tick, to_value(value)};
           },
           "time_tick"_a, "value"_a.none())
      .def("getTimeTick", [](const EngineObservation& o) { return o.tick; })
      .def("getValue", [](const EngineObservation& o) { return from_value(o.value); })
      .def("toString",
           [](const EngineObservation& o, nb::handle trs) {
             std::string tick = std::to_string(o.tick);
             if (auto t = trs_of(trs)) tick = qe::iso_instant(t->instant_ns(o.tick));
             return "TimeStamp: " + tick + "     Value: " + o.value.to_string();
           },
           "trs"_a.none() = nb::none());

  // ------------------------------------------------------------ bounded series
  nb::class_<PairIterator>(m, "PairIterator")
      .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
      .def("__next__", [](PairIterator& it) {
        // The iterator is its own __iter__, so it can be consumed once: a second loop over the
        // same object finds it exhausted and yields nothing.
        if (it.i >= it.c->size()) throw nb::stop_iteration();
        // The position advances before the value is converted, so if from_value throws, the
        // following call goes on with the next observation and does not repeat the failing one.
        std::size_t i = it.i++;
        return nb::make_tuple(it.c->ticks()[i], from_value(it.c->value_at(i)));
      });

  nb::class_<BoundSeries>(m, "BoundTimeSeries", nb::type_slots(bound_slots))
      .def_static("from_host", &make_collection, "ticks"_a, "columns"_a, "is_dict"_a, "iat"_a.none(),
                  "trs"_a.none(),
                  "Collection over host arrays: ticks (int64, 1-D, contiguous) and [(key, values)] columns.")
      .def_static("empty", []() { return BoundSeries{qe::Collection::empty()}; })
      .def("size", [](const BoundSeries& b) { return b.c->size(); })
      .def("__len__", [](const BoundSeries& b) { return b.c->size(); })
      .def("isEmpty", [](const BoundSeries& b) { return b.c->size() == 0; })
      // Every collection exports its buffers as read-only views.
      .def("isHostBacked", [](const BoundSeries&) { return true; })
      .def("isPythonBacked", [](const BoundSeries&) { return true; })
      .def("isZeroCopy", [](const BoundSeries& b) { return b.c->host_backed(); },
           "True when every buffer is the caller's own array (nothing was copied).")
      .def("getTimeTickBuffer",
           [](const BoundSeries& b) {
             // Passing b.c as owner keeps the ticks alive for as long as the array exists,
             // independently of the series wrapper.
             return view<std::int64_t>(b.c->ticks().data(), {b.c->size()}, b.c);
           })
      .def("bufferIsDict", [](const BoundSeries& b) { return b.c->is_dict(); })
      .def("getKeys",
           [](const BoundSeries& b) {
             nb::list keys;
             // An unkeyed collection returns an empty list, as a keyed one without columns would;
             // bufferIsDict tells the two apart.
             if (b.c->is_dict())
               for (const auto& [k, col] : b.c->columns()) keys.append(from_value(k));
             return keys;
           })
      .def("isDirectBuffer",
           [](const BoundSeries& b, nb::handle k) { return column_of(*b.c, k).kind() != qe::ColumnKind::Generic; },
           "key"_a.none() = nb::none())
      .def("getValueBuffer", [](const BoundSeries& b, nb::handle k) { return value_buffer(b.c, column_of(*b.c, k)); },
           "key"_a.none() = nb::none())
      .def("getVectorLength", [](const BoundSeries& b, nb::handle k) { return column_of(*b.c, k).width(); },
           "key"_a.none() = nb::none())
      .def("getColumnKind",
           [](const BoundSeries& b, nb::handle k) { return qe::column_kind_name(column_of(*b.c, k).kind()); },
           "key"_a.none() = nb::none())
      .def("getValueList",
           [](const BoundSeries& b, nb::handle k) {
             const qe::Column& col = column_of(*b.c, k);
             // A generic column already stores engine values, so the list points straight into it
             // and the collection serves as keeper. Nothing is copied.
             if (col.kind() == qe::ColumnKind::Generic) return EngineList{b.c, col.values(), col.size(), {}, false};
             // Typed columns as a list of engine values.
             auto vals = std::make_shared<std::vector<qe::Value>>();
             // Reserving up front avoids regrowth while the values are boxed. The vector is shared
             // so that the list can own it as keeper while data points at its elements; it is not
             // changed after that.
             vals->reserve(col.size());
             for (std::size_t i = 0; i < col.size(); ++i) vals->push_back(col.at(i));
             return EngineList{vals, vals->data(), vals->size(), {}, false};
           },
           "key"_a.none() = nb::none())
      .def("getTimeTick", [](const BoundSeries& b, std::size_t i) {
        // The index is unsigned, so negative positions do not count from the end here as they do
        // in EngineList.get. The check comes first because the tick array is then indexed
        // directly.
        if (i >= b.c->size()) throw std::out_of_range("getTimeTick: index out of range");
        return b.c->ticks()[i];
      })
      .def("getValue", [](const BoundSeries& b, std::size_t i) {
        if (i >= b.c->size()) throw std::out_of_range("getValue: index out of range");
        return from_value(b.c->value_at(i));
      })
      .def("iter_pairs", [](const BoundSeries& b) { return PairIterator{b.c, 0}; })
      .def("getTRS", [](const BoundSeries& b) { return b.c->trs(); })
      .def("getIat",
           [](const BoundSeries& b) -> nb::object {
             // None means that no inter-arrival bounds were given, which differs from bounds of
             // (0, 0).
             if (!b.c->iat()) return nb::none();
             return nb::make_tuple(b.c->iat()->min, b.c->iat()->max);
           })
      .def("range",
           [](const BoundSeries& b, std::int64_t s, std::int64_t e, bool incl) {
             return BoundSeries{b.c->range(s, e, incl)};
           },
           "start"_a, "end"_a, "inclusive"_a = true)
      .def("slice", [](const BoundSeries& b, std::size_t s, std::size_t e) { return BoundSeries{b.c->slice(s, e)}; })
      .def("withTRS", [](const BoundSeries& b, nb::handle trs) { return BoundSeries{b.c->with_trs(trs_of(trs))}; })
      .def("copy",
           [](const BoundSeries& b) {
             qe::CollectionPtr c;
             {
               // Copying a large collection can take long, so other Python threads may run
               // meanwhile. The wrapper for the result is built after the GIL is held again.
               nb::gil_scoped_release release;
               c = b.c->deep_copy();
             }
             return BoundSeries{c};
           })
      .def("toString", [](const BoundSeries& b, std::size_t limit) { return series_text(*b.c, limit); },
           "limit"_a = 2000)
      .def("writeState",
           [](const BoundSeries& b) {
             std::string s;
             {
               // The text is produced in a C++ string without the GIL and becomes a Python str
               // only on return.
               nb::gil_scoped_release release;
               s = qe::state::write_collection(*b.c);
             }
             return s;
           })
      .def_static("readState", [](const std::string& text) {
        qe::CollectionPtr c;
        {
          // Parsing works on the C++ string argument and not on Python memory, which is what
          // allows the GIL to be released here.
          nb::gil_scoped_release release;
          c = qe::state::read_collection(text);
        }
        return BoundSeries{c};
      });

  // ------------------------------------------------------------ builder
  nb::class_<qe::ObservationBuilder>(m, "ObservationsBuilder")
      .def(nb::init<>())
      .def("add",
           [](qe::ObservationBuilder& b, std::int64_t tick, nb::handle value) -> qe::ObservationBuilder& {
             // The conversion runs before the builder is touched, so a value that cannot be
             // converted adds no observation. Returning the builder by reference gives Python the
             // same object back, so calls can be chained: b.add(1, 2.0).add(2, 3.0).
             b.add(tick, to_value(value));
             return b;
           },
           "time_tick"_a, "value"_a.none(), nb::rv_policy::reference)
      .def("add",
           [](qe::ObservationBuilder& b, const EngineObservation& o) -> qe::ObservationBuilder& {
             // The observation already holds an engine value, so no conversion from Python is
             // needed.
             b.add(o.tick, o.value);
             return b;
           },
           "observation"_a, nb::rv_policy::reference)
      .def("size", &qe::ObservationBuilder::size)
      .def("isEmpty", &qe::ObservationBuilder::empty)
      .def("clear", [](qe::ObservationBuilder& b) -> qe::ObservationBuilder& {
        b.clear();
        return b;
      }, nb::rv_policy::reference)
      .def("result",
           [](qe::ObservationBuilder& b, nb::handle trs) {
             // Resolved before the GIL is released, since the cast reads a Python object.
             auto t = trs_of(trs);
             qe::CollectionPtr c;
             {
               nb::gil_scoped_release release;
               c = b.result(t);
             }
             return BoundSeries{c};
           },
           "trs"_a.none() = nb::none());

  // ------------------------------------------------------------ lazy series
  nb::class_<EngineTimeSeries>(m, "TimeSeries", nb::type_slots(lazy_slots))
      .def_static("fromObservations",
                  [](const BoundSeries& obs, bool copy, nb::handle trs) {
                    auto t = trs_of(trs);
                    qe::TimeSeriesPtr ts;
                    {
                      nb::gil_scoped_release release;
                      ts = qe::TimeSeries::from_observations(obs.c, copy, t);
                    }
                    return EngineTimeSeries{ts};
                  },
                  "observations"_a, "copy"_a = false, "trs"_a.none() = nb::none())
      .def("materialize", [](const EngineTimeSeries& t) { return BoundSeries{t.ts->materialize()}; })
      .def("materialize",
           [](const EngineTimeSeries& t, std::int64_t s, std::int64_t e, bool incl) {
             return BoundSeries{t.ts->materialize(s, e, incl)};
           },
           "start"_a, "end"_a, "inclusive"_a = true)
      .def("transform",
           [](const EngineTimeSeries& t, nb::handle fn) {
             // Checked here so that a wrong argument fails at the transform call and not later,
             // when the lazy series is first materialized.
             if (!PyCallable_Check(fn.ptr())) throw qe::TypeError("transform: the transform must be callable");
             // Only records the step; the callable runs when the engine evaluates the series. The
             // new series is a separate wrapper, and t keeps its own.
             return EngineTimeSeries{t.ts->transform(std::make_shared<PyTransform>(fn))};
           },
           "evaluate"_a)
      .def("getTRS", [](const EngineTimeSeries& t) { return t.ts->trs(); })
      .def("withTRS", [](const EngineTimeSeries& t, nb::handle trs) { return EngineTimeSeries{t.ts->with_trs(trs_of(trs))}; })
      .def("isLazy", [](const EngineTimeSeries& t) { return t.ts->is_lazy(); })
      .def("toString", [](const EngineTimeSeries& t) { return series_text(*t.ts->materialize(), 2000); });

  // ------------------------------------------------------------ keyed series
  nb::class_<EngineBoundMulti>(m, "BoundMultiTimeSeries", nb::type_slots(bound_multi_slots))
      .def("size", [](const EngineBoundMulti& b) { return b.m->size(); })
      .def("__len__", [](const EngineBoundMulti& b) { return b.m->size(); })
      .def("keys",
           [](const EngineBoundMulti& b) {
             nb::list l;
             for (const auto& [k, c] : b.m->store().entries()) l.append(from_value(k));
             return l;
           })
      .def("items",
           [](const EngineBoundMulti& b) {
             nb::list l;
             // Each BoundSeries shares the stored collection and copies no data. While such a
             // wrapper lives, the garbage-collector walk treats the entry as shared.
             for (const auto& [k, c] : b.m->store().entries()) l.append(nb::make_tuple(from_value(k), BoundSeries{c}));
             return l;
           })
      .def("containsKey", [](const EngineBoundMulti& b, nb::handle k) { return b.m->store().find(key_value(k)) != nullptr; })
      .def("get", [](const EngineBoundMulti& b, nb::handle k) { return BoundSeries{b.m->store().get(key_value(k))}; });

  nb::class_<EngineMulti>(m, "MultiTimeSeries", nb::type_slots(multi_slots))
      .def("__init__",
           [](EngineMulti* self, nb::dict series) {
             qe::KeyedStore<qe::TimeSeriesPtr> s;
             // Stores the lazy series behind each wrapper, not the wrapper itself, and evaluates
             // nothing. A dict value that is not a TimeSeries makes the cast throw before self is
             // constructed.
             for (auto [k, v] : series) s.put(key_value(k), nb::cast<const EngineTimeSeries&>(v).ts);
             new (self) EngineMulti{std::make_shared<qe::MultiTimeSeries>(std::move(s))};
           },
           "series"_a)
      .def_static("fromObservations",
                  [](nb::handle pairs) {
                    std::vector<std::pair<qe::Value, std::pair<std::int64_t, qe::Value>>> obs;
                    // Accepts any iterable of Pair objects whose left item is the key and whose
                    // right item is an Observation; another type makes the cast throw. Ticks and
                    // values are copied into obs, so the Python pairs are not needed afterwards.
                    for (nb::handle p : pairs) {
                      const Pair& pr = nb::cast<const Pair&>(p);
                      const auto& o = nb::cast<const EngineObservation&>(pr.second);
                      obs.emplace_back(key_value(pr.first), std::make_pair(o.tick, o.value));
                    }
                    return EngineMulti{qe::MultiTimeSeries::from_observations(obs)};
                  },
                  "pairs"_a)
      .def("size", [](const EngineMulti& b) { return b.m->size(); })
      .def("__len__", [](const EngineMulti& b) { return b.m->size(); })
      .def("keys",
           [](const EngineMulti& b) {
             nb::list l;
             for (const auto& [k, c] : b.m->store().entries()) l.append(from_value(k));
             return l;
           })
      .def("get", [](const EngineMulti& b, nb::handle k) { return EngineTimeSeries{b.m->store().get(key_value(k))}; })
      .def("containsKey", [](const EngineMulti& b, nb::handle k) { return b.m->store().find(key_value(k)) != nullptr; })
      .def("materialize", [](const EngineMulti& b) { return EngineBoundMulti{b.m->materialize()}; })
      .def("materialize",
           [](const EngineMulti& b, std::int64_t s, std::int64_t e, bool incl) {
             return EngineBoundMulti{b.m->materialize(s, e, incl)};
           },
           "start"_a, "end"_a, "inclusive"_a = true);

  // ------------------------------------------------------------ statistics and forecasts
  nb::class_<qe::NumStats>(m, "NumStats")
      .def("__init__",
           [](qe::NumStats* self, const quilta::bind::Vec& x) {
             // A view of the caller's array without a copy. The argument x holds the array for the
             // whole call, so the span stays valid while the GIL is released.
             std::span<const double> s(x.data(), x.shape(0));
             qe::NumStats r;
             {
               nb::gil_scoped_release release;
               r = qe::NumStats::of(s);
             }
             // The statistics are computed into a local first and self is constructed last, so an
             // exception in between leaves no half-built object.
             new (self) qe::NumStats(r);
           },
           "values"_a.noconvert())
      .def("mean", [](const qe::NumStats& s) { return s.mean; })
      .def("std", [](const qe::NumStats& s) { return s.std; })
      .def("min", [](const qe::NumStats& s) { return s.min; })
      .def("max", [](const qe::NumStats& s) { return s.max; })
      .def("_25", [](const qe::NumStats& s) { return s.q25; })
      .def("_50", [](const qe::NumStats& s) { return s.q50; })
      .def("_75", [](const qe::NumStats& s) { return s.q75; })
      .def("toString", &qe::NumStats::to_string);

  nb::class_<qe::Prediction>(m, "Prediction")
      .def("__init__",
           [](qe::Prediction* self, nb::handle value, double lower, double upper, double error) {
             qe::Prediction p;
             p.lower = lower;
             p.upper = upper;
             p.error = error;
             // Distinguishes a single forecast from a list of them: 3 is stored as {3.0} with
             // is_list false. Anything else is iterated, so [3] is stored as the same {3.0} but
             // with is_list true, and getValue then returns a list.
             if (nb::isinstance<nb::float_>(value) || nb::isinstance<nb::int_>(value)) {
               p.value = {nb::cast<double>(value)};
             } else {
               p.is_list = true;
               for (nb::handle h : value) p.value.push_back(nb::cast<double>(h));
             }
             new (self) qe::Prediction(std::move(p));
           },
           "value"_a, "lower_bound"_a, "upper_bound"_a, "error"_a)
      .def("getValue",
           [](const qe::Prediction& p) -> nb::object {
             // A single prediction without a stored number reads as NaN instead of indexing an
             // empty vector. An empty list does not get here, because is_list is true for it, and
             // it comes back as an empty EngineList.
             if (!p.is_list) return nb::float_(p.value.empty() ? std::numeric_limits<double>::quiet_NaN() : p.value[0]);
             EngineList l;
             // The numbers are copied, so the list stays valid without the prediction and needs no
             // keeper.
             l.doubles = p.value;
             l.is_doubles = true;
             return nb::cast(std::move(l));
           })
      .def("getLowerBound", [](const qe::Prediction& p) { return p.lower; })
      .def("getUpperBound", [](const qe::Prediction& p) { return p.upper; })
      .def("getError", [](const qe::Prediction& p) { return p.error; })
      .def("toString", &qe::Prediction::to_string);
}
