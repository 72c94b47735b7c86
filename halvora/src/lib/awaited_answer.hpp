#pragma once
// A caller that blocks until its command is answered (the test host's request threads, tools).
// A short command is answered within microseconds of the worker taking it: a caller that went to
// sleep at once would add its own kernel wake-up and two context switches to each call, so it
// watches the answer for a short while first, and only then sleeps.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "lib/command_call.hpp"
#include "lib/cpu_pause.hpp"

namespace halvora::lib {

class AwaitedAnswer {
 public:
  using Clock = std::chrono::steady_clock;
  // About the time a sleeping worker takes to wake and answer a trivial command on a busy
  // machine; a longer command costs the caller this much CPU before it sleeps.
  static constexpr std::chrono::microseconds kDefaultWatch{100};

  AwaitedAnswer() : state_(std::make_shared<State>()) {}

  // The responder to hand to the call; it may answer from any thread, once.
  Responder responder() const {
    return Responder([state = state_](bool resolved, std::string text) {
      state->answer = CommandAnswer{resolved, std::move(text)};
      state->ready.store(true, std::memory_order_release);
      state->ready.notify_one();  // no system call unless the caller already sleeps
    });
  }

  // The answer, once given; watches for it up to `watch`, then sleeps until it comes.
  CommandAnswer wait(Clock::duration watch = kDefaultWatch) {
    const auto deadline = Clock::now() + watch;
    for (unsigned spins = 0; !state_->ready.load(std::memory_order_acquire); ++spins) {
      if (spins % 64 == 0 && Clock::now() >= deadline) {
        state_->ready.wait(false, std::memory_order_acquire);
        break;
      }
      cpu_pause();
    }
    return std::move(state_->answer);
  }

 private:
  struct State {
    std::atomic<bool> ready{false};
    CommandAnswer answer;
  };

  std::shared_ptr<State> state_;
};

}  // namespace halvora::lib
