// Lets long engine fits answer Ctrl-C: while a call runs without the GIL, the fits poll a check
// that takes the GIL and runs the interpreter's signal handlers. When a handler raises, the
// fit stops with Cancelled and the call re-raises the handler's exception.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

#include "quilta/engine/forecast/cancellation.hpp"

namespace quilta::bind {

// Runs `f` without the GIL under a signal-checking cancellation scope; call with the GIL held.
template <class F>
auto interruptible(F&& f) -> decltype(f()) {
  namespace nb = nanobind;
  namespace fc = quilta::engine::forecast;
  try {
    nb::gil_scoped_release release;
    fc::CancellationScope scope([] {
      nb::gil_scoped_acquire acquire;
      return PyErr_CheckSignals() != 0;
    });
    return std::forward<F>(f)();
  } catch (const fc::Cancelled&) {
    // The handler's exception is still set on this thread.
    if (PyErr_Occurred()) throw nb::python_error();
    throw;
  }
}

}  // namespace quilta::bind
