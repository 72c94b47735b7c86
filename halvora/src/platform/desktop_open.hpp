#pragma once
// Hands a folder or a web address to the desktop's default application.
#include <string>
#include <system_error>

namespace halvora::platform {

// Starts the desktop opener with `target` as its one argument and does not wait for it. Only
// the start is reported; what the opened application does is not observed.
std::error_code open_with_desktop(const std::string& target);

}  // namespace halvora::platform
