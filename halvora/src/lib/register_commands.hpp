#pragma once
#include "lib/dispatcher.hpp"

namespace halvora::lib {

// Plugs every command body the program has into the dispatcher. Each area offers one
// register_* function; this is the one place that lists them.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace halvora::lib
