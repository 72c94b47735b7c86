#pragma once
#include "lib/dispatcher.hpp"

namespace halvora::commands {

void register_extension_commands(lib::Dispatcher& dispatcher);

}  // namespace halvora::commands
