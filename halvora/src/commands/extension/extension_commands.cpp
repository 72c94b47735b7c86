#include "commands/extension/extension_commands.hpp"

#include "bridge/device_bridge/extension_routing.hpp"
#include "bridge/device_bridge/shared_app_service.hpp"
#include "bridge/models/capability_records.hpp"
#include "commands/device/device_command_frame.hpp"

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

lib::CommandAnswer list_active_extension_commands(const lib::CommandArgs&,
                                                  const lib::CallContext&) {
  return run_with_device_state(device_bridge::list_active_extensions);
}

// The route's reply passes unchanged, whichever vendor's provider answered; its data is written
// with object keys in byte order.
lib::CommandAnswer call_active_extension(const lib::CommandArgs& args, const lib::CallContext&) {
  return run_with_device_state([&](device_bridge::SharedAppService& service) {
    auto reply = device_bridge::dispatch_extension_route(
        service, args.text("namespace"), args.text("command"), args.json("payload"));
    auto sorted = reply.without_data<models::OrderedJson>();
    if (reply.data) sorted.data = models::sorted_value(*reply.data);
    return sorted;
  });
}

}  // namespace

void register_extension_commands(lib::Dispatcher& dispatcher) {
  dispatcher.register_body("list_extension_namespaces", list_extension_namespaces);
  dispatcher.register_body("list_active_extension_commands", list_active_extension_commands);
  dispatcher.register_body("call_active_extension", call_active_extension);
}

}  // namespace halvora::commands
