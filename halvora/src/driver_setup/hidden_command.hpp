#pragma once
// The child processes that driver checks start, and the filtering of what they print. Checks
// reach processes only through `ProcessRunner`, so tests can put canned output in their place.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::driver_setup {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Standard output of a run that ended with exit code 0, or nothing.
  virtual std::optional<std::string> run(const std::string& program,
                                         const std::vector<std::string>& arguments) const = 0;
};

// Starts `program` (an absolute path: the search path is never consulted) with `arguments`,
// standard input and standard error discarded, and polls every 20 ms. Exit code 0 gives the
// output as UTF-8 with ill-formed bytes replaced; a non-zero exit, a failed start or a run
// still going at 3 s (it is killed) gives nothing.
std::optional<std::string> run_hidden_command(const std::string& program,
                                              const std::vector<std::string>& arguments);

class HiddenCommandRunner final : public ProcessRunner {
 public:
  std::optional<std::string> run(const std::string& program,
                                 const std::vector<std::string>& arguments) const override {
    return run_hidden_command(program, arguments);
  }
};

// The lines of `text` that contain any needle, ignoring ASCII case; kept trimmed, in their own
// case and order, blank ones dropped.
std::vector<std::string> matching_output_lines(std::string_view text,
                                               const std::vector<std::string>& needles);

// Appends the first 12 matched lines as "match: ..." and, beyond them, one remainder line.
void limit_match_lines(std::vector<std::string>& debug_lines,
                       const std::vector<std::string>& matched_lines);

}  // namespace halvora::driver_setup
