#pragma once
// Hands a task straight to a pool worker that has just finished one and is still awake. Waking a
// worker that sleeps in the kernel (a futex wake, an inter-processor interrupt, a context switch)
// costs more than a trivial command itself, and the page tends to send commands back to back.
// A worker stays awake for a short bounded time only and then goes back to sleep in the pool, so
// an idle program burns no CPU.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lib/cpu_pause.hpp"

namespace halvora::lib {

template <class Task>
class WarmHandoff {
 public:
  using Clock = std::chrono::steady_clock;

  WarmHandoff(Clock::duration linger, std::size_t max_waiting)
      : linger_(linger), ring_(max_waiting) {}

  // Gives the task to a waiting worker and returns true; returns false with the task untouched
  // when no worker is free to take it.
  bool offer(Task& task) {
    if (waiting_.load(std::memory_order_acquire) == 0) return false;  // the idle, common case
    std::lock_guard lock(mutex_);
    if (closed_ || waiting_.load(std::memory_order_relaxed) <= handed_) return false;
    ring_[(head_ + handed_) % ring_.size()].emplace(std::move(task));
    ++handed_;
    handed_flag_.store(handed_, std::memory_order_release);
    return true;
  }

  // Run by a worker after its own task: waits up to the linger time for offered tasks, runs each
  // with `run`, and returns when none came. Every offered task is run: a worker leaves only when
  // nothing is handed to it.
  template <class Run>
  void linger(Run&& run) {
    // Not lingering at all: no worker is ever counted as waiting, so no offer is ever taken.
    if (linger_ <= Clock::duration::zero()) return;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closed_ || waiting_.load(std::memory_order_relaxed) >= ring_.size()) return;
        waiting_.fetch_add(1, std::memory_order_release);
      }
      std::optional<Task> task = wait_for_task();
      if (!task) return;
      run(std::move(*task));
    }
  }

  // No more waiting from now on: the owner is going away.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closed_flag_.store(true, std::memory_order_release);
  }

 private:
  std::optional<Task> wait_for_task() {
    const auto deadline = Clock::now() + linger_;
    for (unsigned spins = 0;; ++spins) {
      const bool handed = handed_flag_.load(std::memory_order_acquire) > 0;
      const bool give_up = closed_flag_.load(std::memory_order_acquire) ||
                           (spins % 64 == 0 && Clock::now() >= deadline);
      if (give_up) {
        std::lock_guard lock(mutex_);
        if (handed_ > 0) return take();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        return std::nullopt;
      }
      // Another waiting worker may be taking the same task: keep spinning rather than sleep on
      // the lock.
      if (handed) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (lock.owns_lock() && handed_ > 0) return take();
      }
      cpu_pause();
    }
  }

  // Under the lock, with a task handed.
  std::optional<Task> take() {
    std::optional<Task> task = std::move(ring_[head_]);
    ring_[head_].reset();
    head_ = (head_ + 1) % ring_.size();
    --handed_;
    handed_flag_.store(handed_, std::memory_order_release);
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    return task;
  }

  const Clock::duration linger_;
  std::mutex mutex_;
  // Guarded by mutex_; the atomics mirror them so that spinning and the idle offer take no lock.
  std::vector<std::optional<Task>> ring_;
  std::size_t head_ = 0;
  std::size_t handed_ = 0;
  bool closed_ = false;
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::size_t> handed_flag_{0};
  std::atomic<bool> closed_flag_{false};
};

}  // namespace halvora::lib
