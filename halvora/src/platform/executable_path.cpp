#include "platform/executable_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace halvora::platform {

std::string executable_path(std::error_code& error) {
  error.clear();
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      error.assign(errno, std::generic_category());
      return {};
    }
    // readlink truncates silently; a full buffer may mean a longer path.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace halvora::platform
