#pragma once
// Where vendor libraries are looked for: the folder named by HALVORA_VENDOR_LIB_DIR first (tests
// and the simulated demo put the simulators there), then the executable's folder and the fixed
// install folders; the source tree only in development builds. Never the working directory.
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

// The source tree the program was built from: its source folder and the project root above it.
struct SourceTree {
  std::filesystem::path source_dir;
  std::filesystem::path project_root;
};

// The source tree, in development builds only (the CMake option HALVORA_DEV_LIBRARY_PATHS). Any
// other build never looks there: the build machine's folders mean nothing where the program is
// installed, and whoever can write there would choose the code it loads.
std::optional<SourceTree> development_source_tree();

}  // namespace halvora::platform
