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

// The folders udev reads its rules from, in the order of their weight: the local one, the
// runtime one, then the packaged ones (locally installed packages first).
std::vector<std::filesystem::path> system_udev_rule_dirs();

// The USB device node a vendor's library opens, as udev sees it when the device is added: what
// a rule's match keys are compared with.
struct UsbDeviceNode {
  std::string vendor_id;                 // "0403"
  std::vector<std::string> product_ids;  // the vendor's own products; empty: any of its products
};

// What is taken for the node's keys, for the evidence lines: "ACTION add, SUBSYSTEM usb, ...".
std::string assumed_node_keys(const UsbDeviceNode& node);

// Whether one rule (a logical line: continuations already joined) opens `node` to `user`. Every
// one of its match keys ("==" and "!=") must hold for the node: ACTION (add), SUBSYSTEM and
// SUBSYSTEMS (usb), ENV{DEVTYPE} (usb_device), KERNEL and KERNELS (a USB device name such as
// 1-1.4), the vendor keys (ATTR{idVendor}, ATTRS{idVendor}, ENV{ID_VENDOR_ID}) and idProduct
// (ATTR, ATTRS, ENV{ID_MODEL_ID}: one of the node's products; for a node of any of its vendor's
// products, only in a rule that matches the vendor with "=="). A rule without vendor keys
// applies to every USB device it fits, this one included. A match key on anything else cannot
// be judged here and makes the rule not count. The rule must then either add the "uaccess" tag or
// give the user read and write through MODE: the bits for others, the group bits with a GROUP the
// user is a member of, or the owner bits with the user as OWNER. Without MODE a rule that sets
// GROUP leaves 0660, otherwise 0600, as udev does. A line that is not a valid rule grants nothing.
// The tag counts only when `uaccess_in_time`: when a rules file read after the rule's own hands
// tagged devices to the seat's user (see find_access_rules).
bool rule_grants_access(std::string_view rule, const UsbDeviceNode& node, const UserIdentity& user,
                        bool uaccess_in_time = true);

// The rules of one rules file's text: comment lines dropped, lines ending in a backslash joined
// to the next one, each made valid UTF-8. A rule still continued at the end of the text is
// dropped, as udev drops it.
std::vector<std::string> udev_rule_lines(std::string_view content);

// Every rule in the "*.rules" files of `dirs` that grants `user` access to `node`, as
// "<file>: <rule>". The files are those udev reads, in the order it reads them: by their names
// across the folders, hidden names left out; a regular file with rules overrides those of its
// name in the folders after its own, a link to /dev/null or an empty file masks them, and any
// other entry (a folder, say) is no rules file and overrides nothing. A "uaccess" tag counts
// only in a file read before the first one that runs udev's uaccess builtin (logind's
// 73-seat-late.rules), and not at all when no file in effect does. Within a file a rule counts
// only when no GOTO that may be taken for the node jumps over it to its LABEL. Nothing when none
// of the folders could be read.
std::optional<std::vector<std::string>> find_access_rules(
    const std::vector<std::filesystem::path>& dirs, const UsbDeviceNode& node,
    const UserIdentity& user);

}  // namespace halvora::driver_setup
