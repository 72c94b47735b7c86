#pragma once
// Scan and open per vendor: a fresh backend with a freshly loaded vendor library for each call;
// only the session of a successful open survives, as the active one.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bridge/device_bridge/shared_app_service.hpp"

namespace halvora::device_bridge {

using BackendBox = std::unique_ptr<VendorBackend>;
// A loaded backend, or the kind its library load failed with.
using BackendLoad = std::variant<BackendBox, BridgeErrorKind>;
using BackendLoader = std::function<BackendLoad(VendorKind)>;

// Where backends come from: the vendor libraries unless a test has put fakes in their place.
BackendLoader& backend_loader();

BackendLoad create_vendor_backend(const SharedAppService& service, VendorKind vendor);

BridgeResponse<std::vector<models::DeviceEntry>> scan_vendor_devices(SharedAppService& service,
                                                                     VendorKind vendor);

BridgeResponse<std::string> open_vendor_device(SharedAppService& service, VendorKind vendor,
                                               models::DeviceSelector selector);

}  // namespace halvora::device_bridge
