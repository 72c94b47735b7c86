#include "platform/library_search.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/executable_path.hpp"

namespace halvora::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_dir() {
  std::error_code error;
  fs::path exe = executable_path(error);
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

std::vector<std::string> vendor_library_candidates(std::string_view file_name,
                                                   std::span<const std::string_view> install_dirs) {
  std::vector<fs::path> folders;
  if (auto dir = vendor_lib_dir_override()) folders.push_back(*dir);
  if (auto own = executable_dir()) folders.push_back(*own);
  for (auto dir : install_dirs) folders.emplace_back(dir);

  std::vector<std::string> paths;
  for (const auto& folder : folders) {
    if (!folder.is_absolute()) continue;
    paths.push_back((folder / file_name).string());
  }
  return paths;
}

std::optional<SourceTree> development_source_tree() {
#ifdef HALVORA_DEV_LIBRARY_PATHS
  // This file lives in <program sources>/src/platform.
  fs::path dir = fs::path(__FILE__).parent_path().parent_path().parent_path();
  fs::path root = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  return SourceTree{std::move(dir), std::move(root)};
#else
  return std::nullopt;
#endif
}

}  // namespace halvora::platform
