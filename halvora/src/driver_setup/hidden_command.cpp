#include "driver_setup/hidden_command.hpp"

#include <chrono>
#include <filesystem>

#include "lib/text.hpp"
#include "platform/process_runner.hpp"

namespace halvora::driver_setup {

namespace {

// A run is killed once more than two whole seconds have passed, that is from 3 s on.
constexpr std::chrono::milliseconds kKillAfter{3000};
constexpr std::chrono::milliseconds kPollEvery{20};
constexpr std::size_t kShownMatches = 12;

}  // namespace

std::optional<std::string> run_hidden_command(const std::string& program,
                                              const std::vector<std::string>& arguments) {
  // A bare name would be looked up on PATH, which the user's environment can redirect.
  if (!std::filesystem::path(program).is_absolute()) return std::nullopt;
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const platform::RunResult run = platform::run_with_time_limit(argv, kKillAfter, kPollEvery);
  if (run.start_error || run.timed_out || run.exit_code != 0) return std::nullopt;
  return text::utf8_lossy(run.output);
}

std::vector<std::string> matching_output_lines(std::string_view text,
                                               const std::vector<std::string>& needles) {
  std::vector<std::string> lowered_needles;
  lowered_needles.reserve(needles.size());
  for (const auto& needle : needles) lowered_needles.push_back(text::ascii_lower(needle));

  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string lowered = text::ascii_lower(line);
    for (const auto& needle : lowered_needles) {
      if (lowered.find(needle) == std::string::npos) continue;
      const std::string_view trimmed = text::trim_unicode(line);
      if (!trimmed.empty()) kept.emplace_back(trimmed);
      break;
    }
    start = end + 1;
  }
  return kept;
}

void limit_match_lines(std::vector<std::string>& debug_lines,
                       const std::vector<std::string>& matched_lines) {
  for (std::size_t i = 0; i < matched_lines.size() && i < kShownMatches; ++i) {
    debug_lines.push_back("match: " + matched_lines[i]);
  }
  if (matched_lines.size() > kShownMatches) {
    debug_lines.push_back("match: ... " + std::to_string(matched_lines.size() - kShownMatches) +
                          " more");
  }
}

}  // namespace halvora::driver_setup
