#pragma once
#include "lib/dispatcher.hpp"

namespace halvora::driver_setup {

// `get_driver_status` and `install_driver`, over the machine's own places and pkexec.
void register_driver_commands(lib::Dispatcher& dispatcher);

}  // namespace halvora::driver_setup
