#include "adapters/tolvex/tolvex_extensions.hpp"

#include <cstdio>
#include <optional>
#include <variant>

namespace halvora::tolvex {

namespace {

using nlohmann::json;
using Reply = device_bridge::BridgeResponse<json>;

// A payload refused before the device is touched.
struct Refused {};
// What a route produced: its data, a payload refusal, or the binding's failure.
using Outcome = std::variant<json, Refused, BridgeErrorKind>;
using Handler = Outcome (*)(const TolvexSdk&, const json&);

// Keys are looked up only in an object payload; any other payload has none.
const json* member(const json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// A JSON number written as a non-negative integer, within max.
std::optional<std::uint64_t> unsigned_value(const json* value, std::uint64_t max) {
  if (value == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  if (value->is_number_unsigned()) {
    n = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> read_unsigned(const json& payload, const char* key,
                                           std::uint64_t max) {
  return unsigned_value(member(payload, key), max);
}

std::optional<bool> read_bool(const json& payload, const char* key) {
  const json* value = member(payload, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::vector<std::uint8_t>> read_sector_bytes(const json& payload, const char* key) {
  const json* value = member(payload, key);
  if (value == nullptr || !value->is_array() || value->size() > kFlashSectorBytes) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value->size());
  for (const auto& element : *value) {
    auto byte = unsigned_value(&element, 0xFF);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*byte));
  }
  return bytes;
}

template <class T>
Outcome with_value(const SdkResult<T>& result, json data) {
  if (!result.ok()) return result.error();
  return data;
}

Outcome after_status(const SdkStatus& status, json data) {
  if (status) return *status;
  return data;
}

Outcome get_mode(const TolvexSdk& sdk, const json&) {
  auto mode = tolvex_sdk_get_xenon_mode(sdk);
  return with_value(mode, mode.ok() ? json{{"mode", mode.value()}} : json());
}

Outcome set_mode(const TolvexSdk& sdk, const json& payload) {
  auto mode = read_unsigned(payload, "mode", 0xFF);
  if (!mode) return Refused{};
  return after_status(tolvex_sdk_set_xenon_mode(sdk, static_cast<std::uint8_t>(*mode)),
                      {{"mode", *mode}});
}

Outcome get_pulse(const TolvexSdk& sdk, const json&) {
  auto pulse = tolvex_sdk_get_xenon_pulse(sdk);
  if (!pulse.ok()) return pulse.error();
  return json{{"high_10ns", pulse.value().second}, {"period_10ns", pulse.value().first}};
}

Outcome set_pulse(const TolvexSdk& sdk, const json& payload) {
  auto period = read_unsigned(payload, "period_10ns", UINT32_MAX);
  if (!period) return Refused{};
  auto high = read_unsigned(payload, "high_10ns", UINT32_MAX);
  if (!high) return Refused{};
  return after_status(tolvex_sdk_set_xenon_pulse(sdk, static_cast<std::uint32_t>(*period),
                                                 static_cast<std::uint32_t>(*high)),
                      {{"high_10ns", *high}, {"period_10ns", *period}});
}

Outcome get_trigger(const TolvexSdk& sdk, const json&) {
  auto config = tolvex_sdk_get_external_trigger_config(sdk);
  if (!config.ok()) return config.error();
  const TriggerConfig& c = config.value();
  return json{
      {"enabled", c.enabled != 0}, {"scan_count", c.scan_count}, {"trigger_type", c.trigger_type}};
}

Outcome set_trigger(const TolvexSdk& sdk, const json& payload) {
  auto enabled = read_bool(payload, "enabled");
  if (!enabled) return Refused{};
  auto type = read_unsigned(payload, "trigger_type", 0xFF);
  if (!type) return Refused{};
  auto count = read_unsigned(payload, "scan_count", 0xFF);
  if (!count) return Refused{};
  TriggerConfig config{static_cast<std::uint8_t>(*enabled ? 1 : 0),
                       static_cast<std::uint8_t>(*type), static_cast<std::uint8_t>(*count)};
  return after_status(tolvex_sdk_set_external_trigger_config(sdk, config),
                      {{"enabled", *enabled}, {"scan_count", *count}, {"trigger_type", *type}});
}

Outcome get_dac(const TolvexSdk& sdk, const json&) {
  auto code = tolvex_sdk_get_dac_voltage(sdk);
  return with_value(code, code.ok() ? json{{"dac_value", code.value()}} : json());
}

Outcome set_dac(const TolvexSdk& sdk, const json& payload) {
  auto code = read_unsigned(payload, "dac_value", kMaxDacCode);
  if (!code) return Refused{};
  return after_status(tolvex_sdk_set_dac_voltage(sdk, static_cast<std::uint16_t>(*code)),
                      {{"dac_value", *code}});
}

// The device's guard byte opens the flash for writing; "writes_open" says so in plain words,
// so that nobody reads the open state as a protection.
Outcome get_writes_open(const TolvexSdk& sdk, const json&) {
  auto open = tolvex_sdk_get_flash_write_protect(sdk);
  return with_value(open, open.ok() ? json{{"writes_open", open.value()}} : json());
}

Outcome open_flash_writes(const TolvexSdk& sdk, const json&) {
  return after_status(tolvex_sdk_set_flash_write_protect(sdk), {{"writes_open", true}});
}

Outcome read_sector(const TolvexSdk& sdk, const json& payload) {
  auto sector = read_unsigned(payload, "sector", 0xFFFF);
  if (!sector) return Refused{};
  std::uint64_t max_len = 64;
  if (const json* value = member(payload, "max_len"); unsigned_value(value, UINT64_MAX)) {
    max_len = *unsigned_value(value, UINT64_MAX);
    if (max_len > kFlashSectorBytes) return Refused{};
  }
  auto bytes = tolvex_sdk_flash_read(sdk, static_cast<std::uint32_t>(*sector),
                                     static_cast<std::size_t>(max_len));
  if (!bytes.ok()) return bytes.error();
  return json{{"data", bytes.value()}, {"sector", *sector}};
}

Outcome write_sector(const TolvexSdk& sdk, const json& payload) {
  auto sector = read_unsigned(payload, "sector", 0xFFFF);
  if (!sector) return Refused{};
  auto bytes = read_sector_bytes(payload, "data");
  if (!bytes) return Refused{};
  return after_status(tolvex_sdk_flash_write(sdk, static_cast<std::uint32_t>(*sector), *bytes),
                      {{"sector", *sector}, {"written", bytes->size()}});
}

Outcome get_serial(const TolvexSdk& sdk, const json&) {
  auto serial = tolvex_sdk_get_serial_number(sdk);
  return with_value(serial, serial.ok() ? json{{"serial_number", serial.value()}} : json());
}

Outcome get_detector_serial(const TolvexSdk& sdk, const json&) {
  auto serial = tolvex_sdk_get_detector_serial_number(sdk);
  return with_value(serial,
                    serial.ok() ? json{{"detector_serial_number", serial.value()}} : json());
}

struct Route {
  const char* ns;
  const char* command;
  const char* label;
  const char* raw_function;
  Handler handler;
};

// The flash commands keep the names callers use; their labels say what the device does.
constexpr Route kRoutes[] = {
    {"tolvex.xenon", "get_mode", "Get Xenon mode", "quz_get_xenon_mode", get_mode},
    {"tolvex.xenon", "set_mode", "Set Xenon mode", "quz_set_xenon_mode", set_mode},
    {"tolvex.xenon", "get_pulse", "Get Xenon pulse", "quz_get_xenon_pulse", get_pulse},
    {"tolvex.xenon", "set_pulse", "Set Xenon pulse", "quz_set_xenon_pulse", set_pulse},
    {"tolvex.trigger", "get_config", "Get external trigger config",
     "quz_get_external_trigger_config", get_trigger},
    {"tolvex.trigger", "set_config", "Set external trigger config",
     "quz_set_external_trigger_config", set_trigger},
    {"tolvex.dac", "get_voltage", "Get DAC voltage", "quz_get_dac_voltage", get_dac},
    {"tolvex.dac", "set_voltage", "Set DAC voltage", "quz_set_dac_voltage", set_dac},
    {"tolvex.flash", "get_write_protect", "Get whether flash writes are open",
     "quz_get_flash_write_protect", get_writes_open},
    {"tolvex.flash", "enable_write_protect", "Open flash for writing (lifts write protection)",
     "quz_set_flash_write_protect", open_flash_writes},
    {"tolvex.flash", "read_sector", "Read flash sector", "quz_flash_read", read_sector},
    {"tolvex.flash", "write_sector", "Write flash sector", "quz_flash_write", write_sector},
    {"tolvex.serial", "get_serial_number", "Get serial number", "quz_get_serial_number",
     get_serial},
    {"tolvex.serial", "get_detector_serial_number", "Get detector serial number",
     "quz_get_detector_serial_number", get_detector_serial},
};

}  // namespace

const std::vector<models::ExtensionCommand>& tolvex_extension_commands() {
  static const std::vector<models::ExtensionCommand> commands = [] {
    std::vector<models::ExtensionCommand> list;
    for (const Route& route : kRoutes) list.push_back({route.ns, route.command, route.label});
    return list;
  }();
  return commands;
}

std::vector<models::ExtensionCommand> TolvexExtensions::list_extension_commands() const {
  return tolvex_extension_commands();
}

Reply TolvexExtensions::call_extension(const std::string& ns, const std::string& command,
                                       json payload) {
  const Route* route = nullptr;
  for (const Route& candidate : kRoutes) {
    if (ns == candidate.ns && command == candidate.command) route = &candidate;
  }
  if (route == nullptr) {
    Reply reply =
        Reply::unknown_extension_route(models::VendorKind::Tolvex, ns, command, session_id_);
    std::fprintf(stderr,
                 "tolvex extension route invalid: session_id=%s, namespace=%s, command=%s, "
                 "meta=%s\n",
                 session_id_.c_str(), ns.c_str(), command.c_str(),
                 models::diagnostic_text(*reply.meta).c_str());
    return reply;
  }

  Outcome outcome = route->handler(sdk_, payload);
  if (auto* data = std::get_if<json>(&outcome)) {
    return Reply::ok(models::VendorKind::Tolvex, std::move(*data));
  }
  if (std::holds_alternative<Refused>(outcome)) {
    return Reply::failure(models::VendorKind::Tolvex, BridgeErrorKind::InvalidParameter);
  }
  const BridgeErrorKind kind = std::get<BridgeErrorKind>(outcome);
  if (kind != BridgeErrorKind::UnsupportedFeature) {
    return Reply::failure(models::VendorKind::Tolvex, kind);
  }
  Reply reply = Reply::vendor_function_missing(
      models::VendorKind::Tolvex, route->raw_function,
      "Tolvex extension command unsupported: namespace=" + ns + ", command=" + command,
      session_id_);
  std::fprintf(stderr,
               "tolvex extension unsupported: session_id=%s, namespace=%s, command=%s, "
               "raw_function=%s, meta=%s\n",
               session_id_.c_str(), ns.c_str(), command.c_str(), route->raw_function,
               models::diagnostic_text(*reply.meta).c_str());
  return reply;
}

}  // namespace halvora::tolvex
