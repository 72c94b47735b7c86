#include "driver_setup/driver_status.hpp"

#include <array>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "adapters/tolvex/tolvex_scan.hpp"
#include "driver_setup/library_marker.hpp"
#include "driver_setup/udev_rules.hpp"
#include "driver_setup/usb_device_record.hpp"
#include "platform/library_search.hpp"
#include "platform/usb_device_listing.hpp"

namespace halvora::driver_setup {

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr const char* kLinkerCache = "/sbin/ldconfig";
constexpr const char* kFtdiVendorId = "0403";
constexpr const char* kOceanVendorId = "2457";
constexpr const char* kFtdiLibrary = "libftd2xx.so";
// The symbol the project's own D2XX simulator exports so that it is never taken for the driver.
constexpr const char* kSimulatorMarker = "halvora_simulated_driver";

enum class Shown { All, Limited };

// Writes one query's lines and answers how many lines matched (0 when it failed).
std::size_t report_query(Lines& lines, const std::string& label,
                         const std::optional<Lines>& matches, Shown shown,
                         const std::string& criteria = {}) {
  if (!matches) {
    lines.push_back("query-error: " + label);
    return 0;
  }
  lines.push_back("query: " + label);
  if (!criteria.empty()) lines.push_back("criteria: " + criteria);
  lines.push_back("matches: " + std::to_string(matches->size()));
  if (matches->empty()) {
    lines.push_back("match: none");
  } else if (shown == Shown::Limited) {
    limit_match_lines(lines, *matches);
  } else {
    for (const auto& match : *matches) lines.push_back("match: " + match);
  }
  return matches->size();
}

std::optional<Lines> linker_cache(const DriverProbe& probe, const std::string& needle) {
  if (auto output = probe.processes->run(kLinkerCache, {"-p"})) {
    return matching_output_lines(*output, {needle});
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return "[" + out + "]";
}

// The node of a Tolvex device: the FTDI chip the scan opens, and no other product of that id.
UsbDeviceNode tolvex_device_node() {
  char product[8];
  std::snprintf(product, sizeof product, "%04x", tolvex::kMakerUsbId & 0xFFFFu);
  return {kFtdiVendorId, {product}};
}

// `library` names what opens the node, for the evidence line.
std::size_t rules_query(Lines& lines, const DriverProbe& probe, const UsbDeviceNode& node,
                        const char* library, Shown shown) {
  const auto rules = find_access_rules(probe.udev_rule_dirs, node, probe.user);
  // Whether a rule applies depends on what the node is taken to be, and whether a MODE opens it
  // on who asks: the line names both.
  const std::string criteria =
      std::string("every match key fits the USB device node ") + library + " opens (" +
      assumed_node_keys(node) +
      "), no GOTO that may be taken jumps over the rule, and (TAG+=\"uaccess\" read before a "
      "rules file in effect runs the uaccess builtin, or MODE read-write for others, for GROUP "
      "in " +
      joined(probe.user.groups) + " or for OWNER " +
      (probe.user.name.empty() ? "-" : probe.user.name) + ")";
  return report_query(lines, "udev rules idVendor=" + node.vendor_id, rules, shown, criteria);
}

// The libraries among `matches` that are real drivers; each simulator found gets its own line.
// `path_of` gives the file a match line names.
std::size_t count_drivers(Lines& lines, const std::optional<Lines>& matches,
                          std::string (*path_of)(const std::string&)) {
  std::size_t drivers = 0;
  for (const auto& match : matches.value_or(Lines{})) {
    const std::string path = path_of(match);
    if (!path.empty() && library_exports(path, kSimulatorMarker)) {
      lines.push_back("simulator: " + path + " exports " + kSimulatorMarker +
                      ", not counted as a driver");
    } else {
      ++drivers;
    }
  }
  return drivers;
}

// "libftd2xx.so (libc6,x86-64) => /usr/local/lib/libftd2xx.so" names the file after "=> ".
std::string linker_cache_path(const std::string& line) {
  const std::size_t arrow = line.rfind("=> ");
  return arrow == std::string::npos ? std::string() : line.substr(arrow + 3);
}

std::string same_path(const std::string& line) { return line; }

models::InstallStatus finish(Lines lines, bool installed, const char* vendor_name) {
  lines.push_back(installed ? "result: installed=true" : "result: installed=false");
  std::string message =
      std::string(vendor_name) + (installed ? " driver detected" : " driver not detected");
  return {installed, std::move(message), std::move(lines)};
}

models::InstallStatus check_tolvex(const DriverProbe& probe) {
  Lines lines;
  // Both library sources and the rules are always asked: the lines must show what is missing.
  const auto cached = linker_cache(probe, "libftd2xx");
  report_query(lines, "ldconfig -p", cached, Shown::All);
  std::size_t drivers = count_drivers(lines, cached, linker_cache_path);
  const auto searched = probe.find_library(kFtdiLibrary);
  report_query(lines, std::string("library search ") + kFtdiLibrary, searched, Shown::All);
  drivers += count_drivers(lines, searched, same_path);
  const std::size_t rules =
      rules_query(lines, probe, tolvex_device_node(), kFtdiLibrary, Shown::All);
  return finish(std::move(lines), drivers > 0 && rules > 0, "Tolvex");
}

models::InstallStatus check_ocean(const DriverProbe& probe) {
  Lines lines;
  const std::string devices_label = std::string("usb devices idVendor=") + kOceanVendorId;
  lines.push_back("query: " + devices_label);
  lines.push_back("criteria: status=OK present=true problem=0");
  std::optional<std::vector<PnpDeviceRecord>> records;
  if (auto listing = probe.list_devices(kOceanVendorId)) records = parse_device_listing(*listing);
  if (!records) {
    lines.push_back("query-error: " + devices_label);
  } else {
    if (records->empty()) lines.push_back("device: none");
    bool healthy = false;
    for (const auto& record : *records) {
      lines.push_back(device_line(record));
      const bool this_healthy = is_healthy(record);
      lines.push_back(this_healthy ? "match: healthy PnP device" : "match: unhealthy PnP device");
      healthy = healthy || this_healthy;
    }
    if (healthy) return finish(std::move(lines), true, "Ocean");
  }
  // What is set up for Ocean devices only explains the answer; access to a device decides it.
  if (rules_query(lines, probe, {kOceanVendorId, {}}, "OceanDirect", Shown::Limited) == 0) {
    report_query(lines, "ldconfig -p", linker_cache(probe, "oceandirect"), Shown::Limited);
  }
  return finish(std::move(lines), false, "Ocean");
}

}  // namespace

DriverProbe system_driver_probe() {
  static const HiddenCommandRunner runner;
  DriverProbe probe;
  probe.processes = &runner;
  probe.udev_rule_dirs = system_udev_rule_dirs();
  probe.user = current_user();
  probe.list_devices = [](const std::string& vendor_id) -> std::optional<std::string> {
    return platform::list_usb_devices(platform::UsbTree{}, vendor_id);
  };
  probe.find_library = [](const std::string& file) {
    // Where the vendors' installers and distribution packages put their libraries.
    static constexpr std::array<std::string_view, 4> kInstallDirs = {
        "/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"};
    std::vector<std::string> found;
    for (auto& candidate : platform::vendor_library_candidates(file, kInstallDirs)) {
      std::error_code error;
      if (fs::is_regular_file(candidate, error)) found.push_back(std::move(candidate));
    }
    return found;
  };
  return probe;
}

models::InstallStatus get_driver_status(models::VendorKind vendor, const DriverProbe& probe) {
  return vendor == models::VendorKind::Tolvex ? check_tolvex(probe) : check_ocean(probe);
}

}  // namespace halvora::driver_setup
