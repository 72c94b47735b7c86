#pragma once
// The OceanDirect C functions the program binds, with the arguments it passes: the device id as
// a signed 64-bit number, an error code that the library sets, booleans as one byte.
#include <cstdint>
#include <type_traits>

namespace halvora::ocean {

using DeviceId = std::int64_t;
using ErrorCode = std::int32_t;

inline constexpr int kOceanSymbolCount = 32;

// One entry per symbol, in load order. The four that take no arguments here are never called;
// they are bound all the same, so a library that lacks them is not taken for OceanDirect.
struct OceanSdkFunctions {
  void (*initialize)();
  void (*shutdown)();
  std::int32_t (*probe_devices)();
  std::int32_t (*get_number_of_device_ids)();
  std::int32_t (*get_device_ids)(DeviceId* ids, std::uint32_t capacity);
  void (*open_device)(DeviceId id, ErrorCode* error);
  void (*open_device2)();
  void (*get_open_device_status)();
  void (*close_device)(DeviceId id, ErrorCode* error);
  std::int32_t (*get_device_type)(DeviceId id, ErrorCode* error, char* buffer, std::int32_t length);
  void (*get_device_name)();
  std::int32_t (*get_serial_number)(DeviceId id, ErrorCode* error, char* buffer,
                                    std::int32_t length);
  void (*is_feature_enabled)();
  void (*set_integration_time_micros)(DeviceId id, ErrorCode* error, std::uint32_t micros);
  std::int32_t (*get_spectrum_length)(DeviceId id, ErrorCode* error);
  std::int32_t (*get_spectrum)(DeviceId id, ErrorCode* error, double* buffer, std::int32_t length);
  std::int32_t (*get_wavelengths)(DeviceId id, ErrorCode* error, double* buffer,
                                  std::int32_t length);
  std::int32_t (*get_pixel_count)(DeviceId id, ErrorCode* error);
  std::int32_t (*get_scans_to_average)(DeviceId id, ErrorCode* error);
  void (*set_scans_to_average)(DeviceId id, ErrorCode* error, std::uint32_t count);
  std::uint16_t (*get_boxcar_width)(DeviceId id, ErrorCode* error);
  void (*set_boxcar_width)(DeviceId id, ErrorCode* error, std::uint16_t width);
  void (*apply_saturation_check)(DeviceId id, ErrorCode* error, std::uint8_t enable);
  std::uint8_t (*get_saturation_check)(DeviceId id, ErrorCode* error);
  std::uint8_t (*get_saturated_spectrum)(DeviceId id, ErrorCode* error);
  std::int32_t (*get_wavelength_coeffs)(DeviceId id, ErrorCode* error, double* buffer,
                                        std::int32_t length);
  double (*tec_get_temperature)(DeviceId id, ErrorCode* error);
  void (*tec_set_temperature_setpoint)(DeviceId id, ErrorCode* error, double celsius);
  float (*tec_get_temperature_setpoint)(DeviceId id, ErrorCode* error);
  void (*tec_set_enable)(DeviceId id, ErrorCode* error, std::uint8_t enable);
  std::uint8_t (*tec_get_enable)(DeviceId id, ErrorCode* error);
  std::uint8_t (*tec_get_stable)(DeviceId id, ErrorCode* error);
};

// Functions used when the library has them; a library without them still binds, and the
// operations that need them fall back to what the library itself checks. OceanDirect declares
// their results as unsigned long.
struct OceanOptionalFunctions {
  unsigned long (*get_minimum_integration_time_micros)(DeviceId id, ErrorCode* error) = nullptr;
  unsigned long (*get_maximum_integration_time_micros)(DeviceId id, ErrorCode* error) = nullptr;
};

template <class Find>
OceanOptionalFunctions bind_optional_ocean_functions(Find&& find) {
  OceanOptionalFunctions f;
  auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(find(name));
  };
  bind(f.get_minimum_integration_time_micros, "odapi_get_minimum_integration_time_micros");
  bind(f.get_maximum_integration_time_micros, "odapi_get_maximum_integration_time_micros");
  return f;
}

// Fills every entry through `find` (name -> address) in load order; the name of the first
// symbol that is not found, or null when all are bound.
template <class Find>
const char* bind_ocean_functions(OceanSdkFunctions& f, Find&& find) {
  const char* missing = nullptr;
  auto bind = [&](auto& slot, const char* name) {
    if (missing != nullptr) return;
    void* address = find(name);
    if (address == nullptr) {
      missing = name;
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
  bind(f.initialize, "odapi_initialize");
  bind(f.shutdown, "odapi_shutdown");
  bind(f.probe_devices, "odapi_probe_devices");
  bind(f.get_number_of_device_ids, "odapi_get_number_of_device_ids");
  bind(f.get_device_ids, "odapi_get_device_ids");
  bind(f.open_device, "odapi_open_device");
  bind(f.open_device2, "odapi_open_device2");
  bind(f.get_open_device_status, "odapi_get_open_device_status");
  bind(f.close_device, "odapi_close_device");
  bind(f.get_device_type, "odapi_get_device_type");
  bind(f.get_device_name, "odapi_get_device_name");
  bind(f.get_serial_number, "odapi_get_serial_number");
  bind(f.is_feature_enabled, "odapi_is_feature_enabled");
  bind(f.set_integration_time_micros, "odapi_set_integration_time_micros");
  bind(f.get_spectrum_length, "odapi_get_spectrum_length");
  bind(f.get_spectrum, "odapi_get_spectrum");
  bind(f.get_wavelengths, "odapi_get_wavelengths");
  bind(f.get_pixel_count, "odapi_get_pixel_count");
  bind(f.get_scans_to_average, "odapi_get_scans_to_average");
  bind(f.set_scans_to_average, "odapi_set_scans_to_average");
  bind(f.get_boxcar_width, "odapi_get_boxcar_width");
  bind(f.set_boxcar_width, "odapi_set_boxcar_width");
  bind(f.apply_saturation_check, "odapi_apply_saturation_check");
  bind(f.get_saturation_check, "odapi_get_saturation_check");
  bind(f.get_saturated_spectrum, "odapi_get_saturated_spectrum");
  bind(f.get_wavelength_coeffs, "odapi_get_wavelength_coeffs");
  bind(f.tec_get_temperature, "odapi_adv_tec_get_temperature_degrees_C");
  bind(f.tec_set_temperature_setpoint, "odapi_adv_tec_set_temperature_setpoint_degrees_C");
  bind(f.tec_get_temperature_setpoint, "odapi_adv_tec_get_temperature_setpoint_degrees_C");
  bind(f.tec_set_enable, "odapi_adv_tec_set_enable");
  bind(f.tec_get_enable, "odapi_adv_tec_get_enable");
  bind(f.tec_get_stable, "odapi_adv_tec_get_stable");
  return missing;
}

// The table of a binding without a library: nothing touches a device; the saturation and TEC
// getters answer code 5 (not supported), every other getter 0, every setter succeeds.
OceanSdkFunctions absent_sdk_functions();

}  // namespace halvora::ocean
