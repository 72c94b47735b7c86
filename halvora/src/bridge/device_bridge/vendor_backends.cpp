#include "bridge/device_bridge/vendor_backends.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "adapters/ocean/ocean_backend.hpp"
#include "adapters/tolvex/tolvex_backend.hpp"
#include "bridge/device_bridge/scan_filter.hpp"

namespace halvora::device_bridge {

namespace {

using EntryList = std::vector<models::DeviceEntry>;

BackendLoad load_vendor_library(VendorKind vendor) {
  if (vendor == VendorKind::Ocean) return ocean::load_ocean_backend();
  return tolvex::load_tolvex_backend();
}

std::string vendor_text(VendorKind vendor) { return std::string(models::to_string(vendor)); }

std::string error_debug_text(const std::optional<BridgeErrorKind>& kind) {
  return kind ? "Some(" + std::string(models::to_string(*kind)) + ")" : "None";
}

template <class T>
BridgeResponse<T> plain_failure(VendorKind vendor, BridgeErrorKind kind) {
  return BridgeResponse<T>::failure(vendor, kind);
}

}  // namespace

BackendLoader& backend_loader() {
  static BackendLoader loader = load_vendor_library;
  return loader;
}

BackendLoad create_vendor_backend(const SharedAppService& service, VendorKind vendor) {
  const auto& available = service.available_vendors;
  if (std::find(available.begin(), available.end(), vendor) == available.end()) {
    return BridgeErrorKind::UnsupportedFeature;
  }
  BackendLoad loaded = backend_loader()(vendor);
  if (const auto* kind = std::get_if<BridgeErrorKind>(&loaded)) {
    std::fprintf(stderr, "%s sdk load failed: %s\n",
                 vendor == VendorKind::Ocean ? "ocean" : "tolvex",
                 std::string(models::to_string(*kind)).c_str());
  }
  return loaded;
}

BridgeResponse<EntryList> scan_vendor_devices(SharedAppService& service, VendorKind vendor) {
  service.selected_vendor = vendor;
  BackendLoad loaded = create_vendor_backend(service, vendor);
  if (const auto* kind = std::get_if<BridgeErrorKind>(&loaded)) {
    return plain_failure<EntryList>(vendor, *kind);
  }
  BackendBox backend = std::move(std::get<BackendBox>(loaded));
  if (auto kind = backend->initialize()) return plain_failure<EntryList>(vendor, *kind);

  std::printf("[scan] %s scan_devices\n", vendor_text(vendor).c_str());
  std::fflush(stdout);
  BridgeResponse<EntryList> scanned = backend->scan_devices();
  backend->shutdown();
  backend.reset();

  // The maker's library drives one device per loaded copy, and the scan has just used the copy
  // the active session holds.
  if (service.registry.active_vendor() == vendor) {
    service.registry.active_adapter()->resume_after_scan();
  }

  if (!scanned.supported) return scanned;
  if (!scanned.data) {
    return plain_failure<EntryList>(vendor,
                                    scanned.error.value_or(BridgeErrorKind::SdkInternalError));
  }
  filter_scanned_devices(*scanned.data, vendor);
  return BridgeResponse<EntryList>::ok(vendor, std::move(*scanned.data));
}

BridgeResponse<std::string> open_vendor_device(SharedAppService& service, VendorKind vendor,
                                               models::DeviceSelector selector) {
  using Reply = BridgeResponse<std::string>;
  service.selected_vendor = vendor;
  BackendLoad loaded = create_vendor_backend(service, vendor);
  if (const auto* kind = std::get_if<BridgeErrorKind>(&loaded)) {
    return plain_failure<std::string>(vendor, *kind);
  }
  BackendBox backend = std::move(std::get<BackendBox>(loaded));

  if (service.registry.active_session_id()) {
    BridgeResponse<Unit> closed = service.close_active();
    if (!closed.success && service.registry.active_session_id()) {
      std::fprintf(stderr, "failed to close existing %s session before opening %s: %s\n",
                   vendor_text(closed.vendor).c_str(), vendor_text(vendor).c_str(),
                   error_debug_text(closed.error).c_str());
      return plain_failure<std::string>(vendor,
                                        closed.error.value_or(BridgeErrorKind::SdkInternalError));
    }
  }

  if (auto kind = backend->initialize()) return plain_failure<std::string>(vendor, *kind);

  const bool resolve_by_scan =
      vendor == VendorKind::Ocean || std::holds_alternative<models::UsbIndex>(selector);
  if (resolve_by_scan) {
    std::printf("[open] %s scan_devices before selector resolve\n", vendor_text(vendor).c_str());
    std::fflush(stdout);
    BridgeResponse<EntryList> scanned = backend->scan_devices();
    if (!scanned.supported) {
      backend->shutdown();
      return {vendor,      false, false, std::nullopt, BridgeErrorKind::UnsupportedFeature,
              std::nullopt};
    }
    if (!scanned.data) {
      backend->shutdown();
      return plain_failure<std::string>(vendor,
                                        scanned.error.value_or(BridgeErrorKind::SdkInternalError));
    }
    EntryList entries = std::move(*scanned.data);
    filter_scanned_devices(entries, vendor);

    std::optional<models::DeviceSelector> resolved;
    if (vendor == VendorKind::Ocean) {
      if (auto entry = resolve_device_selector(selector, entries)) {
        resolved = models::VendorDeviceId{entry->id};
      }
    } else {
      std::uint32_t position = std::get<models::UsbIndex>(selector).index;
      if (position < entries.size()) {
        const auto& entry = entries[position];
        resolved = models::SerialNumber{entry.serial_number.value_or(entry.id)};
      }
    }
    if (!resolved) {
      backend->shutdown();
      return plain_failure<std::string>(vendor, BridgeErrorKind::DeviceNotFound);
    }
    selector = std::move(*resolved);
  }

  BridgeResponse<AdapterBox> opened = backend->open_device(std::move(selector));
  if (!opened.data || !*opened.data) {
    backend->shutdown();
    return plain_failure<std::string>(vendor,
                                      opened.error.value_or(BridgeErrorKind::SdkInternalError));
  }
  service.selected_vendor = vendor;
  std::string id = service.registry.insert_session(std::move(*opened.data), vendor);
  return Reply::ok(vendor, std::move(id));
}

}  // namespace halvora::device_bridge
