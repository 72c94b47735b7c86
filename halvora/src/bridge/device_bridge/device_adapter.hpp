#pragma once
// The three interfaces the device layer is written against, so that commands, the registry and
// the capability workbench never know which vendor they drive.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/models/bridge_response.hpp"
#include "bridge/models/identifiers.hpp"
#include "bridge/models/payload_records.hpp"

namespace halvora::device_bridge {

using models::BridgeErrorKind;
using models::BridgeResponse;
using models::Unit;
using models::VendorKind;

struct CapabilityDescriptor {
  std::string value_type;
  std::optional<std::string> unit;
  bool supported = false;
  bool readable = false;
  bool writable = false;
};

struct DeviceCapabilities {
  std::vector<models::ExtensionCommand> extension_commands;
  std::map<std::string, CapabilityDescriptor> core;
  std::map<std::string, CapabilityDescriptor> optional;
};

// A session's vendor extension commands: a second view of the session object, owning nothing.
class ExtensionProvider {
 public:
  virtual ~ExtensionProvider() = default;
  virtual std::vector<models::ExtensionCommand> list_extension_commands() const = 0;
  virtual BridgeResponse<nlohmann::json> call_extension(const std::string& ns,
                                                        const std::string& command,
                                                        nlohmann::json payload) = 0;
};

// One open device. Destroying it releases what it holds but never closes the device.
class DeviceAdapter {
 public:
  virtual ~DeviceAdapter() = default;

  virtual VendorKind vendor() const = 0;
  virtual const std::string& session_id() const = 0;
  virtual BridgeResponse<models::DeviceInfo> get_device_info() = 0;
  virtual BridgeResponse<DeviceCapabilities> get_capabilities() = 0;
  virtual BridgeResponse<std::uint32_t> get_integration_time() = 0;
  virtual BridgeResponse<Unit> set_integration_time(std::uint32_t us) = 0;
  virtual BridgeResponse<std::uint32_t> get_average_count() = 0;
  virtual BridgeResponse<Unit> set_average_count(std::uint32_t count) = 0;
  virtual BridgeResponse<std::uint32_t> get_smoothing_width() = 0;
  virtual BridgeResponse<Unit> set_smoothing_width(std::uint32_t width) = 0;
  virtual BridgeResponse<std::vector<double>> get_wavelengths() = 0;
  virtual BridgeResponse<std::vector<double>> get_spectrum_intensities() = 0;
  virtual BridgeResponse<models::SpectrumData> acquire_spectrum_once() = 0;
  virtual BridgeResponse<models::SpectrumBenchmark> benchmark_spectrum_data(
      std::uint32_t iterations) = 0;
  virtual BridgeResponse<std::uint32_t> get_pixel_count() = 0;
  virtual BridgeResponse<std::vector<double>> get_wavelength_coefficients() = 0;
  virtual BridgeResponse<double> get_temperature() = 0;
  virtual BridgeResponse<Unit> set_saturation_check_enabled(bool enabled) = 0;
  virtual BridgeResponse<bool> get_saturation_check_enabled() = 0;
  virtual BridgeResponse<bool> get_saturation_state() = 0;
  virtual BridgeResponse<double> get_tec_temperature() = 0;
  virtual BridgeResponse<Unit> set_tec_temperature_setpoint(double celsius) = 0;
  virtual BridgeResponse<double> get_tec_temperature_setpoint() = 0;
  virtual BridgeResponse<Unit> set_tec_enabled(bool enabled) = 0;
  virtual BridgeResponse<bool> get_tec_enabled() = 0;
  virtual BridgeResponse<bool> get_tec_stable_state() = 0;
  virtual BridgeResponse<models::SpectrumData> selected_range_acquisition(double start_nm,
                                                                          double end_nm) = 0;
  virtual ExtensionProvider* extensions() = 0;
  virtual BridgeResponse<Unit> close_device() = 0;

  // A scan of the same vendor may have driven the library this session shares (the maker's
  // library keeps one open device per loaded copy); the session puts its device back.
  virtual void resume_after_scan() {}
};

using AdapterBox = std::unique_ptr<DeviceAdapter>;

// One vendor's library front, made for one scan or one open and dropped afterwards.
class VendorBackend {
 public:
  virtual ~VendorBackend() = default;
  virtual VendorKind vendor() const = 0;
  virtual std::optional<BridgeErrorKind> initialize() = 0;
  virtual std::optional<BridgeErrorKind> shutdown() = 0;
  virtual BridgeResponse<std::vector<models::DeviceEntry>> scan_devices() = 0;
  // The data of the reply is the new session; it is absent on failure.
  virtual BridgeResponse<AdapterBox> open_device(models::DeviceSelector selector) = 0;
};

}  // namespace halvora::device_bridge
