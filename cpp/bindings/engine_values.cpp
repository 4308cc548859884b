// Python <-> engine value conversion and deferred reference release.
#include "engine_values.hpp"
#include "engine_types.hpp"

#include <mutex>
#include <unordered_map>
#include <string>
#include <vector>

namespace quilta::bind::engine {

using namespace nb::literals;

namespace {
// Guards g_pending and nothing else. No Py_DECREF may run while it is held: a finaliser can drop
// further references and come back through release_ref, which would lock this non-recursive mutex
// a second time on the same thread.
std::mutex g_release_mutex;
// Each entry owes exactly one Py_DECREF, so an object released twice without the GIL stands here
// twice.
std::vector<PyObject*> g_pending;

// A Python object held as an engine value.
class PyHost final : public qe::HostObject {
 public:
  // Takes a reference of its own, so the caller must hold the GIL and pass a non-null handle.
  explicit PyHost(nb::handle h) : obj_(h.ptr()) { Py_INCREF(obj_); }
  // Engine values can die on a thread without the GIL, hence release_ref and not a plain
  // Py_DECREF.
  ~PyHost() override { release_ref(obj_); }
  // A copy would share the pointer without a count of its own and release it twice.
  PyHost(const PyHost&) = delete;
  PyHost& operator=(const PyHost&) = delete;
  std::size_t hash() const override {
    nb::gil_scoped_acquire gil;
    return static_cast<std::size_t>(nb::hash(nb::handle(obj_)));
  }
  bool equals(const qe::HostObject& other) const override {
    // A host object of another class is unequal, which is settled before the GIL is needed.
    auto* o = dynamic_cast<const PyHost*>(&other);
    if (!o) return false;
    nb::gil_scoped_acquire gil;
    // Python's == decides, not identity: two separate int objects of 2**70 are equal values.
    return nb::handle(obj_).equal(nb::handle(o->obj_));
  }
  std::string repr() const override {
    nb::gil_scoped_acquire gil;
    return nb::cast<std::string>(nb::repr(nb::handle(obj_)));
  }
  PyObject* get() const { return obj_; }

