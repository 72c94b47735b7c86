#pragma once
// One open Ocean device behind the vendor-neutral adapter interface; the same object offers the
// device's TEC commands as its extension view.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/device_bridge/device_adapter.hpp"
#include "ffi/ocean/ocean_api.hpp"
#include "ffi/ocean/ocean_library_use.hpp"

namespace halvora::ocean {

using device_bridge::BridgeResponse;
using device_bridge::Unit;

class OceanSession : public device_bridge::DeviceAdapter, public device_bridge::ExtensionProvider {
 public:
  // `use` is the session's share of the library; it ends (and may shut the library down)
  // before `api` unloads it.
  OceanSession(DeviceId device_id, std::unique_ptr<OceanApi> api, OceanLibraryUse use = {});

  models::VendorKind vendor() const override { return models::VendorKind::Ocean; }
  const std::string& session_id() const override { return session_id_; }
  DeviceId device_id() const { return device_id_; }

  BridgeResponse<models::DeviceInfo> get_device_info() override;
  BridgeResponse<device_bridge::DeviceCapabilities> get_capabilities() override;
  BridgeResponse<std::uint32_t> get_integration_time() override;
  BridgeResponse<Unit> set_integration_time(std::uint32_t us) override;
  BridgeResponse<std::uint32_t> get_average_count() override;
  BridgeResponse<Unit> set_average_count(std::uint32_t count) override;
  BridgeResponse<std::uint32_t> get_smoothing_width() override;
  BridgeResponse<Unit> set_smoothing_width(std::uint32_t width) override;
  BridgeResponse<std::vector<double>> get_wavelengths() override;
  BridgeResponse<std::vector<double>> get_spectrum_intensities() override;
  BridgeResponse<models::SpectrumData> acquire_spectrum_once() override;
  BridgeResponse<models::SpectrumBenchmark> benchmark_spectrum_data(
      std::uint32_t iterations) override;
  BridgeResponse<std::uint32_t> get_pixel_count() override;
  BridgeResponse<std::vector<double>> get_wavelength_coefficients() override;
  BridgeResponse<double> get_temperature() override;
  BridgeResponse<Unit> set_saturation_check_enabled(bool enabled) override;
  BridgeResponse<bool> get_saturation_check_enabled() override;
  BridgeResponse<bool> get_saturation_state() override;
  BridgeResponse<double> get_tec_temperature() override;
  BridgeResponse<Unit> set_tec_temperature_setpoint(double celsius) override;
  BridgeResponse<double> get_tec_temperature_setpoint() override;
  BridgeResponse<Unit> set_tec_enabled(bool enabled) override;
  BridgeResponse<bool> get_tec_enabled() override;
  BridgeResponse<bool> get_tec_stable_state() override;
  BridgeResponse<models::SpectrumData> selected_range_acquisition(double start_nm,
                                                                  double end_nm) override;
  device_bridge::ExtensionProvider* extensions() override { return this; }
  BridgeResponse<Unit> close_device() override;

  // The TEC commands of namespace "ocean.tec".
  std::vector<models::ExtensionCommand> list_extension_commands() const override;
  BridgeResponse<nlohmann::json> call_extension(const std::string& ns, const std::string& command,
                                                nlohmann::json payload) override;

 private:
  template <class T>
  BridgeResponse<T> fail(BridgeErrorKind kind) const {
    return BridgeResponse<T>::failure(models::VendorKind::Ocean, kind);
  }
  template <class T>
  BridgeResponse<T> optional_reply(KindResult<T> result, const char* capability) const;
  BridgeResponse<Unit> optional_reply(KindStatus status, const char* capability) const;
  BridgeResponse<Unit> plain_reply(KindStatus status) const;
  template <class Read>
  BridgeResponse<std::vector<double>> length_checked_read(Read read);

  std::string session_id_;
  DeviceId device_id_;
  std::unique_ptr<OceanApi> api_;
  OceanLibraryUse use_;  // declared after api_: ends first, while the library is still loaded
  std::optional<std::uint32_t> integration_time_us_;
  std::optional<device_bridge::IntegrationLimits> integration_limits_;
};

}  // namespace halvora::ocean
