#include "adapters/ocean/ocean_backend.hpp"

#include <cstdio>

#include "adapters/ocean/ocean_selector.hpp"
#include "adapters/ocean/ocean_session.hpp"
#include "ffi/ocean/ocean_readers.hpp"

namespace halvora::ocean {

namespace {

using device_bridge::AdapterBox;
using device_bridge::BridgeResponse;
using EntryList = std::vector<models::DeviceEntry>;

constexpr models::VendorKind kOcean = models::VendorKind::Ocean;

const char* flag(bool value) { return value ? "true" : "false"; }

models::DeviceEntry scan_entry(const OceanSdkApi& sdk, DeviceId id) {
  models::DeviceEntry entry;
  entry.vendor = kOcean;
  entry.id = std::to_string(id);
  auto type = read_ocean_string(sdk.functions().get_device_type, id);
  entry.label = type.ok() ? std::move(type.value()) : "Ocean-" + entry.id;
  auto serial = read_ocean_serial_number(sdk.functions(), id);
  if (serial.ok()) entry.serial_number = std::move(serial.value());
  return entry;
}

}  // namespace

std::optional<BridgeErrorKind> OceanBackend::initialize() {
  use_ = OceanLibraryUse::begin(sdk_.functions());
  return std::nullopt;
}

std::optional<BridgeErrorKind> OceanBackend::shutdown() {
  use_.end();
  return std::nullopt;
}

BridgeResponse<EntryList> OceanBackend::scan_devices() {
  std::fprintf(stderr, "ocean scan start: loaded=%s, stub_ids=0\n", flag(sdk_.has_library()));
  if (!sdk_.has_library()) {
    return BridgeResponse<EntryList>::failure(kOcean, BridgeErrorKind::SdkInternalError);
  }
  EntryList entries;
  if (sdk_.functions().probe_devices() > 0) {
    for (DeviceId id : list_device_ids(sdk_.functions())) entries.push_back(scan_entry(sdk_, id));
  }
  std::fprintf(stderr, "ocean scan completed: devices=%zu\n", entries.size());
  return BridgeResponse<EntryList>::ok(kOcean, std::move(entries));
}

BridgeResponse<AdapterBox> OceanBackend::open_device(models::DeviceSelector selector) {
  const models::DeviceSelector consumed = std::move(selector);
  std::string selector_text = models::diagnostic_text(consumed);
  std::fprintf(stderr, "ocean open start: selector=%s, sdk_loaded=%s\n", selector_text.c_str(),
               flag(sdk_.has_library()));
  if (!sdk_.has_library()) {
    return BridgeResponse<AdapterBox>::failure(kOcean, BridgeErrorKind::SdkInternalError);
  }
  auto resolved = ocean_resolve_selector(sdk_.functions(), consumed);
  if (!resolved.ok()) {
    std::fprintf(stderr, "ocean open failed: selector=%s, error=%s\n", selector_text.c_str(),
                 models::to_string(resolved.error()).data());
    return BridgeResponse<AdapterBox>::failure(kOcean, resolved.error());
  }
  DeviceId id = resolved.value();
  std::fprintf(stderr, "ocean open resolved device: selector=%s, device_id=%lld\n",
               selector_text.c_str(), static_cast<long long>(id));
  auto api = std::make_unique<OceanSdkApi>(std::exchange(sdk_, OceanSdkApi{}));
  return BridgeResponse<AdapterBox>::ok(
      kOcean, std::make_unique<OceanSession>(id, std::move(api), std::move(use_)));
}

device_bridge::BackendLoad load_ocean_backend() {
  auto sdk = load_ocean_sdk();
  if (!sdk.ok()) return sdk.error();
  return std::make_unique<OceanBackend>(std::move(sdk.value()));
}

}  // namespace halvora::ocean
