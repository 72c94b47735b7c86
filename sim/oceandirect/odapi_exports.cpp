// The simulated OceanDirect C functions. Every entry point takes one process-wide lock, counts
// its call, and then either sets the error code injected for it or does its work. Simulated
// time runs with the wall clock plus whatever a test advanced it by.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ocean_device.hpp"
#include "oceansim.h"
#include "sim_config.hpp"

#define OD_EXPORT extern "C" __attribute__((visibility("default")))

namespace oceansim {
namespace {

using Clock = std::chrono::steady_clock;

struct Sim {
  std::mutex m;
  bool loaded = false;
  bool initialized = false;
  std::vector<OceanDevice> devices;
  std::vector<long long> probed;  // ids found by the last probe
  std::map<std::string, int> errors;
  std::map<std::string, long long> returns;
  std::map<std::string, int> calls;
  int id_fill = -1;
  Clock::time_point last_tick = Clock::now();
  double advanced = 0.0;
};

Sim& sim() {
  static Sim s;
  return s;
}

void reset_locked(Sim& s, std::vector<DeviceConfig> configs) {
  s.devices.clear();
  for (auto& c : configs) s.devices.emplace_back(std::move(c));
  s.loaded = true;
  s.initialized = false;
  s.probed.clear();
  s.errors.clear();
  s.returns.clear();
  s.calls.clear();
  s.id_fill = -1;
  s.last_tick = Clock::now();
}

// Moves every TEC by the time passed since the last call.
void tick_locked(Sim& s) {
  const auto now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - s.last_tick).count() + s.advanced;
  s.last_tick = now;
  s.advanced = 0.0;
  for (auto& d : s.devices) d.advance(seconds);
}

// One entry point's view of the simulator: locked, ticked, counted, with its injected error.
class Call {
 public:
  explicit Call(const char* name) : s_(sim()), lock_(s_.m), name_(name) {
    if (!s_.loaded) reset_locked(s_, default_config());
    tick_locked(s_);
    ++s_.calls[name_];
  }
  Sim& state() { return s_; }
  // The injected code for this function, else 0.
  int injected() const {
    auto found = s_.errors.find(name_);
    return found == s_.errors.end() ? 0 : found->second;
  }
  template <class T>
  T result(T own) const {
    auto found = s_.returns.find(name_);
    return found == s_.returns.end() ? own : static_cast<T>(found->second);
  }
  // The device behind an id for a device call, or the code that refuses the call. Type and
  // serial can be read from a probed device that is not open.
  OceanDevice* device(long long id, int* error, bool must_be_open = true) {
    int code = injected();
    if (code == 0 && !s_.initialized) code = OCEANSIM_ERR_INTERNAL;
    OceanDevice* found = nullptr;
    if (code == 0) {
      if (std::find(s_.probed.begin(), s_.probed.end(), id) != s_.probed.end()) {
        for (auto& d : s_.devices) {
          if (d.config().id == id) found = &d;
        }
      }
      if (found == nullptr || !found->attached) {
        code = OCEANSIM_ERR_NO_DEVICE;
      } else if (must_be_open && !found->open) {
        code = OCEANSIM_ERR_NOT_OPEN;
      }
    }
    if (error != nullptr) *error = code;
    return code == 0 ? found : nullptr;
  }

 private:
  Sim& s_;
  std::lock_guard<std::mutex> lock_;
  std::string name_;
};

int copy_text(const std::string& text, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  const int n = std::min<int>(static_cast<int>(text.size()), length);
  std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
  if (n < length) buffer[n] = '\0';
  return n;
}

int copy_values(const std::vector<double>& values, double* buffer, int length, int* error) {
  if (buffer == nullptr || length <= 0) {
    *error = OCEANSIM_ERR_BAD_ARGUMENT;
    return 0;
  }
  const int n = std::min<int>(static_cast<int>(values.size()), length);
  std::copy_n(values.begin(), n, buffer);
  return n;
}

OceanDevice* tec_device(Call& call, long long id, int* error) {
  OceanDevice* d = call.device(id, error);
  if (d != nullptr && !d->config().has_tec) {
    *error = OCEANSIM_ERR_FEATURE;
    return nullptr;
  }
  return d;
}

}  // namespace
}  // namespace oceansim

