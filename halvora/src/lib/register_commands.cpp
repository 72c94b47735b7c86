#include "lib/register_commands.hpp"

#include "bridge/fs_bridge/fs_commands.hpp"
#include "commands/device/capability_commands.hpp"
#include "commands/device/device_commands.hpp"
#include "commands/extension/extension_commands.hpp"
#include "commands/source_meter/source_meter_commands.hpp"
#include "driver_setup/driver_commands.hpp"

namespace halvora::lib {

void register_all_commands(Dispatcher& dispatcher) {
  commands::register_device_commands(dispatcher);
  commands::register_capability_commands(dispatcher);
  commands::register_extension_commands(dispatcher);
  driver_setup::register_driver_commands(dispatcher);
  fs_bridge::register_fs_commands(dispatcher);
  source_meter::register_source_meter_commands(dispatcher);
}

}  // namespace halvora::lib
