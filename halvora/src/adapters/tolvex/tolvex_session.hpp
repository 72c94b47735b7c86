/*
 * Keeps the SDK binding, the selector the device was opened with, the recorded exposure settings
 * and a cached wavelength table together for the life of one session. Public calls go through the
 * binding, and private helpers turn SDK results into replies stamped with the Tolvex vendor. The
 * extension view is built from the session's own binding and id, which ties it to the address of
 * this object and to the order of the members.
 */
#pragma once
// One open Tolvex device behind the vendor-neutral adapter interface.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/tolvex/tolvex_extensions.hpp"
#include "adapters/tolvex/tolvex_sdk.hpp"
#include "bridge/device_bridge/device_adapter.hpp"
#include "lib/poison_mutex.hpp"

namespace halvora::tolvex {

using device_bridge::BridgeResponse;
using device_bridge::Unit;

// In microseconds. The multi-device acquisition has a constant of the same name and value in its
// own source file, so a change here does not reach it.
inline constexpr std::uint32_t kMinIntegrationTimeUs = 60;
// Used when the device does not support the capability query. 0x3B3B has bits 0, 1, 3, 4, 5, 8, 9,
// 11, 12 and 13 set: all six core rows, plus flash, xenon, external_trigger and dac. Bits 2, 6, 7,
// 10 and 14 are clear, so level_output, temperature, hardware_version, usb_status and slit_width
// are reported as absent.
inline constexpr std::int32_t kDefaultCapabilityMask = 0x3B3B;

// The retry wait after an acquisition time-out, from the recorded exposure settings.
std::uint64_t acquisition_retry_delay_ms(std::uint32_t integration_time_us,
                                         std::uint32_t average_count);

device_bridge::DeviceCapabilities capabilities_from_mask(std::int32_t mask);

// Declaring the copy operations deleted also leaves the class without implicit moves, so a session
// has to be held by pointer or built in place.
class TolvexSession : public device_bridge::DeviceAdapter {
 public:
  TolvexSession(std::string session_id, TolvexSdk sdk, models::DeviceSelector opened_by);
  // The extension view points into the session: it stays where it was made.
  TolvexSession(const TolvexSession&) = delete;
  TolvexSession& operator=(const TolvexSession&) = delete;

  models::VendorKind vendor() const override { return models::VendorKind::Tolvex; }
  const std::string& session_id() const override { return session_id_; }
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
  device_bridge::ExtensionProvider* extensions() override;
  BridgeResponse<Unit> close_device() override;
  void resume_after_scan() override;

  // The two recorded values are read from the session's fields without asking the device.
  std::uint32_t recorded_integration_time_us() const { return integration_time_us_; }
  std::uint32_t recorded_average_count() const { return average_count_; }

 private:
  // Both helpers need T spelled out at the call, because it appears only in the return type.
  // `fail` carries an error kind, while `not_offered` takes none.
  template <class T>
  BridgeResponse<T> fail(BridgeErrorKind kind) const {
    return BridgeResponse<T>::failure(models::VendorKind::Tolvex, kind);
  }
  template <class T>
  BridgeResponse<T> not_offered() const {
    return BridgeResponse<T>::not_offered(models::VendorKind::Tolvex);
  }
  template <class T>
  BridgeResponse<T> function_missing(const char* capability, const char* raw_function) const;
  BridgeResponse<Unit> setter_reply(SdkStatus status) const;
  template <class Call>
  SdkStatus with_setter_retry(const char* operation, Call call);
  SdkResult<std::vector<double>> wavelength_table();

  std::string session_id_;
  TolvexSdk sdk_;
  // Kept so that resume_after_scan can open the device again with the same selector.
  models::DeviceSelector opened_by_;
  // An empty optional means no table is cached, which stays distinct from a table with no entries.
  // The cache has its own lock.
  lib::PoisonableMutex<std::optional<std::vector<double>>> wavelength_cache_;
  // Starting values until others are recorded: 10000 us is 10 ms, well above the 60 us minimum,
  // with a single average.
  std::uint32_t integration_time_us_ = 10000;
  std::uint32_t average_count_ = 1;
  // Must stay declared after sdk_ and session_id_. Members are initialised in declaration order,
  // so placed earlier it would be handed objects that do not exist yet; it is also destroyed
  // before them.
  TolvexExtensions extensions_{sdk_, session_id_};
};

}  // namespace halvora::tolvex
