#pragma once
// The binding to one loaded copy of the device library. Exports are looked up by name on every
// call, so a library that lacks one still loads and only the operations needing it fail.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/tolvex/quz_exports.hpp"
#include "adapters/tolvex/quz_status.hpp"
#include "bridge/models/identifiers.hpp"
#include "bridge/models/kind_result.hpp"
#include "bridge/models/payload_records.hpp"

namespace halvora::tolvex {

template <class T>
using SdkResult = models::KindResult<T>;
using SdkStatus = models::KindStatus;

// Where the exports of one loaded library come from.
class ExportTable {
 public:
  virtual ~ExportTable() = default;
  virtual void* find(const char* name) const = 0;
};

struct TolvexSdk {
  std::filesystem::path path;
  // Shared by the backend and every session opened through it; unloaded with the last holder.
  std::shared_ptr<const ExportTable> exports;

  template <class F>
  F get(const char* name) const {
    return reinterpret_cast<F>(exports->find(name));
  }
};

// Library files in the order they are tried.
std::vector<std::filesystem::path> device_library_candidates();
SdkResult<TolvexSdk> load_library_at(const std::filesystem::path& path);
// The first candidate that exists; one that exists but does not load ends the search.
SdkResult<TolvexSdk> load_device_library();

// Opens by index or chip serial; the data is the device's name, the session id.
SdkResult<std::string> tolvex_sdk_open_device(const TolvexSdk& sdk,
                                              const models::DeviceSelector& selector);
SdkStatus tolvex_sdk_open_device_by_chip_serial(const TolvexSdk& sdk, const std::string& serial);
SdkStatus tolvex_sdk_close_device(const TolvexSdk& sdk);
// 1 while a device is open, else 0.
SdkResult<int> tolvex_sdk_is_open(const TolvexSdk& sdk);
SdkResult<models::DeviceInfo> read_device_identity(const TolvexSdk& sdk);
SdkResult<models::DeviceInfo> tolvex_sdk_get_device_info(const TolvexSdk& sdk);
SdkResult<std::int32_t> tolvex_sdk_get_capabilities(const TolvexSdk& sdk);
SdkResult<std::uint32_t> tolvex_sdk_get_integration_time(const TolvexSdk& sdk);
// The library waits at most 120 s for one spectrum (exposure times averages plus a second), so
// a longer exposure can only end in time-outs and retries; above this it refuses without a call.
inline constexpr std::uint32_t kMaxIntegrationTimeUs = 60'000'000;
SdkStatus tolvex_sdk_set_integration_time(const TolvexSdk& sdk, std::uint32_t us);
SdkResult<std::uint32_t> tolvex_sdk_get_average_number(const TolvexSdk& sdk);
SdkStatus tolvex_sdk_set_average_number(const TolvexSdk& sdk, std::uint32_t count);
SdkResult<std::uint32_t> tolvex_sdk_get_stored_smoothing_width(const TolvexSdk& sdk);
SdkStatus tolvex_sdk_set_stored_smoothing_width(const TolvexSdk& sdk, std::uint32_t width);
SdkResult<std::uint16_t> tolvex_sdk_get_pixel_count(const TolvexSdk& sdk);
SdkResult<std::vector<double>> tolvex_sdk_read_wavelengths(const TolvexSdk& sdk);
SdkResult<std::vector<double>> tolvex_sdk_read_intensities(const TolvexSdk& sdk, std::size_t n);
SdkResult<std::vector<double>> tolvex_sdk_get_calibration_coefficients(const TolvexSdk& sdk);
SdkResult<std::string> tolvex_sdk_get_serial_number(const TolvexSdk& sdk);
SdkResult<std::string> tolvex_sdk_get_detector_serial_number(const TolvexSdk& sdk);

SdkResult<std::uint8_t> tolvex_sdk_get_xenon_mode(const TolvexSdk& sdk);
SdkStatus tolvex_sdk_set_xenon_mode(const TolvexSdk& sdk, std::uint8_t mode);
SdkResult<std::pair<std::uint32_t, std::uint32_t>> tolvex_sdk_get_xenon_pulse(const TolvexSdk& sdk);
SdkStatus tolvex_sdk_set_xenon_pulse(const TolvexSdk& sdk, std::uint32_t period_10ns,
                                     std::uint32_t high_10ns);
SdkResult<std::uint16_t> tolvex_sdk_get_dac_voltage(const TolvexSdk& sdk);
SdkStatus tolvex_sdk_set_dac_voltage(const TolvexSdk& sdk, std::uint16_t code);
struct TriggerConfig {
  std::uint8_t enabled = 0;
  std::uint8_t trigger_type = 0;
  std::uint8_t scan_count = 0;
};
SdkResult<TriggerConfig> tolvex_sdk_get_external_trigger_config(const TolvexSdk& sdk);
SdkStatus tolvex_sdk_set_external_trigger_config(const TolvexSdk& sdk, TriggerConfig config);
SdkResult<bool> tolvex_sdk_get_flash_write_protect(const TolvexSdk& sdk);
SdkStatus tolvex_sdk_set_flash_write_protect(const TolvexSdk& sdk);
SdkResult<std::vector<std::uint8_t>> tolvex_sdk_flash_read(const TolvexSdk& sdk,
                                                           std::uint32_t sector,
                                                           std::size_t max_len);
SdkStatus tolvex_sdk_flash_write(const TolvexSdk& sdk, std::uint32_t sector,
                                 const std::vector<std::uint8_t>& bytes);

// Writes "invalid tolvex {what} payload: count=..., len=..." to standard error.
void report_invalid_payload(const char* what, std::size_t count, std::size_t length);

}  // namespace halvora::tolvex
