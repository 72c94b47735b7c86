#include "platform/usb_device_listing.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/text.hpp"

namespace halvora::platform {

namespace fs = std::filesystem;

namespace {

// The first line of a small attribute file, trimmed; nothing when it cannot be read. What
// the device reported can be any bytes, so it is made valid text here.
std::optional<std::string> attribute(const fs::path& device, const char* name) {
  std::ifstream in(device / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string value;
  std::getline(in, value);
  if (in.bad()) return std::nullopt;
  return std::string(text::trim(text::utf8_lossy(value)));
}

std::optional<unsigned> number_attribute(const fs::path& device, const char* name) {
  auto value = attribute(device, name);
  if (!value || value->empty() || value->size() > 3) return std::nullopt;
  unsigned number = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}

std::string error_name(int error) {
  const char* name = ::strerrorname_np(error);
  return name != nullptr ? name : "E" + std::to_string(error);
}

void put_optional(nlohmann::json& record, const char* key,
                  const std::optional<std::string>& value) {
  record[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json device_record(const UsbTree& tree, const fs::path& device) {
  nlohmann::json record = nlohmann::json::object();
  const auto bus = number_attribute(device, "busnum");
  const auto address = number_attribute(device, "devnum");
  std::optional<std::string> node;
  int error = ENOENT;
  if (bus && address) {
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "%03u/%03u", *bus, *address);
    node = (tree.nodes / leaf).string();
    error = ::access(node->c_str(), R_OK | W_OK) == 0 ? 0 : errno;
  }
  record["Status"] = error == 0 ? std::string("OK") : error_name(error);
  record["Present"] = true;
  record["ProblemCode"] = error;
  put_optional(record, "FriendlyName", attribute(device, "product"));
  // Names in the tree are bytes too, and one that is not text must not stop the listing.
  record["InstanceId"] = text::utf8_lossy(node ? *node : device.filename().string());
  put_optional(record, "Manufacturer", attribute(device, "manufacturer"));
  std::error_code link_error;
  const fs::path driver = fs::read_symlink(device / "driver", link_error);
  put_optional(
      record, "Service",
      link_error ? std::nullopt : std::optional(text::utf8_lossy(driver.filename().string())));
  return record;
}

}  // namespace

std::string list_usb_devices(const UsbTree& tree, std::string_view vendor_id) {
  nlohmann::json devices = nlohmann::json::array();
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(tree.devices, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& device : entries) {
    // Interfaces ("1-2:1.0") and hubs' ports carry no idVendor of their own.
    const auto vendor = attribute(device, "idVendor");
    if (!vendor || !text::equals_ignore_ascii_case(*vendor, vendor_id)) continue;
    devices.push_back(device_record(tree, device));
  }
  return devices.dump();
}

}  // namespace halvora::platform
