#pragma once
// The integration times a connected spectrometer takes, and the refusal of any other value.
// A value past the device's ceiling would keep the next acquisition (and with it the device-state
// lock that every device command waits for) busy for minutes, so it never reaches the device.
#include <cstdint>
#include <string>

#include "bridge/models/bridge_response.hpp"

namespace halvora::device_bridge {

struct IntegrationLimits {
  std::uint32_t min_us = 0;
  std::uint32_t max_us = 0;

  bool contains(std::uint32_t us) const { return us >= min_us && us <= max_us; }
};

// InvalidParameter with a message for the operator that names the value and the range.
models::BridgeResponse<models::Unit> integration_time_out_of_range(models::VendorKind vendor,
                                                                   std::uint32_t us,
                                                                   IntegrationLimits limits,
                                                                   std::string session_id);

}  // namespace halvora::device_bridge
