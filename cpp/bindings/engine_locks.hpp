// Entry locks of the forecasting objects the bindings expose. Every entry of a model, detector
// or learner takes the locks of the objects it touches, always in one order: detectors before
// models (a detector drives its models), and by address within each rank, so that no two entries
// can wait for each other. The interpreter lock is released before any of them is waited for.
#pragma once

#include <algorithm>
#include <mutex>
#include <nanobind/nanobind.h>
#include <utility>
#include <vector>

#include "quilta/engine/forecast/anomaly_detectors.hpp"
#include "quilta/engine/forecast/arimax.hpp"
#include "quilta/engine/forecast/entry_lock.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"
#include "forecast_cancel.hpp"

namespace quilta::bind {

class EntryLocks {
 public:
  enum Rank { Detector = 0, Model = 1, Learner = 2 };

  EntryLocks() = default;
  EntryLocks(const EntryLocks&) = delete;
  EntryLocks& operator=(const EntryLocks&) = delete;
  ~EntryLocks() { unlock(); }

  EntryLocks& add(Rank rank, const engine::forecast::EntryLock& l) {
    wanted_.emplace_back(rank, &l.mutex());
    return *this;
  }
  EntryLocks& model(const engine::forecast::OnlinePredictor& m) { return add(Model, m.entry_lock); }
  EntryLocks& learner(const engine::forecast::HorizonAlgorithm& a) { return add(Learner, a.entry_lock); }
  // A detector with the models and inner detectors it drives.
  EntryLocks& detector(const engine::forecast::AnomalyDetector& d) {
    using namespace engine::forecast;
    add(Detector, d.entry_lock);
    if (auto* b = dynamic_cast<const BoundedAnomalyDetector*>(&d)) {
      model(b->model());
    } else if (auto* r = dynamic_cast<const WindowedResidualAnomalyDetector*>(&d)) {
      model(r->model());
      detector(r->inner());
    }
    return *this;
  }

  // Takes every lock added; call without the interpreter lock.
  void lock() {
    std::sort(wanted_.begin(), wanted_.end(), [](const Entry& a, const Entry& b) {
      return a.first != b.first ? a.first < b.first : std::less<const std::mutex*>()(a.second, b.second);
    });
    wanted_.erase(std::unique(wanted_.begin(), wanted_.end(),
                              [](const Entry& a, const Entry& b) { return a.second == b.second; }),
                  wanted_.end());
    for (auto& e : wanted_) {
      e.second->lock();
      ++held_;
    }
  }
  void unlock() {
    while (held_ > 0) wanted_[--held_].second->unlock();
  }

 private:
  using Entry = std::pair<int, std::mutex*>;
  std::vector<Entry> wanted_;
  std::size_t held_ = 0;
};

// Runs `f` with the interpreter lock released and the locks taken; returns its result.
template <typename F>
auto locked(EntryLocks& locks, F&& f) {
  nanobind::gil_scoped_release release;
  locks.lock();
  struct Unlock {
    EntryLocks& l;
    ~Unlock() { l.unlock(); }
  } unlock{locks};
  return f();
}

template <typename F>
auto with_model(const engine::forecast::OnlinePredictor& m, F&& f) {
  EntryLocks l;
  l.model(m);
  return locked(l, std::forward<F>(f));
}
// As with_model, for long work (training, fits): the call also answers Ctrl-C through the
// cancellation scope, which takes the interpreter lock only to run the signal handlers.
template <typename F>
auto with_model_interruptible(const engine::forecast::OnlinePredictor& m, F&& f) {
  return interruptible([&] {
    EntryLocks l;
    l.model(m);
    l.lock();
    struct Unlock {
      EntryLocks& l;
      ~Unlock() { l.unlock(); }
    } unlock{l};
    return f();
  });
}
template <typename F>
auto with_detector(const engine::forecast::AnomalyDetector& d, F&& f) {
  EntryLocks l;
  l.detector(d);
  return locked(l, std::forward<F>(f));
}
template <typename F>
auto with_learner(const engine::forecast::HorizonAlgorithm& a, F&& f) {
  EntryLocks l;
  l.learner(a);
  return locked(l, std::forward<F>(f));
}

}  // namespace quilta::bind
