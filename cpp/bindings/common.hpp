// Shared helpers of the nanobind bindings: array argument types and owned results.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quilta/window/tensor.hpp"

namespace quilta::bind {

namespace nb = nanobind;

// Argument types: C-contiguous float64 / int64 on the CPU. Bind them with
// `.noconvert()` where a silent copy would hide a caller's mistake; the Python
// layer converts once with numpy.ascontiguousarray before calling.
using Vec = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Mat = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using IdxVec = nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// Views of the argument arrays for the kernels: the elements of a vector, those of a matrix
// row after row, and a matrix as the window kernels read it.
inline std::span<const double> span_of(const Vec& v) { return {v.data(), v.shape(0)}; }
inline std::span<const std::int64_t> span_of(const IdxVec& v) { return {v.data(), v.shape(0)}; }
inline std::span<const double> span_of(const Mat& m) { return {m.data(), m.shape(0) * m.shape(1)}; }
inline quilta::window::MatrixView view_of(const Mat& m) {
  return {m.data(), m.shape(0), m.shape(1)};
}

// A size argument: an int, a bool or a whole float (12.0); fractions are truncated. With
// `accept_index`, numpy integers and other objects with __index__ are taken too. `what` names
// the caller in the error messages.
inline std::int64_t size_arg(nb::handle h, const char* what, bool accept_index = false) {
  if (PyBool_Check(h.ptr()) || PyLong_Check(h.ptr())) return nb::cast<std::int64_t>(h);
  if (PyFloat_Check(h.ptr())) {
    const double d = nb::cast<double>(h);
    if (!std::isfinite(d) || std::abs(d) > 9.0e15)
      throw nb::value_error((std::string(what) + ": a size must be a finite number").c_str());
    return static_cast<std::int64_t>(d);
  }
  if (accept_index && PyIndex_Check(h.ptr())) return nb::cast<std::int64_t>(nb::steal(PyNumber_Index(h.ptr())));
  throw nb::type_error((std::string(what) + ": a size must be an int or a float").c_str());
}

// Runs f() with the GIL released and returns its result; the GIL is held again on return.
template <typename F>
auto without_gil(F&& f) {
  nb::gil_scoped_release release;
  return f();
}

// Moves a vector into a numpy array of the given shape that owns the buffer.
template <typename T>
nb::ndarray<nb::numpy, T> to_numpy(std::vector<T>&& v, std::initializer_list<std::size_t> shape) {
  auto* owned = new std::vector<T>(std::move(v));
  nb::capsule deleter(owned, [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
  return nb::ndarray<nb::numpy, T>(owned->data(), shape, deleter);
}

// The same for a one-dimensional array of all the vector's values.
template <typename T>
nb::ndarray<nb::numpy, T> to_numpy(std::vector<T>&& v) {
  const std::size_t n = v.size();
  return to_numpy(std::move(v), {n});
}

template <typename T>
nb::ndarray<nb::numpy, T> to_numpy(std::vector<T>&& v, const std::vector<std::size_t>& shape) {
  auto* owned = new std::vector<T>(std::move(v));
  nb::capsule deleter(owned, [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
  return nb::ndarray<nb::numpy, T>(owned->data(), shape.size(), shape.data(), deleter);
}

}  // namespace quilta::bind
