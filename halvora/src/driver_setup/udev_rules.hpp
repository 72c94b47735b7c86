#pragma once
// Which udev rules give this machine's user access to a vendor's USB devices.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::driver_setup {

// Who asks: the login name and the names of every group the user is a member of.
struct UserIdentity {
  std::string name;
  std::vector<std::string> groups;
};

// The user this process runs as (effective ids).
UserIdentity current_user();

// The folders udev reads its rules from, the local one first.
std::vector<std::filesystem::path> system_udev_rule_dirs();

// Whether one rule (a logical line: continuations already joined) opens a device with USB
// vendor id `vendor_id` to `user`. It must compare ATTR{idVendor}, ATTRS{idVendor} or
// ENV{ID_VENDOR_ID} with "==" against a pattern the id matches (none of its "!=" keys may match),
// and either add the "uaccess" tag or give the user read and write through MODE: the bits for
// others, the group bits with a GROUP the user is a member of, or the owner bits with the user as
// OWNER. Without MODE a rule that sets GROUP leaves 0660, otherwise 0600, as udev does. A line
// that is not a valid rule grants nothing.
bool rule_grants_access(std::string_view rule, std::string_view vendor_id,
                        const UserIdentity& user);

// The rules of one rules file's text: comment lines dropped, lines ending in a backslash joined
// to the next one, each made valid UTF-8.
std::vector<std::string> udev_rule_lines(std::string_view content);

// Every rule in the "*.rules" files of `dirs` that grants `user` access to `vendor_id`, as
// "<file>: <rule>". Nothing when none of the folders could be read.
std::optional<std::vector<std::string>> find_access_rules(
    const std::vector<std::filesystem::path>& dirs, std::string_view vendor_id,
    const UserIdentity& user);

}  // namespace halvora::driver_setup
