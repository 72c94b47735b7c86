/*
 * Gives each device its own on-disk copy of the device library, so that each copy can be loaded as
 * a module of its own. The folder path is built from the device id and then from the source's size
 * and modification time, so an updated library lands in a new folder and does not replace a copy
 * that may be in use. The library copy must succeed, while the driver and USB companions are
 * optional. Failures are written to stderr and reduced to one error kind for the caller.
 */
#include "bridge/acquisition_bridge/private_library_copy.hpp"

#include <chrono>
#include <cstdio>

#include "adapters/tolvex/tolvex_sdk.hpp"
#include "platform/library_search.hpp"
#include "platform/private_files.hpp"

namespace halvora::acquisition_bridge {

namespace fs = std::filesystem;
using models::BridgeErrorKind;

namespace {

constexpr const char* kFolderBase = "kestrune3-tolvex-multi";
constexpr const char* kLibraryFile = "libquz.so";
constexpr const char* kDriverFile = "libftd2xx.so";
constexpr const char* kUsbFile = "libusb-1.0.so";

bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// On failure it returns 0 and sets `error`, so the caller must test `error`: 0 is also a valid
// result for times before the epoch. Rounding is downward, so 1999.6 ms gives 1999.
std::int64_t mtime_ms(const fs::path& path, std::error_code& error) {
  auto written = fs::last_write_time(path, error);
  if (error) return 0;
  auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  auto ms = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

// A companion that cannot be copied leaves the copy to find a driver the way the library does.
void stage_companion(const fs::path& source, const fs::path& folder) {
  auto placed = platform::place_exact_copy(source, folder / source.filename());
  if (const auto* text = std::get_if<std::string>(&placed)) {
    std::fprintf(stderr, "tolvex multi companion copy skipped: %s\n", text->c_str());
  }
}

}  // namespace

std::string sanitize_path_component(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    // Bytes are compared with ASCII ranges, so the locale plays no part. "A.é" gives "A__": one
    // '_' for the dot and one for the two-byte letter.
    out.push_back(kept ? static_cast<char>(c) : '_');
    // One '_' for a whole UTF-8 sequence: skip its continuation bytes.
    ++i;
    if (c >= 0xC0) {
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// An id made only of kept characters is its own folder name, so "A-1" stays "A-1". "A.1" becomes
// "A_1", a hyphen and 16 hex digits.
std::string device_folder_name(const std::string& id) {
  std::string clean = sanitize_path_component(id);
  if (clean == id) return clean;
  // Ids that differ only in replaced characters ("A.1", "A_1") would share one folder and so one
  // loaded module, and two devices would fight over its single open device. A raw '_' is itself
  // replaced, so a clean id never contains one and cannot meet these names.
  std::uint64_t hash = 14695981039346656037ull;
  // Hashes the raw id, not the cleaned one, since only the raw text still tells such ids apart.
  // Unsigned arithmetic wraps, which keeps the value in 64 bits.
  for (unsigned char c : id) hash = (hash ^ c) * 1099511628211ull;
  // Room for the hyphen, 16 hex digits and the terminating null.
  char suffix[18];
  std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(hash));
  return clean + suffix;
}

// Size 1000 with time 5 gives "1000-5"; a negative time is written as 0.
std::string library_version_name(std::uintmax_t size, std::int64_t mtime_ms) {
  return std::to_string(size) + "-" + std::to_string(mtime_ms < 0 ? 0 : mtime_ms);
}

StagedLibrary stage_library_copy(const fs::path& source, const fs::path& root,
                                 const std::string& id, const fs::path& driver_fallback) {
  const fs::path source_dir = source.parent_path();
  // A bare file name has no folder in which to look for companions, so it is refused before
  // anything is created.
  if (source_dir.empty()) return BridgeErrorKind::SdkInternalError;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(source, error);
  if (error) return BridgeErrorKind::SdkInternalError;
  const std::int64_t modified = mtime_ms(source, error);
  if (error) return BridgeErrorKind::SdkInternalError;

  fs::path folder = root;
  // The device folder comes first and the version folder inside it. Each level is checked as it is
  // reached, so nothing is placed below a folder that was refused.
  for (const std::string& level : {device_folder_name(id), library_version_name(size, modified)}) {
    folder /= level;
    if (auto refused = platform::ensure_private_folder(folder)) {
      std::fprintf(stderr, "tolvex multi staging refused: %s\n", refused->c_str());
      return BridgeErrorKind::SdkInternalError;
    }
  }
  const fs::path copy = folder / kLibraryFile;
  auto placed = platform::place_exact_copy(source, copy);
  if (const auto* text = std::get_if<std::string>(&placed)) {
    std::fprintf(stderr, "tolvex multi staging failed: %s\n", text->c_str());
    return BridgeErrorKind::SdkInternalError;
  }
  // The driver beside the source wins over the fallback, so the copy is paired with the driver its
  // source stands next to. With neither present, staging still succeeds.
  if (fs::path driver = source_dir / kDriverFile; is_regular(driver)) {
    stage_companion(driver, folder);
  } else if (!driver_fallback.empty() && is_regular(driver_fallback)) {
    stage_companion(driver_fallback, folder);
  }
  if (fs::path usb = source_dir / kUsbFile; is_regular(usb)) stage_companion(usb, folder);
  return copy;
}

StagedLibrary stage_private_device_library(const std::string& id) {
  // The library is loaded here only to learn which file the normal search picks. This binding is
  // dropped on return, and the caller loads the staged copy itself.
  auto loaded = tolvex::load_device_library();
  if (!loaded.ok()) return loaded.error();
  const fs::path source = loaded.value().path;
  auto root = platform::private_temp_folder(kFolderBase);
  if (const auto* text = std::get_if<std::string>(&root)) {
    std::fprintf(stderr, "tolvex multi staging refused: %s\n", text->c_str());
    return BridgeErrorKind::SdkInternalError;
  }
  // Stays empty when no override folder is set, which stage_library_copy takes as no fallback.
  fs::path fallback;
  if (auto dir = platform::vendor_lib_dir_override()) fallback = *dir / kDriverFile;
  return stage_library_copy(source, std::get<fs::path>(root), id, fallback);
}

}  // namespace halvora::acquisition_bridge
