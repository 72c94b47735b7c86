#pragma once
// The USB devices of one vendor that are attached now, as the kernel lists them, each with
// whether this user may open its device node. Answers the JSON device listing that driver
// checks read (keys "Status", "Present", "ProblemCode", "FriendlyName", "InstanceId",
// "Manufacturer", "Service"), so a check reads one format whatever the platform.
#include <filesystem>
#include <string>
#include <string_view>

namespace halvora::platform {

struct UsbTree {
  std::filesystem::path devices = "/sys/bus/usb/devices";
  std::filesystem::path nodes = "/dev/bus/usb";
};

// A JSON array: one object per device whose idVendor is `vendor_id` (four hex digits, any
// case). "Status" is "OK" when the device node can be read and written, else the error's
// name, with its number as "ProblemCode".
std::string list_usb_devices(const UsbTree& tree, std::string_view vendor_id);

}  // namespace halvora::platform
