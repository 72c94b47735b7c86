#include "platform/desktop_open.hpp"

#include "platform/process_runner.hpp"

namespace halvora::platform {

std::error_code open_with_desktop(const std::string& target) {
  return start_detached({"xdg-open", target});
}

}  // namespace halvora::platform
