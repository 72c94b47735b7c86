#pragma once
// The file, log, settings, folder and web-page commands of the page.
#include "lib/dispatcher.hpp"

namespace halvora::fs_bridge {

void register_fs_commands(lib::Dispatcher& dispatcher);

}  // namespace halvora::fs_bridge
