#pragma once
// The eight optional readings that the capability matrix and the diagnostics share, and one
// raw read of each on an adapter, with its data already turned into the JSON it is shown as.
#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/device_bridge/device_adapter.hpp"
#include "bridge/models/capability_records.hpp"

namespace halvora::capability_bridge {

enum class OptionalCapability : std::uint8_t {
  PixelCount,
  WavelengthCoefficients,
  Temperature,
  SaturationCheckEnabled,
  SaturationState,
  TecEnabled,
  TecTemperature,
  TecStableState,
};

struct OptionalCapabilityInfo {
  OptionalCapability member;
  std::string_view key;
  std::string_view label;
  models::BridgeCommand capability;
};

// In their fixed order, which is not the order of their capabilities.
const std::array<OptionalCapabilityInfo, 8>& optional_capabilities();

// One reply, as the adapter gave it, with the data as JSON (a number that is not finite as
// null, also inside the coefficient list).
struct OptionalReading {
  bool supported = true;
  bool success = false;
  std::optional<models::BridgeErrorKind> error;
  std::optional<models::ResponseMeta> meta;
  std::optional<nlohmann::json> value;

  // Offered by the device: supported, and not naming the feature unsupported.
  bool offered() const { return supported && error != models::BridgeErrorKind::UnsupportedFeature; }
};

// Calls the member's adapter read once, unnormalised and unlogged.
OptionalReading read_optional_capability(device_bridge::DeviceAdapter& adapter,
                                         OptionalCapability member);

}  // namespace halvora::capability_bridge
