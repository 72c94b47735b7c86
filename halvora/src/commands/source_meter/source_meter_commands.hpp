#pragma once
#include "lib/dispatcher.hpp"

namespace halvora::source_meter {

// Plugs the source-meter command bodies and their request decoders into the dispatcher.
void register_source_meter_commands(lib::Dispatcher& dispatcher);

}  // namespace halvora::source_meter
