#include "commands/extension/extension_commands.hpp"

#include "bridge/device_bridge/shared_app_service.hpp"
#include "bridge/models/capability_records.hpp"

namespace halvora::commands {

namespace {

// The built-in namespaces, whatever device is open; a bare array, not an envelope. Over a
// poisoned device state it answers an empty array.
lib::CommandAnswer list_extension_namespaces(const lib::CommandArgs&, const lib::CallContext&) {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  auto state = device_bridge::shared_app_service().lock();
  if (state.poisoned()) return lib::CommandAnswer::resolve(names.dump());
  for (const auto& descriptor : models::builtin_extension_descriptors()) {
    names.push_back(descriptor.namespace_);
  }
  return lib::CommandAnswer::resolve(names.dump());
}

}  // namespace

void register_extension_commands(lib::Dispatcher& dispatcher) {
  dispatcher.register_body("list_extension_namespaces", list_extension_namespaces);
}

}  // namespace halvora::commands
