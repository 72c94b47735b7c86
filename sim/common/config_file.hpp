// The text of the configuration file an environment variable names, for the simulators.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace simcommon {

// Nothing when the variable is unset or empty; an unreadable file reads as empty text.
inline std::optional<std::string> config_file_text(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || path[0] == '\0') return std::nullopt;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace simcommon
