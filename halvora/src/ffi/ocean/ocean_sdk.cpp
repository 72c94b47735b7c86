#include "ffi/ocean/ocean_sdk.hpp"

#include <algorithm>
#include <cstdint>

#include "ffi/ocean/ocean_error.hpp"
#include "ffi/ocean/ocean_readers.hpp"

namespace halvora::ocean {

namespace {

// Sets the error code to 0, calls, and keeps the result only when the code stays 0.
template <class R, class... Params, class... Args>
KindResult<R> call(R (*function)(DeviceId, ErrorCode*, Params...), DeviceId id, Args... args) {
  ErrorCode error = 0;
  R result = function(id, &error, args...);
  if (auto kind = map_ocean_error(error)) return *kind;
  return result;
}

template <class... Params, class... Args>
KindStatus call_setter(void (*function)(DeviceId, ErrorCode*, Params...), DeviceId id,
                       Args... args) {
  ErrorCode error = 0;
  function(id, &error, args...);
  return map_ocean_error(error);
}

// A boolean byte means true when its lowest bit is set.
KindResult<bool> call_flag(std::uint8_t (*function)(DeviceId, ErrorCode*), DeviceId id) {
  auto byte = call(function, id);
  if (!byte.ok()) return byte.error();
  return (byte.value() & 1u) != 0;
}

std::uint8_t flag_byte(bool value) { return value ? 1 : 0; }

}  // namespace

OceanSdkApi::OceanSdkApi() : fn_(absent_sdk_functions()) {}

OceanSdkApi::OceanSdkApi(const OceanSdkFunctions& functions) : fn_(functions) {}

OceanSdkApi::OceanSdkApi(platform::DynamicLibrary library, const OceanSdkFunctions& functions)
    : library_(std::move(library)), fn_(functions) {}

KindResult<std::string> OceanSdkApi::get_device_type(DeviceId id) {
  return read_ocean_string(fn_.get_device_type, id);
}

KindResult<std::string> OceanSdkApi::get_serial_number(DeviceId id) {
  return read_ocean_serial_number(fn_, id);
}

KindStatus OceanSdkApi::set_integration_time_micros(DeviceId id, std::uint32_t micros) {
  return call_setter(fn_.set_integration_time_micros, id, micros);
}

KindResult<device_bridge::IntegrationLimits> OceanSdkApi::get_integration_time_limits(DeviceId id) {
  if (optional_.get_minimum_integration_time_micros == nullptr ||
      optional_.get_maximum_integration_time_micros == nullptr) {
    return BridgeErrorKind::UnsupportedFeature;
  }
  auto low = call(optional_.get_minimum_integration_time_micros, id);
  if (!low.ok()) return low.error();
  auto high = call(optional_.get_maximum_integration_time_micros, id);
  if (!high.ok()) return high.error();
  // unsigned long may be wider than the command's 32 bits: a ceiling beyond them limits nothing.
  const auto clamp = [](unsigned long v) {
    return static_cast<std::uint32_t>(std::min<unsigned long>(v, UINT32_MAX));
  };
  if (low.value() > high.value()) return BridgeErrorKind::SdkInternalError;
  return device_bridge::IntegrationLimits{clamp(low.value()), clamp(high.value())};
}

KindResult<std::int32_t> OceanSdkApi::get_scans_to_average(DeviceId id) {
  return call(fn_.get_scans_to_average, id);
}

KindStatus OceanSdkApi::set_scans_to_average(DeviceId id, std::uint32_t count) {
  return call_setter(fn_.set_scans_to_average, id, count);
}

KindResult<std::uint16_t> OceanSdkApi::get_boxcar_width(DeviceId id) {
  return call(fn_.get_boxcar_width, id);
}

KindStatus OceanSdkApi::set_boxcar_width(DeviceId id, std::uint16_t width) {
  return call_setter(fn_.set_boxcar_width, id, width);
}

KindResult<std::int32_t> OceanSdkApi::get_spectrum_length(DeviceId id) {
  return call(fn_.get_spectrum_length, id);
}

KindResult<std::int32_t> OceanSdkApi::get_spectrum(DeviceId id, std::span<double> out) {
  return call(fn_.get_spectrum, id, out.data(), static_cast<std::int32_t>(out.size()));
}

KindResult<std::int32_t> OceanSdkApi::get_wavelengths(DeviceId id, std::span<double> out) {
  return call(fn_.get_wavelengths, id, out.data(), static_cast<std::int32_t>(out.size()));
}

KindResult<std::int32_t> OceanSdkApi::get_pixel_count(DeviceId id) {
  auto count = call(fn_.get_pixel_count, id);
  if (count.ok() && count.value() < 0) return BridgeErrorKind::SdkInternalError;
  return count;
}

KindResult<std::vector<double>> OceanSdkApi::get_wavelength_coeffs(DeviceId id) {
  return read_ocean_wavelength_coeffs(fn_, id);
}

KindStatus OceanSdkApi::apply_saturation_check(DeviceId id, bool enable) {
  return call_setter(fn_.apply_saturation_check, id, flag_byte(enable));
}

KindResult<bool> OceanSdkApi::get_saturation_check(DeviceId id) {
  return call_flag(fn_.get_saturation_check, id);
}

KindResult<bool> OceanSdkApi::get_saturated_spectrum(DeviceId id) {
  return call_flag(fn_.get_saturated_spectrum, id);
}

KindResult<double> OceanSdkApi::tec_get_temperature(DeviceId id) {
  return call(fn_.tec_get_temperature, id);
}

KindStatus OceanSdkApi::tec_set_temperature_setpoint(DeviceId id, double celsius) {
  return call_setter(fn_.tec_set_temperature_setpoint, id, celsius);
}

KindResult<double> OceanSdkApi::tec_get_temperature_setpoint(DeviceId id) {
  auto setpoint = call(fn_.tec_get_temperature_setpoint, id);
  if (!setpoint.ok()) return setpoint.error();
  return static_cast<double>(setpoint.value());
}

KindStatus OceanSdkApi::tec_set_enable(DeviceId id, bool enable) {
  return call_setter(fn_.tec_set_enable, id, flag_byte(enable));
}

KindResult<bool> OceanSdkApi::tec_get_enable(DeviceId id) {
  return call_flag(fn_.tec_get_enable, id);
}

KindResult<bool> OceanSdkApi::tec_get_stable(DeviceId id) {
  return call_flag(fn_.tec_get_stable, id);
}

KindStatus OceanSdkApi::close_device(DeviceId id) { return call_setter(fn_.close_device, id); }

}  // namespace halvora::ocean
