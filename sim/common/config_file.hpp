// The configuration file an environment variable names, for the simulators.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace simcommon {

// nlohmann's reason without its "[json.exception.type_error.302] " prefix.
inline std::string json_reason(const nlohmann::json::exception& e) {
  const std::string text = e.what();
  const auto end = text.find("] ");
  return end == std::string::npos ? text : text.substr(end + 2);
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
