/*
 * Scripts and records an SDK table through one process-wide FakeOcean that every lambda in the
 * table reads at call time. A test first resets that state, then sets answers and error codes,
 * hands the table to the code under test, and afterwards reads back the recorded calls and values.
 * Because the table holds no data of its own, a field changed after the table was built still
 * takes effect on the next call, and several tables built in one test share the same recordings.
 */
#pragma once
// A scriptable OceanDirect table made of local functions: each records its call, sets the error
// code a test chose for it and returns what the test put in place.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ffi/ocean/ocean_sdk.hpp"

namespace halvora::testing {

using ocean::DeviceId;
using ocean::ErrorCode;

struct FakeOcean {
  // An entry refuses each call of that function until it is erased, whatever its code. The
  // initialise, shutdown, probe and two id-listing functions do not look here.
  std::map<std::string, ErrorCode> errors;  // by the function's name without "odapi_"
  // Names in call order, without arguments; a refused call is listed too.
  std::vector<std::string> calls;
  // Counts of calls, not an on/off state: shutting down does not lower this one, so tests compare
  // both totals.
  int initialized = 0;
  int shut_down = 0;
  std::int32_t probed = 1;
  // Independent of the ids below, so a test can announce more than gets written: 3 here with two
  // ids leaves the caller's third slot untouched.
  std::int32_t id_count = 1;
  std::vector<DeviceId> ids{7};              // what get_device_ids writes, in order
  std::optional<std::int32_t> ids_returned;  // default: the number written
  // Holds accepted opens only; a refused one shows up in calls alone.
  std::vector<DeviceId> opened;
  std::string type_bytes = "OSIM-1";
  std::optional<std::int32_t> type_count;  // default: the bytes' length
  std::string serial_bytes = "S-1";
  std::optional<std::int32_t> serial_count;
  std::int32_t spectrum_length = 3;
  std::optional<std::int32_t> spectrum_count;  // default: the buffer length
  std::optional<std::int32_t> wavelength_count;
  std::int32_t pixel_count = 3;
  // The setter overwrites this, so a later read returns what was set. The boxcar and setpoint
  // setters only append to their lists and leave the values read back unchanged.
  std::int32_t scans = 1;
  std::uint16_t boxcar = 0;
  std::vector<double> coefficients{400.0, 0.5};
  std::optional<std::int32_t> coefficient_count;
  double temperature = -10.25;
  float setpoint = -10.0f;
  std::vector<double> setpoints_received;
  std::vector<std::uint32_t> integration_times;
  std::vector<std::uint16_t> boxcar_widths;
  std::uint8_t enable_byte = 1;

  // Built on first use and shared by all tests in the process, hence the reset each fixture has to
  // do.
  static FakeOcean& state() {
    static FakeOcean instance;
    return instance;
  }
  // Assigns over the same object, so references taken from state() earlier stay valid.
  static void reset() { state() = FakeOcean{}; }

