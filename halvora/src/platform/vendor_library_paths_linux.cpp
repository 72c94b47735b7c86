#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/vendor_library_paths.hpp"

namespace halvora::platform {

std::string executable_dir() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)))
      .parent_path()
      .string();
}

std::vector<std::string> vendor_library_candidates(std::string_view file_name,
                                                   std::span<const std::string_view> install_dirs) {
  std::vector<std::string> folders;
  if (const char* env = std::getenv(kVendorLibDirVariable); env != nullptr && *env != '\0') {
    folders.emplace_back(env);
  }
  if (auto own = executable_dir(); !own.empty()) folders.push_back(own);
  for (auto dir : install_dirs) folders.emplace_back(dir);

  std::vector<std::string> paths;
  for (const auto& folder : folders) {
    std::filesystem::path dir(folder);
    if (!dir.is_absolute()) continue;  // a relative folder would mean the working directory
    paths.push_back((dir / file_name).string());
  }
  return paths;
}

}  // namespace halvora::platform
