#pragma once
// The Ocean vendor backend: lists the devices OceanDirect sees and opens one, handing its loaded
// library and its share of the library's use to the new session.
#include "bridge/device_bridge/vendor_backends.hpp"
#include "ffi/ocean/ocean_library_use.hpp"
#include "ffi/ocean/ocean_sdk.hpp"

namespace halvora::ocean {

class OceanBackend : public device_bridge::VendorBackend {
 public:
  explicit OceanBackend(OceanSdkApi sdk) : sdk_(std::move(sdk)) {}
  models::VendorKind vendor() const override { return models::VendorKind::Ocean; }
  // Counts this backend as a user of the library; only the first user initialises it.
  std::optional<BridgeErrorKind> initialize() override;
  // Ends that use; only the last user shuts the library down.
  std::optional<BridgeErrorKind> shutdown() override;
  device_bridge::BridgeResponse<std::vector<models::DeviceEntry>> scan_devices() override;
  device_bridge::BridgeResponse<device_bridge::AdapterBox> open_device(
      models::DeviceSelector selector) override;

 private:
  OceanSdkApi sdk_;
  OceanLibraryUse use_;  // declared after sdk_: ends first, while the library is still loaded
};

// Loads OceanDirect and wraps it in a backend, or answers the load's failure kind.
device_bridge::BackendLoad load_ocean_backend();

}  // namespace halvora::ocean
