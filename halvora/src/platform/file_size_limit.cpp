#include "platform/file_size_limit.hpp"

#include <csignal>

namespace halvora::platform {

void fail_writes_beyond_file_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace halvora::platform
