#pragma once
// The operations the Ocean session asks of OceanDirect, each on one device id. Every failure
// code is already an error kind; the values that came with it are dropped.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bridge/device_bridge/integration_limits.hpp"
#include "bridge/models/kind_result.hpp"
#include "ffi/ocean/ocean_sdk_functions.hpp"

namespace halvora::ocean {

using models::BridgeErrorKind;
using models::KindResult;
using models::KindStatus;

class OceanApi {
 public:
  virtual ~OceanApi() = default;
  virtual KindResult<std::string> get_device_type(DeviceId id) = 0;
  virtual KindResult<std::string> get_serial_number(DeviceId id) = 0;
  virtual KindStatus set_integration_time_micros(DeviceId id, std::uint32_t micros) = 0;
  // The device's own shortest and longest integration times; UnsupportedFeature when the
  // library cannot tell them.
  virtual KindResult<device_bridge::IntegrationLimits> get_integration_time_limits(DeviceId id) = 0;
  virtual KindResult<std::int32_t> get_scans_to_average(DeviceId id) = 0;
  virtual KindStatus set_scans_to_average(DeviceId id, std::uint32_t count) = 0;
  virtual KindResult<std::uint16_t> get_boxcar_width(DeviceId id) = 0;
  virtual KindStatus set_boxcar_width(DeviceId id, std::uint16_t width) = 0;
  virtual KindResult<std::int32_t> get_spectrum_length(DeviceId id) = 0;
  // The number of values the library wrote into `out`.
  virtual KindResult<std::int32_t> get_spectrum(DeviceId id, std::span<double> out) = 0;
  virtual KindResult<std::int32_t> get_wavelengths(DeviceId id, std::span<double> out) = 0;
  virtual KindResult<std::int32_t> get_pixel_count(DeviceId id) = 0;
  virtual KindResult<std::vector<double>> get_wavelength_coeffs(DeviceId id) = 0;
  virtual KindStatus apply_saturation_check(DeviceId id, bool enable) = 0;
  virtual KindResult<bool> get_saturation_check(DeviceId id) = 0;
  virtual KindResult<bool> get_saturated_spectrum(DeviceId id) = 0;
  virtual KindResult<double> tec_get_temperature(DeviceId id) = 0;
  virtual KindStatus tec_set_temperature_setpoint(DeviceId id, double celsius) = 0;
  virtual KindResult<double> tec_get_temperature_setpoint(DeviceId id) = 0;
  virtual KindStatus tec_set_enable(DeviceId id, bool enable) = 0;
  virtual KindResult<bool> tec_get_enable(DeviceId id) = 0;
  virtual KindResult<bool> tec_get_stable(DeviceId id) = 0;
  virtual KindStatus close_device(DeviceId id) = 0;
};

}  // namespace halvora::ocean