 private:
  PyObject* obj_;
};
}  // namespace

// With the GIL held the reference goes at once, and the backlog left by other threads goes with
// it. Without the GIL only the queue is touched, because changing a reference count there would
// race with the interpreter.
void release_ref(PyObject* o) noexcept {
  if (!o) return;
  // Not Py_IsInitialized(): it turns false as soon as finalisation starts, while the
  // streams and readers held by module globals are released later in it.
  if (PyGILState_Check()) {
    Py_DECREF(o);
    drain_releases();
    return;
  }
  std::lock_guard<std::mutex> lock(g_release_mutex);
  g_pending.push_back(o);
}

// The caller must hold the GIL, which is not checked here.
void drain_releases() noexcept {
  std::vector<PyObject*> todo;
  {
    std::lock_guard<std::mutex> lock(g_release_mutex);
    // Swapping empties the queue under the lock and leaves the decrements for after it. References
    // queued while they run wait for the next drain.
    todo.swap(g_pending);
  }
  for (PyObject* o : todo) Py_DECREF(o);
}

std::size_t pending_releases() noexcept {
  std::lock_guard<std::mutex> lock(g_release_mutex);
  return g_pending.size();
}

// The owner points at the Python object itself and its deleter gives the reference back, so one
// count covers all copies of the owner and the last copy may go on any thread.
qe::Owner keep_alive(nb::handle h) {
  PyObject* o = h.ptr();
  Py_INCREF(o);
  return qe::Owner(static_cast<const void*>(o), [](const void* p) { release_ref(const_cast<PyObject*>(static_cast<const PyObject*>(p))); });
}

nb::handle HostRef::get() const {
  if (cleared_) throw std::runtime_error("the stream holding this callback was collected");
  return nb::handle(o_);
}

// The pointer is borrowed from the value and no count is added. Null means either another kind of
// value or a host object that is not a PyHost.
PyObject* host_object(const qe::Value& v) {
  if (v.kind() != qe::Kind::Host) return nullptr;
  auto* h = dynamic_cast<const PyHost*>(v.as_host().get());
  return h ? h->get() : nullptr;
}

namespace {

// Bounds the recursion on nested values. What lies deeper goes unreported, which only makes the
// collector see an outside reference and keep the object.
constexpr int kMaxVisitDepth = 32;

void exclusive_in_value(const qe::Value& v, std::vector<PyObject*>& out, int depth);

// Columns of plain numbers hold no Python objects and are skipped. Each step inwards, from
// collection to value and back through segments, adds one to the depth.
void exclusive_in_collection(const qe::Collection& c, std::vector<PyObject*>& out, int depth) {
  if (depth > kMaxVisitDepth) return;
  for (const auto& [name, col] : c.columns()) {
    (void)name;
    if (col.kind() != qe::ColumnKind::Generic || !col.values()) continue;
    // Shared storage (a slice, a derived series) is reached through others too.
    if (col.owner() && col.owner().use_count() != 1) continue;
    const qe::Value* vals = col.values();
    for (std::size_t i = 0; i < col.size(); ++i) exclusive_in_value(vals[i], out, depth + 1);
  }
}

// A payload with a second holder is left out together with all it contains. Reporting it would
// tell the collector that this owner accounts for a reference which something else still needs,
// and a live object could then be cleared.
void exclusive_in_value(const qe::Value& v, std::vector<PyObject*>& out, int depth) {
  if (depth > kMaxVisitDepth || v.payload_holders() != 1) return;
  switch (v.kind()) {
    case qe::Kind::Host:
      if (PyObject* o = host_object(v)) out.push_back(o);
      return;
    case qe::Kind::List:
    case qe::Kind::Tuple:
      for (const qe::Value& e : v.as_list()) exclusive_in_value(e, out, depth + 1);
      return;
    case qe::Kind::Map:
      for (const auto& [k, e] : v.as_map()) exclusive_in_value(k, out, depth + 1), exclusive_in_value(e, out, depth + 1);
      return;
    case qe::Kind::Segment: {
      const auto& sg = v.as_segment();
      // The observations are shared separately from the segment, so they need their own test for a
      // single holder.
      if (sg.observations && sg.observations.use_count() == 1) exclusive_in_collection(*sg.observations, out, depth + 1);
      for (const auto& [k, e] : sg.annotations) exclusive_in_value(k, out, depth + 1), exclusive_in_value(e, out, depth + 1);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void exclusive_host_objects(const qe::Collection& c, std::vector<PyObject*>& out) { exclusive_in_collection(c, out, 0); }
void exclusive_value_objects(const qe::Value& v, std::vector<PyObject*>& out) { exclusive_in_value(v, out, 0); }

namespace {
// Only touched under the GIL.
bool g_collecting = false;
std::unordered_map<PyObject*, std::vector<PyObject*>>* g_visit_cache = nullptr;
}  // namespace

// The collector first subtracts the references visited and later traverses again to find what is
// reachable. A list that changed between those passes would upset its counts, hence one stored
// list per object during a collection. Outside a collection the list is gathered afresh.
int visit_cached(PyObject* self, visitproc visit, void* arg, const std::function<void(std::vector<PyObject*>&)>& collect) {
  std::vector<PyObject*> fresh;
  const std::vector<PyObject*>* list = &fresh;
  if (g_collecting && g_visit_cache) {
    // Only the first traversal in a collection finds no entry and collects. Later ones reuse the
    // list even if the engine's holders have changed since.
    auto [pos, added] = g_visit_cache->try_emplace(self);
    if (added) collect(pos->second);
    list = &pos->second;
  } else {
    collect(fresh);
  }
  // Py_VISIT returns from this function as soon as the visitor gives a non-zero result.
  for (PyObject* o : *list) Py_VISIT(o);
  return 0;
}

void install_gc_callback(nb::module_& m) {
  // Allocated once and kept, so a second call reuses the same cache.
  if (!g_visit_cache) g_visit_cache = new std::unordered_map<PyObject*, std::vector<PyObject*>>();  // lives to exit
  m.def(
      "_gc_phase",
      [](nb::handle phase, nb::handle) {
        // One cache per collection: filled by the first traversal of each object.
        g_visit_cache->clear();
        g_collecting = nb::cast<std::string>(nb::str(phase)) == "start";
      },
      "phase"_a, "info"_a, "Scopes the engine's traversal cache to one garbage collection.");
  // gc calls its callbacks with "start" before and "stop" after a collection. Both clear the
  // cache, and only "start" turns caching on.
  nb::module_::import_("gc").attr("callbacks").attr("append")(m.attr("_gc_phase"));
}

// The order of the tests matters: cheap exact types come first, then numpy scalars and arrays,
// then the engine hooks. What matches nothing is held as a Python object.
qe::Value to_value(nb::handle h) {
  PyObject* o = h.ptr();
  if (o == Py_None) return qe::Value::null();
  // Must precede the integer test, since Python's bool is a subclass of int.
  if (PyBool_Check(o)) return qe::Value::boolean(o == Py_True);
  if (PyLong_CheckExact(o) || PyLong_Check(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // -1 is both a valid result and the error mark, so it counts as a failure only with a Python
    // error set.
    if (!overflow && !(v == -1 && PyErr_Occurred())) return qe::Value::integer(v);
    PyErr_Clear();
    return qe::Value::host(std::make_shared<PyHost>(h));  // beyond int64: kept as the host's int
  }
  if (PyFloat_Check(o)) return qe::Value::real(PyFloat_AS_DOUBLE(o));
  if (PyUnicode_Check(o)) return qe::Value::string(nb::cast<std::string>(h));
  // Exact types only: a named tuple would lose its class as a plain tuple, so it goes on to the
  // later tests.
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
    bool tup = PyTuple_CheckExact(o);
    Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    qe::ValueList l;
    l.reserve(std::size_t(n));
    PyObject** items = PySequence_Fast_ITEMS(o);
    for (Py_ssize_t i = 0; i < n; ++i) l.push_back(to_value(items[i]));
    return tup ? qe::Value::tuple(std::move(l)) : qe::Value::list(std::move(l));
  }
  if (PyDict_CheckExact(o)) {
    qe::ValueMap m;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &k, &v)) m.emplace_back(to_value(k), to_value(v));
    return qe::Value::map(std::move(m));
  }
  // numpy scalars: exact numbers keep their kind.
  nb::handle tp = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(o)));
  std::string mod = nb::hasattr(tp, "__module__") ? nb::cast<std::string>(nb::str(tp.attr("__module__"))) : "";
  if (mod == "numpy") {
    std::string name = nb::cast<std::string>(nb::str(tp.attr("__name__")));
    if (name == "bool" || name == "bool_") return qe::Value::boolean(PyObject_IsTrue(o) == 1);
    if (name == "int8" || name == "int16" || name == "int32" || name == "int64")
      return qe::Value::integer(nb::cast<std::int64_t>(nb::int_(h)));
    if (name == "float16" || name == "float32" || name == "float64") return qe::Value::real(nb::cast<double>(nb::float_(h)));
    if (name == "ndarray") {
      nb::object arr = nb::module_::import_("numpy").attr("asarray")(h);
      std::string kind = nb::cast<std::string>(arr.attr("dtype").attr("kind"));
      // Arrays of other ranks or kinds, such as booleans or a matrix, fall through to the tests
      // below.
      if (nb::cast<int>(arr.attr("ndim")) == 1 && (kind == "f" || kind == "i" || kind == "u")) {
        nb::object f = nb::module_::import_("numpy").attr("ascontiguousarray")(arr, "float64");
        auto nd = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(f);
        // The numbers are copied, so later writes to the numpy array do not reach the value.
        return qe::Value::array(std::vector<double>(nd.data(), nd.data() + nd.shape(0)));
      }
    }
  }
  if (nb::hasattr(h, "_engine_value")) return to_value(h.attr("_engine_value")());
  if (nb::hasattr(h, "_engine_segment")) {
    // (bounded series, start, end[, annotations]) of a host segment.
    nb::tuple t = nb::cast<nb::tuple>(h.attr("_engine_segment")());
    auto seg = std::make_shared<qe::SegmentValue>();
    seg->observations = nb::cast<const BoundSeries&>(t[0]).c;
    seg->start = nb::cast<std::int64_t>(t[1]);
    seg->end = nb::cast<std::int64_t>(t[2]);
    if (t.size() > 3 && !t[3].is_none()) {
      qe::Value notes = to_value(t[3]);
      if (notes.kind() != qe::Kind::Map) throw qe::TypeError("segment annotations must be a mapping");
      seg->annotations = notes.as_map();
    }
    return qe::Value::segment(std::move(seg));
  }
  return qe::Value::host(std::make_shared<PyHost>(h));
}

nb::object from_value(const qe::Value& v) {
  switch (v.kind()) {
    case qe::Kind::Null: return nb::none();
    case qe::Kind::Bool: return nb::bool_(v.as_bool());
    case qe::Kind::Int: return nb::int_(v.as_int());
    case qe::Kind::Double: return nb::float_(v.as_double());
    case qe::Kind::String: return nb::str(v.as_string().data(), v.as_string().size());
    case qe::Kind::List: {
      nb::list l;
      for (const auto& e : v.as_list()) l.append(from_value(e));
      return l;
    }
    case qe::Kind::Tuple: {
      // Lists and tuples share the same storage in the engine, and only the kind tells them apart.
      const auto& src = v.as_list();
      PyObject* t = PyTuple_New(Py_ssize_t(src.size()));
      if (!t) throw nb::python_error();
      nb::object res = nb::steal(t);
      // PyTuple_SET_ITEM steals the reference, hence release(). If a later item throws, `res`
      // frees the partly filled tuple.
      for (std::size_t i = 0; i < src.size(); ++i) PyTuple_SET_ITEM(t, Py_ssize_t(i), from_value(src[i]).release().ptr());
      return res;
    }
    case qe::Kind::Map: {
      nb::dict d;
      for (const auto& [k, e] : v.as_map()) {
        nb::object key = from_value(k);
        // A Python list is unhashable and could not be a dict key.
        if (nb::isinstance<nb::list>(key)) key = nb::tuple(key);  // list keys come back as tuples
        d[key] = from_value(e);
      }
      return d;
    }
    case qe::Kind::DoubleArray: {
      // This shared pointer goes into the view's capsule, so the array stays valid after `v` is
      // gone.
      auto p = v.array_ptr();
      return nb::cast(view<double>(p->data(), {p->size()}, p));
    }
    case qe::Kind::Host: {
      auto* h = dynamic_cast<const PyHost*>(v.as_host().get());
      // A host object that did not come from Python has nothing to hand back, so its text stands
      // in for it.
      if (!h) return nb::str(v.as_host()->repr().c_str());
      return nb::borrow(h->get());
    }
    case qe::Kind::Segment: {
      const auto& sg = v.as_segment();
      return nb::module_::import_("quilta_ts_libs.deps.pavi._engine.keyed")
          .attr("host_segment")(BoundSeries{sg.observations}, sg.start, sg.end, from_value(qe::Value::map(sg.annotations)));
    }
  }
  return nb::none();
}

}  // namespace quilta::bind::engine
