// The mutex that the host bindings take around every entry of a mutable forecasting object
// (models, detectors, learners): callers may use one object from several threads at once, and the
// bindings run the work without the interpreter lock. Copying an object copies its state, never
// its lock: a copy starts with a fresh, unlocked mutex.
//
// An object whose state is replaced by destroying it and building a copy in its place (a detector
// putting its model back to the state it was built with, while holding the model's lock) keeps its
// mutex, held and waited on as it is, through `EntryLock::KeepInPlace`.
#pragma once

#include <mutex>
#include <new>

namespace quilta::engine::forecast {

class EntryLock {
 public:
  EntryLock() { construct(); }
  EntryLock(const EntryLock&) { construct(); }
  EntryLock& operator=(const EntryLock&) { return *this; }
  ~EntryLock() {
    if (kept() != this) mutex().~mutex();
  }

  std::mutex& mutex() const { return *std::launder(reinterpret_cast<std::mutex*>(storage_)); }

  // While alive, the lock `l` survives its owner being destroyed and re-built at the same
  // address on this thread: its mutex is neither destroyed nor re-initialised.
  class KeepInPlace {
   public:
    explicit KeepInPlace(const EntryLock& l) : prev_(kept()) { kept() = &l; }
    ~KeepInPlace() { kept() = prev_; }
    KeepInPlace(const KeepInPlace&) = delete;
    KeepInPlace& operator=(const KeepInPlace&) = delete;

   private:
    const EntryLock* prev_;
  };

 private:
  static const EntryLock*& kept() {
    thread_local const EntryLock* k = nullptr;
    return k;
  }
  void construct() {
    if (kept() != this) new (storage_) std::mutex;
  }
  alignas(std::mutex) mutable unsigned char storage_[sizeof(std::mutex)];
};

}  // namespace quilta::engine::forecast
