#include "platform/library_search.hpp"

#include <cstdlib>
#include <system_error>

namespace halvora::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> vendor_lib_dir_override() {
  const char* value = std::getenv(kVendorLibDirVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path dir(value);
  // A relative folder would resolve against the working directory, which is never searched.
  if (!dir.is_absolute()) return std::nullopt;
  return dir;
}

fs::path source_dir() {
  // This file lives in <program sources>/src/platform.
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

fs::path source_project_root() {
  fs::path dir = source_dir();
  return dir.has_parent_path() ? dir.parent_path() : fs::path(".");
}

}  // namespace halvora::platform
