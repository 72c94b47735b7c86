#include "lib/register_commands.hpp"

#include "commands/device/device_commands.hpp"
#include "commands/extension/extension_commands.hpp"

namespace halvora::lib {

void register_all_commands(Dispatcher& dispatcher) {
  commands::register_device_commands(dispatcher);
  commands::register_extension_commands(dispatcher);
}

}  // namespace halvora::lib
