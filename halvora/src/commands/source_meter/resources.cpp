#include "commands/source_meter/resources.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "commands/source_meter/communication_log.hpp"
#include "lib/text.hpp"
#include "commands/source_meter/visa_io.hpp"
#include "commands/source_meter/visa_limits.hpp"
#include "commands/source_meter/visa_runtime.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

// `?*` matches any run of characters. USB, serial and GPIB names are searched for, so a TCPIP
// instrument is not listed but can still be typed in.
constexpr std::array<const char*, 3> kSearchExpressions = {"USB?*INSTR", "ASRL?*INSTR",
                                                           "GPIB?*INSTR"};
constexpr std::size_t kDescriptorBytes = 512;

std::string descriptor_text(const char* buffer) {
  std::size_t n = strnlen(buffer, kDescriptorBytes);
  return std::string(trim(utf8_lossy(std::string_view(buffer, n))));
}

// Expects upper-cased text, which is why the ids are written with 0X:
// `USB0::0x05e6::0x2450::1::INSTR` matches once upper-cased. Both ids are needed.
bool is_keithley2450(const std::string& upper) {
  return upper.find("0X05E6") != std::string::npos && upper.find("0X2450") != std::string::npos;
}
bool is_keysight(const std::string& upper) { return upper.find("0X0957") != std::string::npos; }

}  // namespace

Result<std::vector<std::string>> scan_visa_resources() {
  auto loaded = load_visa_library();
  if (!loaded) return loaded.failure();
  const auto& fn = loaded.value().fn();

  ViHandle manager = 0;
  ViStatus status = fn.viOpenDefaultRM(&manager);
  source_meter_log(status < 0 ? "error" : "info", std::nullopt, "viOpenDefaultRM",
                   fmt::format("resource manager session={}", manager), status);
  if (status < 0) return visa_status_error("viOpenDefaultRM", status);

  std::vector<std::string> found;
  for (const char* expression : kSearchExpressions) {
    std::array<char, kDescriptorBytes + 1> buffer{};
    ViHandle list = 0;
    std::uint32_t count = 0;
    status = fn.viFindRsrc(manager, expression, &list, &count, buffer.data());
    // Not found is a negative status too, so it is tested before the general failure check;
    // otherwise a machine with no USB instrument would never get to the serial and GPIB searches.
    if (status == kStatusResourceNotFound) {
      source_meter_log("info", std::nullopt, "viFindRsrc", fmt::format("未找到 {} 资源", expression),
                       status);
      continue;
    }
    if (status < 0) {
      fn.viClose(manager);
      return visa_status_error("viFindRsrc", status);
    }
    found.push_back(descriptor_text(buffer.data()));
    // viFindRsrc has already put the first name in the buffer, so a count of 3 leaves two calls
    // here. A failed call ends this list but keeps the names read so far.
    for (std::uint32_t read = 1; read < count; ++read) {
      buffer.fill(0);
      if (fn.viFindNext(list, buffer.data()) < 0) break;
      found.push_back(descriptor_text(buffer.data()));
    }
    fn.viClose(list);
  }
  // `unique` drops only equal neighbours, so the sort has to come first.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  source_meter_log("info", std::nullopt, "viFindRsrc",
                   fmt::format("扫描到 {} 个资源：{}", found.size(), fmt::join(found, ", ")));
  fn.viClose(manager);
  return found;
}

std::optional<std::string> classify_visa_resource(std::string_view resource) {
  auto upper = ascii_upper(resource);
  if (is_keithley2450(upper)) return "keithley2450";
  if (is_keysight(upper)) return "keysight2912";
  return std::nullopt;
}

bool visa_resource_matches_model(std::string_view model_id, std::string_view resource) {
  auto upper = ascii_upper(resource);
  if (model_id == "keithley2450") return is_keithley2450(upper);
  if (model_id == "keysight2912") return is_keysight(upper);
  // A model id with no USB check is accepted with any resource.
  return true;
}

std::vector<SourceMeterResourceEntry> label_scanned_resources(const std::vector<std::string>& resources) {
  std::vector<SourceMeterResourceEntry> entries;
  for (const auto& resource : resources) {
    auto model = classify_visa_resource(resource);
    std::string label = resource;
    if (model == "keithley2450") label = "Keithley 2450 (" + resource + ")";
    if (model == "keysight2912") label = "Keysight 2912 (" + resource + ")";
    entries.push_back({resource, model, label});
  }
  return entries;
}

Result<std::string> resolve_visa_resource(std::string_view resource, std::string_view model_id) {
  std::string trimmed(trim(resource));
  source_meter_log("info", trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed),
                   "resolve-resource", fmt::format("解析资源，目标型号 {}", model_id));

  bool placeholder = trimmed.empty() || trimmed.find("04501234") != std::string::npos ||
                     trimmed.find("MY51200456") != std::string::npos;
  if (placeholder) {
    // Only an instrument identified as the requested model may stand in, and only when it is
    // the only one: guessing among several, or taking a serial port, could drive the wrong
    // instrument.
    std::vector<std::string> matches;
    // A failed scan leaves `matches` empty and ends as DeviceNotFound, just as no match or several
    // matches do.
    if (auto scanned = scan_visa_resources()) {
      for (const auto& text : scanned.value()) {
        if (classify_visa_resource(text) == model_id) matches.push_back(text);
      }
    }
    if (matches.size() == 1) {
      source_meter_log("info", matches.front(), "resolve-resource", "占位资源已替换为扫描到的真实资源");
      return matches.front();
    }
    return SourceMeterFailure::of(SourceMeterErrorCode::DeviceNotFound,
                                  fmt::format("未找到 {} 对应的 VISA 资源", model_id));
  }

  std::string result = trimmed;
  auto upper = ascii_upper(trimmed);
  // The length test keeps a bare `COM` out, since `all_of` is true for an empty range. `com12`
  // becomes `ASRL12::INSTR`, while `COM3A` stays as it is.
  if (upper.size() > 3 && upper.starts_with("COM") &&
      std::all_of(upper.begin() + 3, upper.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    result = "ASRL" + trimmed.substr(3) + "::INSTR";
  }
  source_meter_log("info", result, "resolve-resource", "使用界面输入资源");
  return result;
}

}  // namespace halvora::source_meter
