#pragma once
// The eight optional readings of the active device with their values, asked of the device
// whatever its vendor; a reading's failure stays in its own row.
#include <vector>

#include "bridge/capability_bridge/optional_capability.hpp"
#include "bridge/device_bridge/shared_app_service.hpp"

namespace halvora::capability_bridge {

models::DeviceDiagnosticRow diagnostic_row(const OptionalCapabilityInfo& member,
                                           OptionalReading reading);

models::BridgeResponse<std::vector<models::DeviceDiagnosticRow>> active_device_diagnostics(
    device_bridge::SharedAppService& service);

}  // namespace halvora::capability_bridge
