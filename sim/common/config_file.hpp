// The configuration file an environment variable names, for the simulators.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace simcommon {

// nlohmann's reason without its "[json.exception.type_error.302] " prefix.
inline std::string json_reason(const nlohmann::json::exception& e) {
  const std::string text = e.what();
  const auto end = text.find("] ");
  return end == std::string::npos ? text : text.substr(end + 2);
}

// The "devices" list of a configuration's text, entry `i` read by `read(entry, i)`, which throws
// nlohmann's exceptions or std::invalid_argument for an entry it refuses. Nothing, with `why`
// filled in, when the text is not JSON, has no such list or an entry is refused.
template <class Device, class Read>
std::optional<std::vector<Device>> read_device_list(const std::string& text, std::string* why,
                                                    Read read) {
  auto refuse = [&](std::string reason) -> std::optional<std::vector<Device>> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return refuse(std::string("not JSON: ") + json_reason(e));
  }
  if (!j.is_object() || !j.contains("devices") || !j.at("devices").is_array()) {
    return refuse("no \"devices\" list");
  }
  std::vector<Device> devices;
  for (const auto& item : j.at("devices")) {
    const std::string which = "device " + std::to_string(devices.size() + 1) + ": ";
    try {
      devices.push_back(read(item, devices.size()));
    } catch (const nlohmann::json::exception& e) {
      return refuse(which + json_reason(e));
    } catch (const std::invalid_argument& e) {
      return refuse(which + e.what());
    }
  }
  return devices;
}

// Nothing when the variable is unset or empty; an unreadable file reads as empty text.
inline std::optional<std::string> config_file_text(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || path[0] == '\0') return std::nullopt;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The devices a simulator offers: those its configuration file describes, or none at all when
// the file is refused, said on standard error. A fixture that is wrong must not run on a device
// it never described. `parse` gives the devices, or nothing with `why` filled in. Unset, the
// variable leaves the simulator its own default device.
template <class Devices, class Parse, class Default>
Devices configured_devices(const char* tag, const char* variable, Parse parse, Default fallback) {
  const char* path = std::getenv(variable);
  if (path == nullptr || path[0] == '\0') return fallback();
  std::string why;
  std::ifstream in(path);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    if (auto devices = parse(text.str(), &why)) return *devices;
  } else {
    why = "cannot be read";
  }
  std::fprintf(stderr, "[%s] %s=%s refused, no devices offered: %s\n", tag, variable, path,
               why.c_str());
  return Devices{};
}

}  // namespace simcommon
