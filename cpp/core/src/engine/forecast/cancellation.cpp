/*
 * Stops long computations cooperatively: a scope installs a check for its own thread, and
 * poll_cancellation throws Cancelled once that check returns true.
 */
#include "quilta/engine/forecast/cancellation.hpp"

#include <chrono>

namespace quilta::engine::forecast {

namespace {
thread_local CancellationScope* current = nullptr;
thread_local std::chrono::steady_clock::time_point last_check{};
constexpr std::chrono::milliseconds kInterval{5};
}  // namespace

CancellationScope::CancellationScope(std::function<bool()> check) : check_(std::move(check)), previous_(current) {
  current = this;
  last_check = std::chrono::steady_clock::now();
}

// Nested scopes must end in reverse order of creation, as each puts back the one it replaced.
CancellationScope::~CancellationScope() { current = previous_; }

void poll_cancellation() {
  CancellationScope* scope = current;
  if (!scope || !scope->check_) return;
  const auto now = std::chrono::steady_clock::now();
  // A poll 4 ms after the last check returns here.
  if (now - last_check < kInterval) return;
  last_check = now;
  if (scope->check_()) throw Cancelled();
}

}  // namespace quilta::engine::forecast
