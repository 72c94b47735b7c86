#pragma once
// Which optional readings the active device offers: the vendors that the fixed matrix lists for
// a reading, confirmed by asking the device once.
#include <vector>

#include "bridge/capability_bridge/optional_capability.hpp"
#include "bridge/device_bridge/shared_app_service.hpp"

namespace halvora::capability_bridge {

// One entry per capability, in catalogue order. A vendor is listed for a reading only where its
// adapter really answers it, so a listed vendor's device decides alone.
const std::vector<models::CapabilityMatrixEntry>& capability_matrix();

models::CapabilityRow capability_row_for(const std::vector<models::CapabilityMatrixEntry>& matrix,
                                         models::VendorKind vendor,
                                         device_bridge::DeviceAdapter& adapter,
                                         const OptionalCapabilityInfo& member);

models::BridgeResponse<std::vector<models::CapabilityRow>> active_device_capabilities(
    device_bridge::SharedAppService& service);

}  // namespace halvora::capability_bridge
