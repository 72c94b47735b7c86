#pragma once
// The frame every device command shares: take the device-state lock, answer "state unavailable"
// when an earlier holder died with it, otherwise run the body under the lock, and write the
// answer only after the lock is released.
#include <type_traits>
#include <utility>

#include "bridge/device_bridge/shared_app_service.hpp"
#include "lib/command_call.hpp"

namespace halvora::commands {

template <class Body>
lib::CommandAnswer run_with_device_state(Body&& body) {
  using Reply = std::invoke_result_t<Body, device_bridge::SharedAppService&>;
  auto answer = [&]() -> Reply {
    auto state = device_bridge::shared_app_service().lock();
    if (state.poisoned()) return Reply::state_unavailable();
    return body(*state);
  }();
  return lib::answer_json(answer);
}

}  // namespace halvora::commands
