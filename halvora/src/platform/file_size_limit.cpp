#include "platform/file_size_limit.hpp"

#include <sys/resource.h>

#include <csignal>

namespace halvora::platform {

void fail_writes_beyond_file_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

std::optional<std::uint64_t> file_size_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace halvora::platform
