#include "adapters/tolvex/tolvex_backend.hpp"

#include "adapters/tolvex/tolvex_scan.hpp"
#include "adapters/tolvex/tolvex_session.hpp"

namespace halvora::tolvex {

using device_bridge::AdapterBox;
using device_bridge::BridgeResponse;
using EntryList = std::vector<models::DeviceEntry>;

BridgeResponse<EntryList> TolvexBackend::scan_devices() {
  auto entries = enumerate_ftdi_devices(sdk_);
  if (!entries.ok()) return BridgeResponse<EntryList>::failure(vendor(), entries.error());
  return BridgeResponse<EntryList>::ok(vendor(), std::move(entries.value()));
}

BridgeResponse<AdapterBox> TolvexBackend::open_device(models::DeviceSelector selector) {
  auto name = tolvex_sdk_open_device(sdk_, selector);
  if (!name.ok()) return BridgeResponse<AdapterBox>::failure(vendor(), name.error());
  return BridgeResponse<AdapterBox>::ok(
      vendor(),
      std::make_unique<TolvexSession>(std::move(name.value()), sdk_, std::move(selector)));
}

device_bridge::BackendLoad load_tolvex_backend() {
  auto sdk = load_device_library();
  if (!sdk.ok()) return sdk.error();
  return std::make_unique<TolvexBackend>(std::move(sdk.value()));
}

}  // namespace halvora::tolvex
