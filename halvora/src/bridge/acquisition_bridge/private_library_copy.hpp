#pragma once
// Private copies of the device library, one per device. The library keeps its one open device
// in module state, so each device of a multi-device acquisition is driven through a copy loaded
// from its own path, with its own copy of the FTDI driver beside it.
#include <filesystem>
#include <string>
#include <variant>

#include "bridge/models/error_kind.hpp"

namespace halvora::acquisition_bridge {

using StagedLibrary = std::variant<std::filesystem::path, models::BridgeErrorKind>;

// ASCII letters, digits and '-' stay; every other character (of any byte length) becomes '_'.
std::string sanitize_path_component(const std::string& text);

// The folder of one device: its sanitized id, with a digest of the raw id appended when
// sanitizing changed it.
std::string device_folder_name(const std::string& id);

// The folder name of one source library version: size, a hyphen, and the last-modification time
// in whole milliseconds since the Unix epoch (0 before it).
std::string library_version_name(std::uintmax_t size, std::int64_t mtime_ms);

// Stages `source` (the device library) for device `id` below `root`: root / id / version /
// "libquz.so" (see device_folder_name), with the FTDI driver (and libusb) beside it.
// `driver_fallback` names the driver to copy when none stands beside the source (the folder the
// library itself would search). Every folder is private to the user; a copy is reused only when it
// matches its source.
StagedLibrary stage_library_copy(const std::filesystem::path& source,
                                 const std::filesystem::path& root, const std::string& id,
                                 const std::filesystem::path& driver_fallback = {});

// The same for the library the program itself would load, below the per-user temporary folder.
StagedLibrary stage_private_device_library(const std::string& id);

}  // namespace halvora::acquisition_bridge
