// Conversions between Python objects and engine values, and the safe release of Python
// references held by the engine (only ever under the GIL).
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <functional>
#include <memory>
#include <vector>

#include "quilta/engine/collection.hpp"
#include "quilta/engine/value.hpp"

namespace quilta::bind::engine {

namespace nb = nanobind;
namespace qe = quilta::engine;

// Drops a Python reference: at once when this thread holds the GIL, else queued and dropped
// by the next thread that drains the queue while holding it.
void release_ref(PyObject* o) noexcept;
void drain_releases() noexcept;
std::size_t pending_releases() noexcept;

// Keeps `h` alive for as long as the returned owner lives.
qe::Owner keep_alive(nb::handle h);

// A strong reference to a Python object held by engine code, dropped on any thread (through
// release_ref). Binding types that own engine objects report the references those objects
// hold to the garbage collector; `cleared` marks a reference whose owner the collector
// finalised or cleared, so engine threads that still hold it never call into it.
class HostRef {
 public:
  explicit HostRef(nb::handle h) : o_(h.ptr()) { Py_XINCREF(o_); }
  ~HostRef() { release_ref(o_); }
  HostRef(const HostRef&) = delete;
  HostRef& operator=(const HostRef&) = delete;
  // The object; raises RuntimeError once its owner was collected (call under the GIL).
  nb::handle get() const;
  PyObject* ptr() const { return o_; }
  void mark_cleared() { cleared_ = true; }

 private:
  PyObject* o_;
  bool cleared_ = false;  // read and written under the GIL
};
using HostRefPtr = std::shared_ptr<HostRef>;
inline HostRefPtr host_ref(nb::handle h) { return std::make_shared<HostRef>(h); }

// --- garbage-collector support
// The Python object a host value holds, or null.
PyObject* host_object(const qe::Value& v);
// Collects the Python objects held by host values of `c` that only `c` reaches: a generic
// column whose storage no other collection shares, host values (also inside lists, maps and
// segments) held by no other value. Each appears once per reference the engine holds.
void exclusive_host_objects(const qe::Collection& c, std::vector<PyObject*>& out);
// The same for one value (its host object, or those inside its list, map or segment).
void exclusive_value_objects(const qe::Value& v, std::vector<PyObject*>& out);
// Visits what `collect` gathers for `self`. During a collection the list is computed once
// per object and reused by every traversal of that collection, so the collector sees the
// same references in each of its passes even while other threads copy shared engine
// objects.
int visit_cached(PyObject* self, visitproc visit, void* arg, const std::function<void(std::vector<PyObject*>&)>& collect);
// Installs the collector callback that scopes the cache above to one collection.
void install_gc_callback(nb::module_& m);

qe::Value to_value(nb::handle h);
nb::object from_value(const qe::Value& v);

// Read-only numpy view of engine-owned memory: the capsule keeps `keeper` alive.
template <typename T>
nb::ndarray<nb::numpy, const T> view(const T* data, std::initializer_list<std::size_t> shape,
                                     std::shared_ptr<const void> keeper) {
  auto* holder = new std::shared_ptr<const void>(std::move(keeper));
  nb::capsule owner(holder, [](void* p) noexcept { delete static_cast<std::shared_ptr<const void>*>(p); });
  return nb::ndarray<nb::numpy, const T>(data, shape, owner);
}

}  // namespace quilta::bind::engine
