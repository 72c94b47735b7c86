#include "adapters/tolvex/tolvex_scan.hpp"

#include <array>
#include <cstdio>
#include <system_error>

#include "platform/dynamic_library.hpp"
#include "platform/library_search.hpp"

namespace halvora::tolvex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFtdiFile = "libftd2xx.so";

// The driver's published device-list record.
struct FtDeviceListInfoNode {
  std::uint32_t flags;
  std::uint32_t type;
  std::uint32_t id;
  std::uint32_t loc_id;
  char serial_number[16];
  char description[64];
  void* handle;
};
using FtStatus = unsigned long;
using FtCreateDeviceInfoList = FtStatus (*)(std::uint32_t* count);
using FtGetDeviceInfoList = FtStatus (*)(FtDeviceListInfoNode* nodes, std::uint32_t* count);

const char* kind_text(BridgeErrorKind kind) { return models::to_string(kind).data(); }

void close_quietly(const TolvexSdk& sdk) {
  if (auto fn = sdk.get<quz::Close>("quz_close_device")) fn();
}

void write_descriptor_line(const char* what, std::size_t index, const FtdiDescriptor& d) {
  std::fprintf(stderr,
               "[tolvex:scan] %s index=%zu chip_serial=%s description=%s id=0x%08X flags=0x%08X "
               "type=0x%08X loc=0x%08X\n",
               what, index, d.chip_serial.c_str(), d.description.c_str(), d.id, d.flags, d.type,
               d.loc);
}

SdkResult<std::vector<FtdiDescriptor>> read_ftdi_descriptors(const TolvexSdk& sdk) {
  std::vector<fs::path> candidates;
  if (auto dir = platform::vendor_lib_dir_override()) candidates.push_back(*dir / kFtdiFile);
  if (sdk.path.has_parent_path()) candidates.push_back(sdk.path.parent_path() / kFtdiFile);
  candidates.emplace_back(kFtdiFile);
  auto path = pick_ftd2xx_path(candidates);
  if (!path) return BridgeErrorKind::SdkInternalError;

  auto opened = platform::DynamicLibrary::open(path->string());
  auto* library = std::get_if<platform::DynamicLibrary>(&opened);
  if (library == nullptr) return BridgeErrorKind::SdkInternalError;
  auto create =
      reinterpret_cast<FtCreateDeviceInfoList>(library->symbol("FT_CreateDeviceInfoList").address);
  auto get = reinterpret_cast<FtGetDeviceInfoList>(library->symbol("FT_GetDeviceInfoList").address);
  if (create == nullptr || get == nullptr) return BridgeErrorKind::SdkInternalError;

  std::uint32_t count = 0;
  if (create(&count) != 0 || count == 0) return std::vector<FtdiDescriptor>{};
  std::vector<FtDeviceListInfoNode> nodes(count, FtDeviceListInfoNode{});
  std::uint32_t filled = count;
  if (get(nodes.data(), &filled) != 0) return BridgeErrorKind::SdkInternalError;

  std::vector<FtdiDescriptor> descriptors;
  // A driver that claims more nodes than it was given room for is not trusted beyond that room.
  for (std::uint32_t i = 0; i < filled && i < count; ++i) {
    const auto& node = nodes[i];
    auto serial = c_buffer_to_string(node.serial_number, sizeof node.serial_number);
    auto description = c_buffer_to_string(node.description, sizeof node.description);
    if (!serial || !description) return BridgeErrorKind::TransportError;
    descriptors.push_back(
        {node.flags, node.type, node.id, node.loc_id, std::move(*serial), std::move(*description)});
  }
  return descriptors;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void probe_into(const TolvexSdk& sdk, const std::string& chip_serial, const char* ignored_line,
                std::vector<models::DeviceEntry>& entries) {
  auto probed = probe_device_by_chip_serial(sdk, chip_serial);
  if (!probed) return;
  if (!probed->ok()) {
    std::fprintf(stderr, "[tolvex:scan] %s chip_serial=%s: %s\n", ignored_line, chip_serial.c_str(),
                 kind_text(probed->error()));
    return;
  }
  entries.push_back(std::move(probed->value()));
}

}  // namespace

