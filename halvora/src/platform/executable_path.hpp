#pragma once
// Where the running program lives, as the operating system reports it.
#include <string>
#include <system_error>

namespace halvora::platform {

// The full path of the running executable; empty with `error` set when the system cannot say.
std::string executable_path(std::error_code& error);

}  // namespace halvora::platform
