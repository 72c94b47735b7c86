#include "ffi/ocean/ocean_sdk_functions.hpp"

namespace halvora::ocean {

namespace {

// The library reports a missing feature with code 5; without a library every optional read is
// such a missing feature.
constexpr ErrorCode kFeatureMissing = 5;

void nothing() {}
void nothing_for(DeviceId, ErrorCode*) {}
template <class V>
void ignore_value(DeviceId, ErrorCode*, V) {}
std::int32_t zero() { return 0; }
std::int32_t zero_ids(DeviceId*, std::uint32_t) { return 0; }
template <class R>
R zero_for(DeviceId, ErrorCode*) {
  return 0;
}
template <class B>
std::int32_t zero_into(DeviceId, ErrorCode*, B*, std::int32_t) {
  return 0;
}
std::uint8_t absent_sdk_stub(DeviceId, ErrorCode* error) {
  *error = kFeatureMissing;
  return 0;
}
template <class F>
F absent_sdk_stub_f64(DeviceId, ErrorCode* error) {
  *error = kFeatureMissing;
  return 0.0;
}

}  // namespace

OceanSdkFunctions absent_sdk_functions() {
  return OceanSdkFunctions{
      nothing,                      // initialize
      nothing,                      // shutdown
      zero,                         // probe_devices
      zero,                         // get_number_of_device_ids
      zero_ids,                     // get_device_ids
      nothing_for,                  // open_device
      nothing,                      // open_device2
      nothing,                      // get_open_device_status
      nothing_for,                  // close_device
      zero_into<char>,              // get_device_type
      nothing,                      // get_device_name
      zero_into<char>,              // get_serial_number
      nothing,                      // is_feature_enabled
      ignore_value<std::uint32_t>,  // set_integration_time_micros
      zero_for<std::int32_t>,       // get_spectrum_length
      zero_into<double>,            // get_spectrum
      zero_into<double>,            // get_wavelengths
      zero_for<std::int32_t>,       // get_pixel_count
      zero_for<std::int32_t>,       // get_scans_to_average
      ignore_value<std::uint32_t>,  // set_scans_to_average
      zero_for<std::uint16_t>,      // get_boxcar_width
      ignore_value<std::uint16_t>,  // set_boxcar_width
      ignore_value<std::uint8_t>,   // apply_saturation_check
      absent_sdk_stub,              // get_saturation_check
      absent_sdk_stub,              // get_saturated_spectrum
      zero_into<double>,            // get_wavelength_coeffs
      absent_sdk_stub_f64<double>,  // tec_get_temperature
      ignore_value<double>,         // tec_set_temperature_setpoint
      absent_sdk_stub_f64<float>,   // tec_get_temperature_setpoint
      ignore_value<std::uint8_t>,   // tec_set_enable
      absent_sdk_stub,              // tec_get_enable
      absent_sdk_stub,              // tec_get_stable
  };
}

}  // namespace halvora::ocean
