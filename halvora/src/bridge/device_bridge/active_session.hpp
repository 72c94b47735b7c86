#pragma once
// Calls on the active session for callers that already hold the device-state lock. Without an
// active session each answers device-not-open and calls nothing.
#include <cstdint>
#include <vector>

#include "bridge/device_bridge/shared_app_service.hpp"

namespace halvora::device_bridge {

// Runs `op(adapter)` on the active adapter, or answers device-not-open.
template <class T, class Op>
BridgeResponse<T> with_active_adapter(const SharedAppService& service, Op&& op) {
  DeviceAdapter* adapter = service.registry.active_adapter();
  if (adapter == nullptr) return service.device_not_open<T>();
  return op(*adapter);
}

BridgeResponse<models::VendorSpectrum> active_get_wavelengths(SharedAppService& service);
BridgeResponse<std::uint32_t> active_get_integration_time(SharedAppService& service);
BridgeResponse<Unit> active_set_integration_time(SharedAppService& service, std::uint32_t us);
BridgeResponse<std::uint32_t> active_get_average_count(SharedAppService& service);
BridgeResponse<Unit> active_set_average_count(SharedAppService& service, std::uint32_t count);
BridgeResponse<std::uint32_t> active_get_smoothing_width(SharedAppService& service);
BridgeResponse<Unit> active_set_smoothing_width(SharedAppService& service, std::uint32_t width);

// Carries a list reply over into a VendorSpectrum of the session's vendor, holding the list as
// wavelengths or as intensities; no list, no data.
enum class SpectrumSide { Wavelengths, Intensities };
BridgeResponse<models::VendorSpectrum> as_vendor_spectrum(
    const BridgeResponse<std::vector<double>>& reply, VendorKind vendor, SpectrumSide side);

}  // namespace halvora::device_bridge
