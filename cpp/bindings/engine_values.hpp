// Conversions between Python objects and engine values, and the safe release of Python
// references held by the engine (only ever under the GIL).
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <memory>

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
