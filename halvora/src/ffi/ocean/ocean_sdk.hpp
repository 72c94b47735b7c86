#pragma once
// One bound OceanDirect: the loaded library (when there is one) and its function table, offered
// as the OceanApi operations. Releasing it unloads the library and calls nothing in it.
#include <optional>
#include <string>
#include <vector>

#include "ffi/ocean/ocean_api.hpp"
#include "platform/dynamic_library.hpp"

namespace halvora::ocean {

inline constexpr const char* kOceanLibraryFile = "libOceanDirect.so";

class OceanSdkApi final : public OceanApi {
 public:
  // The default table: no library, nothing reaches a device.
  OceanSdkApi();
  // A table without a library of its own (tests bind local functions this way).
  explicit OceanSdkApi(const OceanSdkFunctions& functions);
  OceanSdkApi(platform::DynamicLibrary library, const OceanSdkFunctions& functions);
  OceanSdkApi(OceanSdkApi&&) noexcept = default;
  OceanSdkApi& operator=(OceanSdkApi&&) noexcept = default;

  bool has_library() const { return library_.has_value(); }
  void set_optional_functions(const OceanOptionalFunctions& functions) { optional_ = functions; }
  // Scan and open call the first six entries directly.
  const OceanSdkFunctions& functions() const { return fn_; }

  KindResult<std::string> get_device_type(DeviceId id) override;
  KindResult<std::string> get_serial_number(DeviceId id) override;
  KindStatus set_integration_time_micros(DeviceId id, std::uint32_t micros) override;
  KindResult<device_bridge::IntegrationLimits> get_integration_time_limits(DeviceId id) override;
  KindResult<std::int32_t> get_scans_to_average(DeviceId id) override;
  KindStatus set_scans_to_average(DeviceId id, std::uint32_t count) override;
  KindResult<std::uint16_t> get_boxcar_width(DeviceId id) override;
  KindStatus set_boxcar_width(DeviceId id, std::uint16_t width) override;
  KindResult<std::int32_t> get_spectrum_length(DeviceId id) override;
  KindResult<std::int32_t> get_spectrum(DeviceId id, std::span<double> out) override;
  KindResult<std::int32_t> get_wavelengths(DeviceId id, std::span<double> out) override;
  KindResult<std::int32_t> get_pixel_count(DeviceId id) override;
  KindResult<std::vector<double>> get_wavelength_coeffs(DeviceId id) override;
  KindStatus apply_saturation_check(DeviceId id, bool enable) override;
  KindResult<bool> get_saturation_check(DeviceId id) override;
  KindResult<bool> get_saturated_spectrum(DeviceId id) override;
  KindResult<double> tec_get_temperature(DeviceId id) override;
  KindStatus tec_set_temperature_setpoint(DeviceId id, double celsius) override;
  KindResult<double> tec_get_temperature_setpoint(DeviceId id) override;
  KindStatus tec_set_enable(DeviceId id, bool enable) override;
  KindResult<bool> tec_get_enable(DeviceId id) override;
  KindResult<bool> tec_get_stable(DeviceId id) override;
  KindStatus close_device(DeviceId id) override;

 private:
  std::optional<platform::DynamicLibrary> library_;
  OceanSdkFunctions fn_;
  OceanOptionalFunctions optional_;
};

// Candidate paths of the library, in the order they are tried: the vendor folder variable, the
// executable's folder (and its bin/ocean, resources/bin/ocean), then the fixed install folders.
std::vector<std::string> ocean_sdk_candidates();

// The first candidate that loads, with all 32 functions bound; SdkInternalError otherwise, after
// a line on standard error. A candidate that loads but lacks a function ends the search.
KindResult<OceanSdkApi> load_ocean_sdk_from(const std::vector<std::string>& candidates);
KindResult<OceanSdkApi> load_ocean_sdk();

}  // namespace halvora::ocean
