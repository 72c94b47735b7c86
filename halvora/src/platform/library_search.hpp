#pragma once
// Where vendor libraries are looked for: the folder named by HALVORA_VENDOR_LIB_DIR first (tests
// and the simulated demo put the simulators there), then the executable's folder and the fixed
// install folders. Never the working directory.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::platform {

inline constexpr const char* kVendorLibDirVariable = "HALVORA_VENDOR_LIB_DIR";

// The folder of the running executable, when the system can tell.
std::optional<std::filesystem::path> executable_dir();

// The folder named by HALVORA_VENDOR_LIB_DIR, when it is set to an absolute path.
std::optional<std::filesystem::path> vendor_lib_dir_override();

// Full candidate paths of `file_name`, in search order: the override folder, the executable's
// folder, then `install_dirs`; relative folders are dropped.
std::vector<std::string> vendor_library_candidates(std::string_view file_name,
                                                   std::span<const std::string_view> install_dirs);

// The program's source folder as it was at build time, and the project root above it.
std::filesystem::path source_dir();
std::filesystem::path source_project_root();

}  // namespace halvora::platform
