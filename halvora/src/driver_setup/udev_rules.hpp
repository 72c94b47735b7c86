#pragma once
// Which udev rules give this machine's users access to a vendor's USB devices.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::driver_setup {

// The folders udev reads its rules from, the local one first.
std::vector<std::filesystem::path> system_udev_rule_dirs();

// Every rule line in the "*.rules" files of `dirs` that names `vendor_id` as idVendor and
// grants access (MODE, GROUP, OWNER or the "uaccess" tag), as "<file>: <line>". Comments do
// not count. Nothing when none of the folders could be read.
std::optional<std::vector<std::string>> find_access_rules(
    const std::vector<std::filesystem::path>& dirs, std::string_view vendor_id);

}  // namespace halvora::driver_setup