std::optional<fs::path> pick_ftd2xx_path(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    // A bare name is left to the system's library search.
    if (!candidate.has_parent_path()) return candidate;
    std::error_code error;
    if (fs::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

models::DeviceEntry configured_device_entry(const std::string& serial) {
  return {models::VendorKind::Tolvex, serial, "Tolvex " + serial, serial};
}

std::optional<SdkResult<models::DeviceEntry>> probe_device_by_chip_serial(
    const TolvexSdk& sdk, const std::string& chip_serial) {
  using Probe = std::optional<SdkResult<models::DeviceEntry>>;
  if (trim_text(chip_serial).empty()) return std::nullopt;
  close_quietly(sdk);
  auto fail = [&](BridgeErrorKind kind) -> Probe {
    close_quietly(sdk);
    return SdkResult<models::DeviceEntry>(kind);
  };
  if (auto kind = tolvex_sdk_open_device_by_chip_serial(sdk, chip_serial)) return fail(*kind);
  auto info = tolvex_sdk_get_device_info(sdk);
  if (!info.ok()) return fail(info.error());
  std::string model = trim_text(info.value().model);
  if (model.empty()) return fail(BridgeErrorKind::DeviceNotFound);
  auto pixels = tolvex_sdk_get_pixel_count(sdk);
  if (!pixels.ok()) return fail(pixels.error());
  if (pixels.value() < 16) return fail(BridgeErrorKind::DeviceNotFound);

  std::string device_serial = trim_text(info.value().serial_number.value_or(""));
  std::string label = !device_serial.empty() &&
                              !equal_ignoring_ascii_case(device_serial, chip_serial) &&
                              !equal_ignoring_ascii_case(device_serial, "NIR")
                          ? "Tolvex " + model + " " + device_serial
                          : "Tolvex " + model + " (" + chip_serial + ")";
  close_quietly(sdk);
  return SdkResult<models::DeviceEntry>(
      models::DeviceEntry{models::VendorKind::Tolvex, chip_serial, std::move(label), chip_serial});
}

SdkResult<std::vector<models::DeviceEntry>> probe_ftdi_descriptors(
    const SdkResult<std::vector<FtdiDescriptor>>& descriptors, const TolvexSdk& sdk) {
  std::vector<models::DeviceEntry> entries;
  if (descriptors.ok()) {
    const auto& list = descriptors.value();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == kMakerUsbId) {
        write_descriptor_line("probe Tolvex FTDI device", i, list[i]);
        probe_into(sdk, list[i].chip_serial, "ignored Tolvex VID/PID device", entries);
      } else {
        write_descriptor_line("skip non-Tolvex FTDI device", i, list[i]);
      }
    }
    close_quietly(sdk);
    return entries;
  }

  std::fprintf(stderr,
               "[tolvex:scan] FTDI descriptor enumeration unavailable, falling back to SDK "
               "probes: %s\n",
               kind_text(descriptors.error()));
  auto scan = sdk.get<quz::NoArgs>("quz_scan_devices");
  if (scan == nullptr) return BridgeErrorKind::SdkInternalError;
  QuzStatus count = scan();
  std::fflush(stdout);
  if (count < 0) return *map_quz_status(count);
  auto chip_serial_at = sdk.get<quz::TextAtIndex>("quz_get_chip_serial_by_index");
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> serial;
    BridgeErrorKind failure = BridgeErrorKind::SdkInternalError;
    if (chip_serial_at != nullptr) {
      std::array<char, 128> buffer{};
      QuzStatus status = chip_serial_at(i, buffer.data(), static_cast<int>(buffer.size()));
      if (status < 0) {
        failure = *map_quz_status(status);
      } else {
        serial = c_buffer_to_string(buffer.data(), buffer.size());
        failure = BridgeErrorKind::TransportError;
      }
    }
    if (!serial) {
      std::fprintf(stderr, "[tolvex:scan] skip SDK index=%d because chip serial read failed: %s\n",
                   i, kind_text(failure));
      continue;
    }
    std::fprintf(stderr, "[tolvex:scan] fallback SDK probe index=%d chip_serial=%s\n", i,
                 serial->c_str());
    probe_into(sdk, *serial, "ignored SDK-scanned FTDI device", entries);
  }
  close_quietly(sdk);
  return entries;
}

SdkResult<std::vector<models::DeviceEntry>> enumerate_ftdi_devices(const TolvexSdk& sdk) {
  return probe_ftdi_descriptors(read_ftdi_descriptors(sdk), sdk);
}

}  // namespace halvora::tolvex
