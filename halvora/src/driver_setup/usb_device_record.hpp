#pragma once
// One row of the USB device listing of a vendor, in the shape the device listing answers with
// (JSON with these exact keys), and the health rule that decides whether a driver serves it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::driver_setup {

struct PnpDeviceRecord {
  std::optional<std::string> status;          // "Status"
  std::optional<bool> present;                // "Present"
  std::optional<std::uint32_t> problem_code;  // "ProblemCode"
  std::optional<std::string> friendly_name;   // "FriendlyName"
  std::optional<std::string> instance_id;     // "InstanceId"
  std::optional<std::string> manufacturer;    // "Manufacturer"
  std::optional<std::string> service;         // "Service"
};

// An object is one record, an array a list of records, null no record. Anything else, text
// that is not JSON, or a value of the wrong type in any record gives nothing.
std::optional<std::vector<PnpDeviceRecord>> parse_device_listing(std::string_view text);

// Status exactly "OK", present, and no problem code other than 0.
bool is_healthy(const PnpDeviceRecord& record);

// "device: status=... present=... problem=... name=... id=... manufacturer=... service=..."
std::string device_line(const PnpDeviceRecord& record);

}  // namespace halvora::driver_setup
