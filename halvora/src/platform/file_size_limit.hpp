#pragma once
#include <cstdint>
#include <optional>

namespace halvora::platform {

// Makes a write beyond the process's file-size limit (ulimit -f, as quotas and service managers
// set it) fail with EFBIG, as a full disk fails it, instead of ending the process with SIGXFSZ
// part-way through: the store then takes back a cut-short append, removes its temporary file and
// answers the failure, and a run in progress is still stopped on the way out. Call once at
// start-up in every process that runs commands.
void fail_writes_beyond_file_size_limit();

// The size in bytes a file of this process may not grow beyond (the soft limit the system
// enforces); nothing when there is none.
std::optional<std::uint64_t> file_size_limit();

}  // namespace halvora::platform
