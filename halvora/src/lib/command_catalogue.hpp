#pragma once
// The 56 page commands: exact names, argument lists in decoding order, and how each runs.
#include <span>
#include <string_view>
#include <vector>

#include "lib/command_args.hpp"

namespace halvora::lib {

enum class CommandKind {
  Immediate,  // runs on the thread that delivers the call
  Task,       // runs as one task on the worker pool
};

struct CatalogueEntry {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;
};

// Every command, in catalogue order.
std::span<const CatalogueEntry> command_catalogue();

// The shortest and longest names; anything outside is declined without comparing.
inline constexpr std::size_t kShortestCommandName = 9;
inline constexpr std::size_t kLongestCommandName = 34;

// Exact-name look-up, grouped by byte length. `get_default_app_dir` is its own entry; it shares
// its body with `get_executable_dir` through registration.
const CatalogueEntry* find_command(std::string_view name);

}  // namespace halvora::lib
