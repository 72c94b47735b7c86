#pragma once
#include "lib/dispatcher.hpp"

namespace halvora::commands {

// The capability matrix, the diagnostics, the test catalogue and the test runs on the active
// device.
void register_capability_commands(lib::Dispatcher& dispatcher);

}  // namespace halvora::commands
