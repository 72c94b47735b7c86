#pragma once
// Whether a vendor's USB driver is ready on this machine, with the evidence lines the page's
// debug panel shows. On Linux the Tolvex (FTDI D2XX) driver is the D2XX library (the project's
// simulator of it does not count) plus a udev rule that opens the device's USB node to this
// user as the device arrives; an Ocean driver is an attached Ocean device whose node this user
// can open.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/models/identifiers.hpp"
#include "bridge/models/payload_records.hpp"
#include "driver_setup/hidden_command.hpp"
#include "driver_setup/udev_rules.hpp"

namespace halvora::driver_setup {

// Where a check looks; tests replace every part.
struct DriverProbe {
  const ProcessRunner* processes = nullptr;
  std::vector<std::filesystem::path> udev_rule_dirs;
  // Whose access the udev rules are judged for.
  UserIdentity user;
  // The JSON device listing of a vendor id ("2457"), or nothing when it could not be had.
  std::function<std::optional<std::string>(const std::string& vendor_id)> list_devices;
  // The program's own candidate paths of a library file that exist.
  std::function<std::vector<std::string>(const std::string& file)> find_library;
};

// The machine's own places: /sbin/ldconfig, the udev folders, sysfs and the library search.
DriverProbe system_driver_probe();

models::InstallStatus get_driver_status(models::VendorKind vendor, const DriverProbe& probe);

}  // namespace halvora::driver_setup
