#include "adapters/tolvex/tolvex_sdk.hpp"

#include <array>
#include <cstdio>

namespace halvora::tolvex {

namespace {

constexpr std::size_t kTextBuffer = 128;
constexpr std::uint32_t kMaxByteSetting = 255;

// Calls a text export with a zero-filled 128-byte buffer.
SdkResult<std::string> read_text(const TolvexSdk& sdk, const char* name,
                                 BridgeErrorKind when_missing) {
  auto fn = sdk.get<quz::TextOut>(name);
  if (fn == nullptr) return when_missing;
  std::array<char, kTextBuffer> buffer{};
  QuzStatus status = fn(buffer.data(), static_cast<int>(buffer.size()));
  if (status < 0) return *map_quz_status(status);
  auto text = c_buffer_to_string(buffer.data(), buffer.size());
  if (!text) return BridgeErrorKind::TransportError;
  return std::move(*text);
}

SdkResult<std::string> read_c_string_via(const TolvexSdk& sdk, const char* name) {
  return read_text(sdk, name, BridgeErrorKind::SdkInternalError);
}

SdkResult<std::string> read_c_string_export(const TolvexSdk& sdk, const char* name) {
  return read_text(sdk, name, BridgeErrorKind::UnsupportedFeature);
}

template <class Fn, class Out>
SdkResult<Out> read_value(const TolvexSdk& sdk, const char* name, BridgeErrorKind when_missing) {
  auto fn = sdk.get<Fn>(name);
  if (fn == nullptr) return when_missing;
  Out value{};
  if (auto kind = map_quz_status(fn(&value))) return *kind;
  return value;
}

template <class Fn, class... Args>
SdkStatus call_setter(const TolvexSdk& sdk, const char* name, BridgeErrorKind when_missing,
                      Args... args) {
  auto fn = sdk.get<Fn>(name);
  if (fn == nullptr) return when_missing;
  return map_quz_status(fn(args...));
}

// The runtime reading, falling back to the stored one only when the runtime one is not offered.
template <class Out>
SdkResult<std::uint32_t> runtime_or_stored(const TolvexSdk& sdk, const char* runtime,
                                           const char* stored) {
  using Fn = QuzStatus (*)(Out*);
  auto first = read_value<Fn, Out>(sdk, runtime, BridgeErrorKind::UnsupportedFeature);
  if (first.ok()) return static_cast<std::uint32_t>(first.value());
  if (first.error() != BridgeErrorKind::UnsupportedFeature) return first.error();
  auto second = read_value<Fn, Out>(sdk, stored, BridgeErrorKind::SdkInternalError);
  if (!second.ok()) return second.error();
  return static_cast<std::uint32_t>(second.value());
}

}  // namespace

void report_invalid_payload(const char* what, std::size_t count, std::size_t length) {
  std::fprintf(stderr, "invalid tolvex %s payload: count=%zu, len=%zu\n", what, count, length);
}

SdkStatus tolvex_sdk_open_device_by_chip_serial(const TolvexSdk& sdk, const std::string& serial) {
  if (serial.find('\0') != std::string::npos) return BridgeErrorKind::InvalidParameter;
  auto fn = sdk.get<quz::OpenBySerial>("quz_open_device_by_chip_serial");
  if (fn == nullptr) return BridgeErrorKind::SdkInternalError;
  return map_quz_status(fn(serial.c_str()));
}

SdkResult<std::string> tolvex_sdk_open_device(const TolvexSdk& sdk,
                                              const models::DeviceSelector& selector) {
  if (const auto* usb = std::get_if<models::UsbIndex>(&selector)) {
    auto fn = sdk.get<quz::OpenByIndex>("quz_open_device");
    if (fn == nullptr) return BridgeErrorKind::SdkInternalError;
    // Indices beyond int cannot name a device the driver lists.
    if (usb->index > static_cast<std::uint32_t>(INT32_MAX)) return BridgeErrorKind::DeviceNotFound;
    if (auto kind = map_quz_status(fn(static_cast<int>(usb->index)))) return *kind;
    auto serial = read_c_string_via(sdk, "quz_get_serial_number");
    // A blank serial would make an empty session id.
    if (serial.ok() && !trim_text(serial.value()).empty()) return std::move(serial.value());
    return "tolvex-usb-" + std::to_string(usb->index);
  }
  const std::string& text = std::holds_alternative<models::SerialNumber>(selector)
                                ? std::get<models::SerialNumber>(selector).serial
                                : std::get<models::VendorDeviceId>(selector).id;
  if (auto kind = tolvex_sdk_open_device_by_chip_serial(sdk, text)) return *kind;
  return text;
}

SdkStatus tolvex_sdk_close_device(const TolvexSdk& sdk) {
  auto fn = sdk.get<quz::Close>("quz_close_device");
  if (fn == nullptr) return BridgeErrorKind::SdkInternalError;
  fn();
  return std::nullopt;
}

SdkResult<int> tolvex_sdk_is_open(const TolvexSdk& sdk) {
  auto fn = sdk.get<quz::IsOpen>("quz_is_open");
  if (fn == nullptr) return BridgeErrorKind::SdkInternalError;
  int status = fn();
  if (status < 0) return *map_quz_status(status);
  return status == 0 ? 0 : 1;
}

SdkResult<models::DeviceInfo> tolvex_sdk_get_device_info(const TolvexSdk& sdk) {
  auto fn = sdk.get<quz::DeviceInfoOut>("quz_get_device_info");
  if (fn == nullptr) return BridgeErrorKind::UnsupportedFeature;
  QuzDeviceInfo raw{};
  if (auto kind = map_quz_status(fn(&raw))) return *kind;
  auto model = c_buffer_to_string(raw.model, sizeof raw.model);
  auto serial = c_buffer_to_string(raw.serial_number, sizeof raw.serial_number);
  auto hardware = c_buffer_to_string(raw.hardware_version, sizeof raw.hardware_version);
  if (!model || !serial || !hardware) return BridgeErrorKind::TransportError;
  std::string firmware = trim_text(*hardware);
  models::DeviceInfo info{std::move(*model), std::move(*serial), std::nullopt, std::nullopt};
  if (!firmware.empty()) info.firmware_version = std::move(firmware);
  return info;
}

SdkResult<models::DeviceInfo> read_device_identity(const TolvexSdk& sdk) {
  auto open = tolvex_sdk_is_open(sdk);
  if (!open.ok()) return open.error();
  if (open.value() == 0) return BridgeErrorKind::DeviceNotOpen;
  auto info = tolvex_sdk_get_device_info(sdk);
  if (info.ok()) return info;
  // The one-by-one reads stand in for a library that cannot give the record, not for a device
  // that did not answer: asking again would only rebuild an identity from texts it keeps itself.
  switch (info.error()) {
    case BridgeErrorKind::TransportError:
    case BridgeErrorKind::Timeout:
    case BridgeErrorKind::DeviceNotFound:
      return info.error();
    default:
      break;
  }
  auto model = read_c_string_via(sdk, "quz_get_device_model");
  if (!model.ok()) return model.error();
  auto serial = read_c_string_via(sdk, "quz_get_serial_number");
  if (!serial.ok()) return serial.error();
  return models::DeviceInfo{std::move(model.value()), std::move(serial.value()), std::nullopt,
                            std::nullopt};
}

SdkResult<std::int32_t> tolvex_sdk_get_capabilities(const TolvexSdk& sdk) {
  return read_value<quz::IntOut, int>(sdk, "quz_get_capabilities",
                                      BridgeErrorKind::UnsupportedFeature);
}

SdkResult<std::uint32_t> tolvex_sdk_get_integration_time(const TolvexSdk& sdk) {
  return runtime_or_stored<std::uint32_t>(sdk, "quz_get_integration_time",
                                          "quz_get_stored_integration_time");
}

SdkStatus tolvex_sdk_set_integration_time(const TolvexSdk& sdk, std::uint32_t us) {
  if (us > kMaxIntegrationTimeUs) return BridgeErrorKind::InvalidParameter;
  return call_setter<quz::U32In>(sdk, "quz_set_integration_time", BridgeErrorKind::SdkInternalError,
                                 us);
}

SdkResult<std::uint32_t> tolvex_sdk_get_average_number(const TolvexSdk& sdk) {
  return runtime_or_stored<std::uint8_t>(sdk, "quz_get_average_number",
                                         "quz_get_stored_average_number");
}

SdkStatus tolvex_sdk_set_average_number(const TolvexSdk& sdk, std::uint32_t count) {
  if (count > kMaxByteSetting) return BridgeErrorKind::InvalidParameter;
  return call_setter<quz::IntIn>(sdk, "quz_set_average_number", BridgeErrorKind::SdkInternalError,
                                 static_cast<int>(count));
}

SdkResult<std::uint32_t> tolvex_sdk_get_stored_smoothing_width(const TolvexSdk& sdk) {
  auto width = read_value<quz::U8Out, std::uint8_t>(sdk, "quz_get_stored_smoothing_width",
                                                    BridgeErrorKind::SdkInternalError);
  if (!width.ok()) return width.error();
  return std::uint32_t{width.value()};
}

SdkStatus tolvex_sdk_set_stored_smoothing_width(const TolvexSdk& sdk, std::uint32_t width) {
  if (width > kMaxByteSetting) return BridgeErrorKind::InvalidParameter;
  return call_setter<quz::U8In>(sdk, "quz_set_stored_smoothing_width",
                                BridgeErrorKind::SdkInternalError,
                                static_cast<std::uint8_t>(width));
}

SdkResult<std::uint16_t> tolvex_sdk_get_pixel_count(const TolvexSdk& sdk) {
  return read_value<quz::U16Out, std::uint16_t>(sdk, "quz_get_wavelength_count",
                                                BridgeErrorKind::SdkInternalError);
}

SdkResult<std::vector<double>> tolvex_sdk_read_wavelengths(const TolvexSdk& sdk) {
  auto count = tolvex_sdk_get_pixel_count(sdk);
  if (!count.ok()) return count.error();
  auto fn = sdk.get<quz::DoublesOut>("quz_get_full_wavelength_data");
  if (fn == nullptr) return BridgeErrorKind::SdkInternalError;
  std::size_t n = count.value();
  std::vector<double> values(n, 0.0);
  if (auto kind = map_quz_status(fn(values.data(), static_cast<int>(n)))) return *kind;
  if (n == 0 || values.size() != n) {
    report_invalid_payload("wavelengths", n, values.size());
    return BridgeErrorKind::SdkInternalError;
  }
  return values;
}

SdkResult<std::vector<double>> tolvex_sdk_read_intensities(const TolvexSdk& sdk, std::size_t n) {
  auto fn = sdk.get<quz::CountsOut>("quz_get_full_spectrum_data");
  if (fn == nullptr) return BridgeErrorKind::SdkInternalError;
  if (n > static_cast<std::size_t>(INT32_MAX)) return BridgeErrorKind::InvalidParameter;
  std::vector<std::uint16_t> counts(n, 0);
  if (auto kind = map_quz_status(fn(counts.data(), static_cast<int>(n)))) return *kind;
  if (n == 0 || counts.size() != n) {
    report_invalid_payload("intensities", n, counts.size());
    return BridgeErrorKind::SdkInternalError;
  }
  return std::vector<double>(counts.begin(), counts.end());
}

SdkResult<std::vector<double>> tolvex_sdk_get_calibration_coefficients(const TolvexSdk& sdk) {
  auto fn = sdk.get<quz::Coefficients>("quz_get_calibration_coefficients");
  if (fn == nullptr) return BridgeErrorKind::UnsupportedFeature;
  std::vector<double> coefficients(4, 0.0);
  if (auto kind = map_quz_status(fn(coefficients.data()))) return *kind;
  return coefficients;
}

SdkResult<std::string> tolvex_sdk_get_serial_number(const TolvexSdk& sdk) {
  auto serial = read_c_string_export(sdk, "quz_get_serial_number");
  if (!serial.ok()) return serial;
  // The NIR family's library answers a fixed text without asking the device, so that answer
  // alone would identify a device that has gone quiet or away. The model request is the
  // family's cheapest exchange: its failure is the serial's.
  int protocol = 0;
  auto family = sdk.get<quz::IntOut>("quz_get_device_protocol");
  if (family != nullptr && family(&protocol) == 0 && protocol == kNirProtocol) {
    auto model = read_c_string_via(sdk, "quz_get_device_model");
    if (!model.ok()) return model.error();
  }
  return serial;
}

SdkResult<std::string> tolvex_sdk_get_detector_serial_number(const TolvexSdk& sdk) {
  return read_c_string_export(sdk, "quz_get_detector_serial_number");
}

SdkResult<std::uint8_t> tolvex_sdk_get_xenon_mode(const TolvexSdk& sdk) {
  return read_value<quz::U8Out, std::uint8_t>(sdk, "quz_get_xenon_mode",
                                              BridgeErrorKind::UnsupportedFeature);
}

SdkStatus tolvex_sdk_set_xenon_mode(const TolvexSdk& sdk, std::uint8_t mode) {
  return call_setter<quz::U8In>(sdk, "quz_set_xenon_mode", BridgeErrorKind::UnsupportedFeature,
                                mode);
}

SdkResult<std::pair<std::uint32_t, std::uint32_t>> tolvex_sdk_get_xenon_pulse(
    const TolvexSdk& sdk) {
  auto fn = sdk.get<quz::PulseOut>("quz_get_xenon_pulse");
  if (fn == nullptr) return BridgeErrorKind::UnsupportedFeature;
  std::uint32_t period = 0, high = 0;
  if (auto kind = map_quz_status(fn(&period, &high))) return *kind;
  return std::pair{period, high};
}

SdkStatus tolvex_sdk_set_xenon_pulse(const TolvexSdk& sdk, std::uint32_t period_10ns,
                                     std::uint32_t high_10ns) {
  return call_setter<quz::PulseIn>(sdk, "quz_set_xenon_pulse", BridgeErrorKind::UnsupportedFeature,
                                   period_10ns, high_10ns);
}

SdkResult<std::uint16_t> tolvex_sdk_get_dac_voltage(const TolvexSdk& sdk) {
  return read_value<quz::U16Out, std::uint16_t>(sdk, "quz_get_dac_voltage",
                                                BridgeErrorKind::UnsupportedFeature);
}

SdkStatus tolvex_sdk_set_dac_voltage(const TolvexSdk& sdk, std::uint16_t code) {
  return call_setter<quz::U16In>(sdk, "quz_set_dac_voltage", BridgeErrorKind::UnsupportedFeature,
                                 code);
}

SdkResult<TriggerConfig> tolvex_sdk_get_external_trigger_config(const TolvexSdk& sdk) {
  auto fn = sdk.get<quz::TriggerOut>("quz_get_external_trigger_config");
  if (fn == nullptr) return BridgeErrorKind::UnsupportedFeature;
  TriggerConfig config;
  if (auto kind = map_quz_status(fn(&config.enabled, &config.trigger_type, &config.scan_count))) {
    return *kind;
  }
  return config;
}

SdkStatus tolvex_sdk_set_external_trigger_config(const TolvexSdk& sdk, TriggerConfig config) {
  return call_setter<quz::TriggerIn>(sdk, "quz_set_external_trigger_config",
                                     BridgeErrorKind::UnsupportedFeature, config.enabled,
                                     config.trigger_type, config.scan_count);
}

SdkResult<bool> tolvex_sdk_get_flash_write_protect(const TolvexSdk& sdk) {
  auto open = read_value<quz::IntOut, int>(sdk, "quz_get_flash_write_protect",
                                           BridgeErrorKind::UnsupportedFeature);
  if (!open.ok()) return open.error();
  return open.value() != 0;
}

SdkStatus tolvex_sdk_set_flash_write_protect(const TolvexSdk& sdk) {
  return call_setter<quz::NoArgs>(sdk, "quz_set_flash_write_protect",
                                  BridgeErrorKind::UnsupportedFeature);
}

SdkResult<std::vector<std::uint8_t>> tolvex_sdk_flash_read(const TolvexSdk& sdk,
                                                           std::uint32_t sector,
                                                           std::size_t max_len) {
  auto fn = sdk.get<quz::FlashRead>("quz_flash_read");
  if (fn == nullptr) return BridgeErrorKind::UnsupportedFeature;
  if (max_len > static_cast<std::size_t>(INT32_MAX) ||
      sector > static_cast<std::uint32_t>(INT32_MAX)) {
    return BridgeErrorKind::InvalidParameter;
  }
  std::vector<std::uint8_t> buffer(max_len, 0);
  QuzStatus placed = fn(static_cast<int>(sector), buffer.data(), static_cast<int>(max_len));
  if (placed < 0) return *map_quz_status(placed);
  // Nothing placed is nothing read, not a buffer of zeros.
  if (static_cast<std::size_t>(placed) <= max_len) buffer.resize(static_cast<std::size_t>(placed));
  return buffer;
}

SdkStatus tolvex_sdk_flash_write(const TolvexSdk& sdk, std::uint32_t sector,
                                 const std::vector<std::uint8_t>& bytes) {
  auto fn = sdk.get<quz::FlashWrite>("quz_flash_write");
  if (fn == nullptr) return BridgeErrorKind::UnsupportedFeature;
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
      sector > static_cast<std::uint32_t>(INT32_MAX)) {
    return BridgeErrorKind::InvalidParameter;
  }
  return map_quz_status(fn(static_cast<int>(sector), bytes.data(), static_cast<int>(bytes.size())));
}

}  // namespace halvora::tolvex
