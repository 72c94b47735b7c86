/*
 * Routes extension commands to the provider of the active session and lists what it offers. Both
 * functions answer device-not-open without an adapter and not-offered when the adapter has no
 * provider.
 */
#include "bridge/device_bridge/extension_routing.hpp"

namespace halvora::device_bridge {

BridgeResponse<nlohmann::json> dispatch_extension_route(SharedAppService& service,
                                                        const std::string& ns,
                                                        const std::string& command,
                                                        nlohmann::json payload) {
  using Reply = BridgeResponse<nlohmann::json>;
  DeviceAdapter* adapter = service.registry.active_adapter();
  if (adapter == nullptr) return service.device_not_open<nlohmann::json>();
  // Dereferenced unchecked, which relies on the registry having a vendor whenever it has an active
  // adapter.
  VendorKind vendor = *service.registry.active_vendor();
  std::string session_id = adapter->session_id();

  ExtensionProvider* provider = adapter->extensions();
  if (provider == nullptr) return Reply::not_offered(vendor);

  // The list is asked for on each call, and namespace and command must both match exactly. An
  // unlisted route is answered here without calling the provider's call_extension.
  for (const auto& entry : provider->list_extension_commands()) {
    if (entry.namespace_ == ns && entry.command == command) {
      return provider->call_extension(ns, command, std::move(payload));
    }
  }
  return Reply::unknown_extension_route(vendor, ns, command, std::move(session_id));
}

BridgeResponse<std::vector<models::ExtensionCommand>> list_active_extensions(
    SharedAppService& service) {
  using Reply = BridgeResponse<std::vector<models::ExtensionCommand>>;
  DeviceAdapter* adapter = service.registry.active_adapter();
  if (adapter == nullptr) return service.device_not_open<std::vector<models::ExtensionCommand>>();
  VendorKind vendor = *service.registry.active_vendor();
  ExtensionProvider* provider = adapter->extensions();
  if (provider == nullptr) return Reply::not_offered(vendor);
  // A provider that lists nothing gives ok with an empty list, which differs from not-offered.
  return Reply::ok(vendor, provider->list_extension_commands());
}

}  // namespace halvora::device_bridge
