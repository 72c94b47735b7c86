#pragma once
// Where vendor libraries are looked for: the folder named by HALVORA_VENDOR_LIB_DIR (tests and
// the simulated demo), then the program's own folder, then the vendor's fixed install folders.
// Never the working directory.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::platform {

inline constexpr const char* kVendorLibDirVariable = "HALVORA_VENDOR_LIB_DIR";

// Folder of the running executable, empty when the system cannot tell.
std::string executable_dir();

// Full candidate paths of `file_name`, in search order; relative folders are dropped.
std::vector<std::string> vendor_library_candidates(std::string_view file_name,
                                                   std::span<const std::string_view> install_dirs);

}  // namespace halvora::platform