using oceansim::Call;
using oceansim::OceanDevice;

OD_EXPORT void odapi_initialize() {
  Call call("odapi_initialize");
  call.state().initialized = true;
}

OD_EXPORT void odapi_shutdown() {
  Call call("odapi_shutdown");
  // Everything the library had open goes with it.
  for (auto& d : call.state().devices) d.open = false;
  call.state().probed.clear();
  call.state().initialized = false;
}

OD_EXPORT int odapi_probe_devices() {
  Call call("odapi_probe_devices");
  auto& s = call.state();
  if (!s.initialized || call.injected() != 0) return call.result(0);
  s.probed.clear();
  for (const auto& d : s.devices) {
    if (d.attached) s.probed.push_back(d.config().id);
  }
  return call.result(static_cast<int>(s.probed.size()));
}

OD_EXPORT int odapi_get_number_of_device_ids() {
  Call call("odapi_get_number_of_device_ids");
  return call.result(static_cast<int>(call.state().probed.size()));
}

OD_EXPORT int odapi_get_device_ids(long* ids, unsigned int max_ids) {
  Call call("odapi_get_device_ids");
  auto& s = call.state();
  if (ids == nullptr) return call.result(0);
  std::size_t n = std::min<std::size_t>(s.probed.size(), max_ids);
  if (s.id_fill >= 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(s.id_fill));
  for (std::size_t i = 0; i < n; ++i) ids[i] = static_cast<long>(s.probed[i]);
  return call.result(static_cast<int>(n));
}

OD_EXPORT void odapi_open_device(long id, int* error) {
  Call call("odapi_open_device");
  if (OceanDevice* d = call.device(id, error, false)) d->open = true;
}

OD_EXPORT void odapi_open_device2(long id, int* error) { odapi_open_device(id, error); }

OD_EXPORT int odapi_get_open_device_status(long id, int* error) {
  Call call("odapi_get_open_device_status");
  OceanDevice* d = call.device(id, error, false);
  return d != nullptr && d->open ? 1 : 0;
}

OD_EXPORT void odapi_close_device(long id, int* error) {
  Call call("odapi_close_device");
  if (OceanDevice* d = call.device(id, error)) d->open = false;
}

OD_EXPORT int odapi_get_device_type(long id, int* error, char* buffer, int length) {
  Call call("odapi_get_device_type");
  OceanDevice* d = call.device(id, error, false);
  return call.result(d != nullptr ? oceansim::copy_text(d->config().type, buffer, length) : 0);
}

OD_EXPORT int odapi_get_device_name(long id, int* error, char* buffer, int length) {
  Call call("odapi_get_device_name");
  OceanDevice* d = call.device(id, error, false);
  return d != nullptr ? oceansim::copy_text(d->config().type, buffer, length) : 0;
}

OD_EXPORT int odapi_get_serial_number(long id, int* error, char* buffer, int length) {
  Call call("odapi_get_serial_number");
  OceanDevice* d = call.device(id, error, false);
  return call.result(d != nullptr ? oceansim::copy_text(d->config().serial, buffer, length) : 0);
}

OD_EXPORT int odapi_is_feature_enabled(long id, int* error, int feature) {
  Call call("odapi_is_feature_enabled");
  (void)feature;
  return call.device(id, error) != nullptr ? 1 : 0;
}

OD_EXPORT void odapi_set_integration_time_micros(long id, int* error, unsigned int micros) {
  Call call("odapi_set_integration_time_micros");
  OceanDevice* d = call.device(id, error);
  if (d == nullptr) return;
  if (micros < d->config().min_integration_us || micros > d->config().max_integration_us) {
    *error = OCEANSIM_ERR_OUT_OF_RANGE;
    return;
  }
  d->integration_us = static_cast<std::uint32_t>(micros);
}

// The shortest and longest integration times the device takes, in microseconds.
OD_EXPORT unsigned long odapi_get_minimum_integration_time_micros(long id, int* error) {
  Call call("odapi_get_minimum_integration_time_micros");
  OceanDevice* d = call.device(id, error);
  return call.result<unsigned long>(d != nullptr ? d->config().min_integration_us : 0);
}

