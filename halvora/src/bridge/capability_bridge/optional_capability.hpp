#pragma once
// The eight optional readings that the capability matrix and the diagnostics share, and one
// raw read of each on an adapter, with its data already turned into the JSON it is shown as.
#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/device_bridge/device_adapter.hpp"
#include "bridge/device_bridge/shared_app_service.hpp"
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

// One row per optional reading of the active session, in their order, made by
// `make_row(vendor, adapter, info)`; without a session the device-not-open answer.
template <class Row, class MakeRow>
models::BridgeResponse<std::vector<Row>> rows_of_active_device(
    device_bridge::SharedAppService& service, MakeRow make_row) {
  auto vendor = service.registry.active_vendor();
  device_bridge::DeviceAdapter* adapter = service.registry.active_adapter();
  if (!vendor || adapter == nullptr) return service.device_not_open<std::vector<Row>>();
  std::vector<Row> rows;
  for (const auto& member : optional_capabilities()) {
    rows.push_back(make_row(*vendor, *adapter, member));
  }
  return models::BridgeResponse<std::vector<Row>>::ok(*vendor, std::move(rows));
}

}  // namespace halvora::capability_bridge
