#pragma once
// The program folder, the fixed places below it, and paths as the page sends them.
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/fs_bridge/store_error.hpp"

namespace halvora::fs_bridge {

namespace stdfs = std::filesystem;

// Set to a folder, this takes the place of the executable's folder (tests, demo set-ups).
inline constexpr const char* kAppDirVariable = "HALVORA_APP_DIR";

// A path from the page: "\" and "/" both separate components, so no file name ever receives a
// backslash. A NUL character, and a Windows drive or network path, are refused as invalid input
// before the system sees the path.
StoreResult<stdfs::path> page_path(std::string_view text);

// A path as the page receives it; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const stdfs::path& path);

// True when the system can query the path (following links).
bool path_exists(const stdfs::path& path);
bool is_folder(const stdfs::path& path);
// True for a regular file (following links): not a folder, FIFO, device or socket.
bool is_plain_file(const stdfs::path& path);

// Creates the folder with every missing parent; an existing folder is no failure.
StoreResult<Done> create_folder(const stdfs::path& folder);

// The folder that holds the running executable, resolved anew on every call.
StoreResult<stdfs::path> app_root_dir();

StoreResult<stdfs::path> settings_file_path();

// Creates `logs` below the program folder and returns it.
StoreResult<stdfs::path> ensure_logs_dir();

// Creates `basic/<serial>` below the program folder for a trimmed serial. The serial must be
// one plain folder name: separators and dot-only names would lead outside `basic`.
StoreResult<stdfs::path> device_basic_dir(std::string_view serial);

}  // namespace halvora::fs_bridge
