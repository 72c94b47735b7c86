#pragma once
// Vendor extension commands, routed to the active session by namespace and command.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/device_bridge/shared_app_service.hpp"

namespace halvora::device_bridge {

// Only a route that the session lists reaches its provider; the payload is consumed either way.
BridgeResponse<nlohmann::json> dispatch_extension_route(SharedAppService& service,
                                                        const std::string& ns,
                                                        const std::string& command,
                                                        nlohmann::json payload);

BridgeResponse<std::vector<models::ExtensionCommand>> list_active_extensions(
    SharedAppService& service);

}  // namespace halvora::device_bridge
