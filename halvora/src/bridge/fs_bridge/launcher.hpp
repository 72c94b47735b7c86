#pragma once
// Handing a folder or the maker's web page to the desktop. Both only start the opener and
// answer at once; what it then shows is not observed.
#include <string_view>

#include "bridge/fs_bridge/store_error.hpp"

namespace halvora::fs_bridge {

// Opens a folder, creating it first when it does not exist. Refuses a blank path and anything
// that is not a folder afterwards (a file, or a folder that could not be created).
StoreResult<Done> open_directory(std::string_view path);

// Opens the maker's web page; only an http or https address is handed on.
StoreResult<Done> open_official_website();

// True for an absolute http or https address without blanks or control characters.
bool is_web_address(std::string_view address);

}  // namespace halvora::fs_bridge
