#pragma once
// Child processes started from an argument list, never through a shell: argv[0] is looked up
// on PATH and every other element reaches the program as one argument, whatever it contains.
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace halvora::platform {

// Starts the program in a session of its own and returns without waiting for it; the child is
// reaped in the background so it never lingers as a zombie. Set when it could not be started.
std::error_code start_detached(const std::vector<std::string>& argv);

struct RunResult {
  std::error_code start_error;   // set when the program could not be started at all
  bool timed_out = false;        // still running at the limit, and killed
  std::optional<int> exit_code;  // absent when killed or ended by a signal
  std::string output;            // everything it wrote to standard output
  std::string errors;            // everything it wrote to standard error
};

// Runs the program with standard input from /dev/null, collecting its output, and kills it
// (with everything it started) when it is still running after `limit`. Checks every
// `poll_interval`.
RunResult run_with_time_limit(
    const std::vector<std::string>& argv, std::chrono::milliseconds limit,
    std::chrono::milliseconds poll_interval = std::chrono::milliseconds(20));

}  // namespace halvora::platform
