#pragma once
#include "lib/dispatcher.hpp"

namespace halvora::commands {

// Scan and open per vendor, and the thirteen commands on the active device.
void register_device_commands(lib::Dispatcher& dispatcher);

}  // namespace halvora::commands
