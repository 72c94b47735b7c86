/*
 * Answers the adapter calls for device identity, capabilities, closing and reopening by calling
 * the SDK binding and wrapping each result in a bridge response. Capabilities go from the device's
 * bit mask through a fixed table into core and optional maps. Operations this adapter does not
 * offer get a uniform reply without an SDK call. The selector kept from construction is what lets
 * the session reopen the same device after a scan.
 */
#include "adapters/tolvex/tolvex_session.hpp"

#include <array>
#include <cstdio>

namespace halvora::tolvex {

namespace {

// One mask bit and the descriptor it stands for. `core` picks the map the row goes to, and a null
// `unit` becomes an absent one.
struct CapabilityBit {
  int bit;
  bool core;
  const char* name;
  const char* value_type;
  const char* unit;
  bool writable;
};

// Bits 0 to 14 appear once each, core rows first. The array size must match the number of rows: a
// surplus element would be zeroed, and its null name could not become a map key.
constexpr std::array<CapabilityBit, 15> kCapabilityBits{{
    {0, true, "integration_time", "u32", "us", true},
    {1, true, "average_count", "u8", nullptr, true},
    {4, true, "wavelength_data", "f64[]", "nm", false},
    {5, true, "spectrum_data", "u16[]", nullptr, false},
    {8, true, "calibration_coefficients", "f64[4]", nullptr, false},
    {13, true, "stored_smoothing_width", "u8", nullptr, true},
    {2, false, "level_output", "u8", nullptr, true},
    {3, false, "flash", "bytes", nullptr, true},
    {6, false, "temperature", "f32", "C", false},
    {7, false, "hardware_version", "string", nullptr, false},
    {9, false, "xenon", "config", nullptr, true},
    {10, false, "usb_status", "bool", nullptr, false},
    {11, false, "external_trigger", "config", nullptr, true},
    {12, false, "dac", "u16", nullptr, true},
    {14, false, "slit_width", "u8", "um", false},
}};

}  // namespace

// Every row produces an entry whether or not its bit is set; the bit only decides the flag inside
// the descriptor. With mask 0x10, bit 4 gives (0x10 >> 4) & 1 = 1, so wavelength_data is flagged
// and the other fourteen rows are not. Mask bits above 14 have no row and are ignored.
device_bridge::DeviceCapabilities capabilities_from_mask(std::int32_t mask) {
  device_bridge::DeviceCapabilities capabilities;
  capabilities.extension_commands = tolvex_extension_commands();
  for (const auto& row : kCapabilityBits) {
    device_bridge::CapabilityDescriptor descriptor{
        row.value_type, row.unit ? std::optional<std::string>(row.unit) : std::nullopt,
        ((static_cast<std::uint32_t>(mask) >> row.bit) & 1u) != 0, true, row.writable};
    (row.core ? capabilities.core : capabilities.optional).emplace(row.name, std::move(descriptor));
  }
  return capabilities;
}

TolvexSession::TolvexSession(std::string session_id, TolvexSdk sdk,
                             models::DeviceSelector opened_by)
    : session_id_(std::move(session_id)), sdk_(std::move(sdk)), opened_by_(std::move(opened_by)) {}

BridgeResponse<models::DeviceInfo> TolvexSession::get_device_info() {
  auto identity = read_device_identity(sdk_);
  if (!identity.ok()) return fail<models::DeviceInfo>(identity.error());
  models::DeviceInfo info = std::move(identity.value());
  // A missing or blank serial is replaced by the session id, so the reply carries a serial field
  // in either case.
  if (!info.serial_number || trim_text(*info.serial_number).empty()) {
    info.serial_number = session_id_;
  }
  // The detector serial comes only from its own SDK call: whatever the identity read left there is
  // dropped first. If that call fails or returns blank text the field stays empty, and the request
  // as a whole still succeeds.
  info.detector_serial_number.reset();
  auto detector = tolvex_sdk_get_detector_serial_number(sdk_);
  if (detector.ok() && !trim_text(detector.value()).empty()) {
    info.detector_serial_number = trim_text(detector.value());
  }
  return BridgeResponse<models::DeviceInfo>::ok(vendor(), std::move(info));
}

BridgeResponse<device_bridge::DeviceCapabilities> TolvexSession::get_capabilities() {
  auto mask = tolvex_sdk_get_capabilities(sdk_);
  std::int32_t bits = kDefaultCapabilityMask;
  if (mask.ok()) {
    bits = mask.value();
  } else if (mask.error() != BridgeErrorKind::UnsupportedFeature) {
    return fail<device_bridge::DeviceCapabilities>(mask.error());
  }
  return BridgeResponse<device_bridge::DeviceCapabilities>::ok(vendor(),
                                                               capabilities_from_mask(bits));
}

// The provider is a member of the session, so the pointer is valid only while the session lives
// and the caller must not delete it.
device_bridge::ExtensionProvider* TolvexSession::extensions() { return &extensions_; }

BridgeResponse<Unit> TolvexSession::close_device() {
  if (auto kind = tolvex_sdk_close_device(sdk_)) return fail<Unit>(*kind);
  return BridgeResponse<Unit>::ok(vendor(), {});
}

void TolvexSession::resume_after_scan() {
  auto open = tolvex_sdk_is_open(sdk_);
  // Only a successful query that answers exactly 1 counts as open. A failed query or any other
  // value leads to a reopen attempt.
  if (open.ok() && open.value() == 1) return;
  auto reopened = tolvex_sdk_open_device(sdk_, opened_by_);
  // There is no return value to carry the error, so a failed reopen is only logged, and the
  // session object stays in place.
  if (!reopened.ok()) {
    std::fprintf(stderr, "tolvex reopen after scan failed: session_id=%s, error=%s\n",
                 session_id_.c_str(), models::to_string(reopened.error()).data());
  }
}

// From here on the overrides reply not_offered without calling the SDK, and their arguments are
// ignored.
BridgeResponse<std::uint32_t> TolvexSession::get_pixel_count() {
  return not_offered<std::uint32_t>();
}
BridgeResponse<Unit> TolvexSession::set_saturation_check_enabled(bool) {
  return not_offered<Unit>();
}
BridgeResponse<bool> TolvexSession::get_saturation_check_enabled() { return not_offered<bool>(); }
BridgeResponse<bool> TolvexSession::get_saturation_state() { return not_offered<bool>(); }
BridgeResponse<double> TolvexSession::get_tec_temperature() { return not_offered<double>(); }
BridgeResponse<Unit> TolvexSession::set_tec_temperature_setpoint(double) {
  return not_offered<Unit>();
}
BridgeResponse<double> TolvexSession::get_tec_temperature_setpoint() {
  return not_offered<double>();
}
BridgeResponse<Unit> TolvexSession::set_tec_enabled(bool) { return not_offered<Unit>(); }
BridgeResponse<bool> TolvexSession::get_tec_enabled() { return not_offered<bool>(); }
BridgeResponse<bool> TolvexSession::get_tec_stable_state() { return not_offered<bool>(); }
BridgeResponse<models::SpectrumData> TolvexSession::selected_range_acquisition(double, double) {
  return not_offered<models::SpectrumData>();
}

}  // namespace halvora::tolvex
