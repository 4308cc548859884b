// Cooperative cancellation of long fits. A caller installs a check for the current thread with a
// CancellationScope; long loops (likelihood evaluations, order-search candidates, parameter
// grids) call poll_cancellation(), which runs the check at most every few milliseconds and
// throws Cancelled when it reports an interrupt. Without a scope polling costs a clock read.
#pragma once

#include <functional>
#include <stdexcept>

namespace quilta::engine::forecast {

class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("interrupted") {}
};

class CancellationScope {
 public:
  // `check` returns true to interrupt; it runs on the polling thread.
  explicit CancellationScope(std::function<bool()> check);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  std::function<bool()> check_;
  CancellationScope* previous_;
  friend void poll_cancellation();
};

// Runs the innermost check of this thread when ~5 ms have passed since the last run.
void poll_cancellation();

}  // namespace quilta::engine::forecast