  int count(const std::string& name) const {
    int n = 0;
    for (const auto& call : calls) n += call == name ? 1 : 0;
    return n;
  }
  // Defined further down, since its lambdas use helpers that need the complete struct.
  static ocean::OceanSdkFunctions functions();
  // The fake table as a loaded library's: any library will do as the one it holds, since
  // nothing is called in it.
  static ocean::OceanSdkApi loaded_table() {
    // Needs a system where the C maths library has this name. The result is kept in a named
    // variable so that the library handle can be moved out of it.
    auto opened = platform::DynamicLibrary::open("libm.so.6");
    return ocean::OceanSdkApi(std::move(std::get<platform::DynamicLibrary>(opened)), functions());
  }
};

namespace fake_ocean {

inline FakeOcean& s() { return FakeOcean::state(); }

// Returns whether the call may go on. On success it does not touch *error, so the caller must have
// initialised it.
inline bool enter(const char* name, ErrorCode* error) {
  // Recorded before the lookup, so count() includes refused calls.
  s().calls.push_back(name);
  auto found = s().errors.find(name);
  if (found == s().errors.end()) return true;
  *error = found->second;
  return false;
}

// Copies no terminating zero, and the default return is the full length even when the buffer is
// shorter: "OSIM-1" into 4 bytes copies "OSIM" and returns 6.
inline std::int32_t copy_bytes(const std::string& bytes, std::optional<std::int32_t> count,
                               char* buffer, std::int32_t length) {
  std::memcpy(buffer, bytes.data(), std::min<std::size_t>(bytes.size(), std::size_t(length)));
  return count.value_or(static_cast<std::int32_t>(bytes.size()));
}

// Fills the whole buffer with base, base + 1 and so on, then may claim another count: with 3 slots
// and a count of 2, all three are written and 2 is returned.
inline std::int32_t fill(double base, std::optional<std::int32_t> count, double* buffer,
                         std::int32_t length) {
  for (std::int32_t i = 0; i < length; ++i) buffer[i] = base + i;
  return count.value_or(length);
}

}  // namespace fake_ocean

inline ocean::OceanSdkFunctions FakeOcean::functions() {
  using namespace fake_ocean;
  // Starting from the absent table leaves entries not assigned below as that function made them.
  ocean::OceanSdkFunctions f = ocean::absent_sdk_functions();
  f.initialize = [] {
    s().calls.push_back("initialize");
    ++s().initialized;
  };
  f.shutdown = [] {
    s().calls.push_back("shutdown");
    ++s().shut_down;
  };
  f.probe_devices = [] {
    s().calls.push_back("probe_devices");
    return s().probed;
  };
  f.get_number_of_device_ids = [] {
    s().calls.push_back("get_number_of_device_ids");
    return s().id_count;
  };
  f.get_device_ids = [](DeviceId* ids, std::uint32_t capacity) {
    s().calls.push_back("get_device_ids");
    // Bounded by the caller's capacity: two ids and a capacity of 3 write two and by default
    // return 2.
    std::size_t n = std::min<std::size_t>(s().ids.size(), capacity);
    for (std::size_t i = 0; i < n; ++i) ids[i] = s().ids[i];
    return s().ids_returned.value_or(static_cast<std::int32_t>(n));
  };
  f.open_device = [](DeviceId id, ErrorCode* error) {
    if (enter("open_device", error)) s().opened.push_back(id);
  };
  f.close_device = [](DeviceId, ErrorCode* error) { enter("close_device", error); };
  f.get_device_type = [](DeviceId, ErrorCode* error, char* buffer, std::int32_t length) {
    if (!enter("get_device_type", error)) return 0;
    return copy_bytes(s().type_bytes, s().type_count, buffer, length);
  };
  f.get_serial_number = [](DeviceId, ErrorCode* error, char* buffer, std::int32_t length) {
    if (!enter("get_serial_number", error)) return 0;
    return copy_bytes(s().serial_bytes, s().serial_count, buffer, length);
  };
  f.set_integration_time_micros = [](DeviceId, ErrorCode* error, std::uint32_t us) {
    if (enter("set_integration_time_micros", error)) s().integration_times.push_back(us);
  };
  f.get_spectrum_length = [](DeviceId, ErrorCode* error) {
    return enter("get_spectrum_length", error) ? s().spectrum_length : 0;
  };
  f.get_spectrum = [](DeviceId, ErrorCode* error, double* buffer, std::int32_t length) {
    if (!enter("get_spectrum", error)) return 0;
    return fill(1000.0, s().spectrum_count, buffer, length);
  };
  f.get_wavelengths = [](DeviceId, ErrorCode* error, double* buffer, std::int32_t length) {
    if (!enter("get_wavelengths", error)) return 0;
    return fill(400.0, s().wavelength_count, buffer, length);
  };
  f.get_pixel_count = [](DeviceId, ErrorCode* error) {
    return enter("get_pixel_count", error) ? s().pixel_count : 0;
  };
  f.get_scans_to_average = [](DeviceId, ErrorCode* error) {
    return enter("get_scans_to_average", error) ? s().scans : 0;
  };
  f.set_scans_to_average = [](DeviceId, ErrorCode* error, std::uint32_t count) {
    if (enter("set_scans_to_average", error)) s().scans = static_cast<std::int32_t>(count);
  };
  // The return type is spelled out because the conditional with a plain 0 would deduce int.
  f.get_boxcar_width = [](DeviceId, ErrorCode* error) -> std::uint16_t {
    return enter("get_boxcar_width", error) ? s().boxcar : 0;
  };
  f.set_boxcar_width = [](DeviceId, ErrorCode* error, std::uint16_t width) {
    if (enter("set_boxcar_width", error)) s().boxcar_widths.push_back(width);
  };
  f.get_wavelength_coeffs = [](DeviceId, ErrorCode* error, double* buffer, std::int32_t length) {
    if (!enter("get_wavelength_coeffs", error)) return 0;
    auto n = std::min<std::size_t>(s().coefficients.size(), std::size_t(length));
    std::copy_n(s().coefficients.begin(), n, buffer);
    return s().coefficient_count.value_or(static_cast<std::int32_t>(n));
  };
  f.tec_get_temperature = [](DeviceId, ErrorCode* error) {
    return enter("tec_get_temperature", error) ? s().temperature : 0.0;
  };
  f.tec_set_temperature_setpoint = [](DeviceId, ErrorCode* error, double celsius) {
    if (enter("tec_set_temperature_setpoint", error)) s().setpoints_received.push_back(celsius);
  };
  f.tec_get_temperature_setpoint = [](DeviceId, ErrorCode* error) {
    return enter("tec_get_temperature_setpoint", error) ? s().setpoint : 0.0f;
  };
  f.tec_set_enable = [](DeviceId, ErrorCode* error, std::uint8_t) {
    enter("tec_set_enable", error);
  };
  f.tec_get_enable = [](DeviceId, ErrorCode* error) -> std::uint8_t {
    return enter("tec_get_enable", error) ? s().enable_byte : 0;
  };
  f.tec_get_stable = [](DeviceId, ErrorCode* error) -> std::uint8_t {
    return enter("tec_get_stable", error) ? 1 : 0;
  };
  f.get_saturated_spectrum = [](DeviceId, ErrorCode* error) -> std::uint8_t {
    return enter("get_saturated_spectrum", error) ? 2 : 0;  // low bit clear: false
  };
  return f;
}

}  // namespace halvora::testing