OD_EXPORT unsigned long odapi_get_maximum_integration_time_micros(long id, int* error) {
  Call call("odapi_get_maximum_integration_time_micros");
  OceanDevice* d = call.device(id, error);
  return call.result<unsigned long>(d != nullptr ? d->config().max_integration_us : 0);
}

OD_EXPORT int odapi_get_spectrum_length(long id, int* error) {
  Call call("odapi_get_spectrum_length");
  OceanDevice* d = call.device(id, error);
  return call.result(d != nullptr ? d->config().pixels : 0);
}

OD_EXPORT int odapi_get_spectrum(long id, int* error, double* buffer, int length) {
  std::uint64_t wait_us = 0;
  int written = 0;
  {
    Call call("odapi_get_spectrum");
    OceanDevice* d = call.device(id, error);
    if (d == nullptr) return call.result(0);
    oceansim::Spectrum s = d->acquire();
    written = call.result(oceansim::copy_values(s.counts, buffer, length, error));
    wait_us = std::uint64_t(d->integration_us) * std::uint64_t(std::max(1, d->scans_to_average));
  }
  // The exposure takes its time; other calls go on meanwhile.
  std::this_thread::sleep_for(std::chrono::microseconds(std::min<std::uint64_t>(wait_us, 5000000)));
  return written;
}

OD_EXPORT int odapi_get_wavelengths(long id, int* error, double* buffer, int length) {
  Call call("odapi_get_wavelengths");
  OceanDevice* d = call.device(id, error);
  if (d == nullptr) return call.result(0);
  return call.result(oceansim::copy_values(d->wavelengths(), buffer, length, error));
}

OD_EXPORT int odapi_get_pixel_count(long id, int* error) {
  Call call("odapi_get_pixel_count");
  OceanDevice* d = call.device(id, error);
  return call.result(d != nullptr ? d->config().pixels : 0);
}

OD_EXPORT int odapi_get_scans_to_average(long id, int* error) {
  Call call("odapi_get_scans_to_average");
  OceanDevice* d = call.device(id, error);
  return call.result(d != nullptr ? d->scans_to_average : 0);
}

OD_EXPORT void odapi_set_scans_to_average(long id, int* error, unsigned int count) {
  Call call("odapi_set_scans_to_average");
  OceanDevice* d = call.device(id, error);
  if (d == nullptr) return;
  if (count < 1 || count > 5000) {
    *error = OCEANSIM_ERR_OUT_OF_RANGE;
    return;
  }
  d->scans_to_average = static_cast<int>(count);
}

OD_EXPORT unsigned short odapi_get_boxcar_width(long id, int* error) {
  Call call("odapi_get_boxcar_width");
  OceanDevice* d = call.device(id, error);
  return call.result(static_cast<unsigned short>(d != nullptr ? d->boxcar_width : 0));
}

OD_EXPORT void odapi_set_boxcar_width(long id, int* error, unsigned short width) {
  Call call("odapi_set_boxcar_width");
  OceanDevice* d = call.device(id, error);
  if (d == nullptr) return;
  if (width > 100) {
    *error = OCEANSIM_ERR_OUT_OF_RANGE;
    return;
  }
  d->boxcar_width = width;
}

OD_EXPORT void odapi_apply_saturation_check(long id, int* error, unsigned char enable) {
  Call call("odapi_apply_saturation_check");
  if (OceanDevice* d = call.device(id, error)) d->saturation_check = (enable & 1u) != 0;
}

OD_EXPORT unsigned char odapi_get_saturation_check(long id, int* error) {
  Call call("odapi_get_saturation_check");
  OceanDevice* d = call.device(id, error);
  return d != nullptr && d->saturation_check ? 1 : 0;
}

OD_EXPORT unsigned char odapi_get_saturated_spectrum(long id, int* error) {
  Call call("odapi_get_saturated_spectrum");
  OceanDevice* d = call.device(id, error);
  return d != nullptr && d->last_saturated ? 1 : 0;
}

OD_EXPORT int odapi_get_wavelength_coeffs(long id, int* error, double* buffer, int length) {
  Call call("odapi_get_wavelength_coeffs");
  OceanDevice* d = call.device(id, error);
  if (d == nullptr) return call.result(0);
  return call.result(oceansim::copy_values(d->config().coefficients, buffer, length, error));
}

