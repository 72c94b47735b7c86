#pragma once
// A mutex that remembers an abnormal end: when an exception leaves a critical section the lock
// marks itself poisoned for good, and every later taker sees the mark and can refuse to trust
// the state it guards.
#include <exception>
#include <mutex>
#include <utility>

namespace halvora::lib {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(PoisonableMutex& owner) : owner_(&owner), lock_(owner.mutex_),
        exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) = default;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_ = true;
      }
    }
    bool poisoned() const { return owner_->poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}

  // Always takes the lock; check `poisoned()` on the guard before trusting the value.
  Guard lock() { return Guard(*this); }

  bool poisoned() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace halvora::lib
