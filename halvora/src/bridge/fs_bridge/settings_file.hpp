#pragma once
// The operator's settings file, `config/settings.json` below the program folder, read and
// written whole as the page gives it.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/fs_bridge/store_error.hpp"

namespace halvora::fs_bridge {

// The text, or nothing when there is no file.
StoreResult<std::optional<std::string>> read_settings();

// Creates `config` when missing, replaces the file and answers its path as text.
StoreResult<std::string> write_settings(std::string_view content);

// True when a file was removed, false when there was none. A file its user may not write (a
// read-only file, or another user's) is refused and stays, as a write would leave it; so is a
// folder of that name.
StoreResult<bool> delete_settings();

}  // namespace halvora::fs_bridge