OD_EXPORT double odapi_adv_tec_get_temperature_degrees_C(long id, int* error) {
  Call call("odapi_adv_tec_get_temperature_degrees_C");
  OceanDevice* d = oceansim::tec_device(call, id, error);
  return d != nullptr ? d->temperature() : 0.0;
}

OD_EXPORT void odapi_adv_tec_set_temperature_setpoint_degrees_C(long id, int* error,
                                                                double celsius) {
  Call call("odapi_adv_tec_set_temperature_setpoint_degrees_C");
  OceanDevice* d = oceansim::tec_device(call, id, error);
  if (d == nullptr) return;
  if (!(celsius >= -50.0 && celsius <= 40.0)) {
    *error = OCEANSIM_ERR_OUT_OF_RANGE;
    return;
  }
  d->setpoint = celsius;
}

OD_EXPORT float odapi_adv_tec_get_temperature_setpoint_degrees_C(long id, int* error) {
  Call call("odapi_adv_tec_get_temperature_setpoint_degrees_C");
  OceanDevice* d = oceansim::tec_device(call, id, error);
  return d != nullptr ? static_cast<float>(d->setpoint) : 0.0f;
}

OD_EXPORT void odapi_adv_tec_set_enable(long id, int* error, unsigned char enable) {
  Call call("odapi_adv_tec_set_enable");
  if (OceanDevice* d = oceansim::tec_device(call, id, error)) d->tec_enabled = (enable & 1u) != 0;
}

OD_EXPORT unsigned char odapi_adv_tec_get_enable(long id, int* error) {
  Call call("odapi_adv_tec_get_enable");
  OceanDevice* d = oceansim::tec_device(call, id, error);
  return d != nullptr && d->tec_enabled ? 1 : 0;
}

OD_EXPORT unsigned char odapi_adv_tec_get_stable(long id, int* error) {
  Call call("odapi_adv_tec_get_stable");
  OceanDevice* d = oceansim::tec_device(call, id, error);
  return d != nullptr && d->tec_stable() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Test controls

OD_EXPORT int oceansim_configure(const char* json) {
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  if (json == nullptr) {
    oceansim::reset_locked(s, oceansim::default_config());
    return 0;
  }
  auto devices = oceansim::parse_config(json);
  if (!devices) return -1;
  oceansim::reset_locked(s, std::move(*devices));
  return 0;
}

OD_EXPORT int oceansim_set_error(const char* function, int code) {
  if (function == nullptr) return -1;
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  if (code == 0) {
    s.errors.erase(function);
  } else {
    s.errors[function] = code;
  }
  return 0;
}

OD_EXPORT int oceansim_set_return(const char* function, long long value) {
  if (function == nullptr) return -1;
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  s.returns[function] = value;
  return 0;
}

OD_EXPORT void oceansim_set_id_fill(int count) {
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  s.id_fill = count;
}

OD_EXPORT int oceansim_call_count(const char* function) {
  if (function == nullptr) return 0;
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  auto found = s.calls.find(function);
  return found == s.calls.end() ? 0 : found->second;
}

OD_EXPORT int oceansim_initialized(void) {
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  return s.initialized ? 1 : 0;
}

OD_EXPORT int oceansim_is_open(long long id) {
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  for (const auto& d : s.devices) {
    if (d.config().id == id) return d.open ? 1 : 0;
  }
  return 0;
}

OD_EXPORT int oceansim_set_attached(long long id, int attached) {
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  for (auto& d : s.devices) {
    if (d.config().id == id) {
      d.attached = attached != 0;
      d.open = false;
      return 0;
    }
  }
  return -1;
}

OD_EXPORT int oceansim_last_setpoint(long long id, double* celsius) {
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  for (const auto& d : s.devices) {
    if (d.config().id == id) {
      if (celsius != nullptr) *celsius = d.setpoint;
      return 0;
    }
  }
  return -1;
}

OD_EXPORT void oceansim_advance_seconds(double seconds) {
  auto& s = oceansim::sim();
  std::lock_guard lock(s.m);
  if (seconds > 0.0) s.advanced += seconds;
}
