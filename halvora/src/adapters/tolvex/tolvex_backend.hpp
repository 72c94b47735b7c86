#pragma once
// The Tolvex vendor backend: scans through the FTDI list and opens sessions on the device library.
#include "adapters/tolvex/tolvex_sdk.hpp"
#include "bridge/device_bridge/vendor_backends.hpp"

namespace halvora::tolvex {

class TolvexBackend : public device_bridge::VendorBackend {
 public:
  explicit TolvexBackend(TolvexSdk sdk) : sdk_(std::move(sdk)) {}
  models::VendorKind vendor() const override { return models::VendorKind::Tolvex; }
  std::optional<BridgeErrorKind> initialize() override { return std::nullopt; }
  std::optional<BridgeErrorKind> shutdown() override { return std::nullopt; }
  device_bridge::BridgeResponse<std::vector<models::DeviceEntry>> scan_devices() override;
  device_bridge::BridgeResponse<device_bridge::AdapterBox> open_device(
      models::DeviceSelector selector) override;

 private:
  TolvexSdk sdk_;
};

// Loads the device library and wraps it in a backend, or answers the load's failure kind.
device_bridge::BackendLoad load_tolvex_backend();

}  // namespace halvora::tolvex
