#pragma once
// The command lists that configure what an instrument sources: function, range, level, limit
// and measure function, in the command set of the effective protocol id; and the level write
// that the sweep point and the 2450 buffer pulse share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/source_meter/command_sets.hpp"
#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/visa_io.hpp"

namespace halvora::source_meter {

// A fixed range in the page's units (volts, or milliamperes for a current source), or none for
// autorange.
std::optional<double> range_preset_value(std::string_view range, std::string_view source_mode);

// Autorange, or the fixed range `range` names, in the texts of `set`.
std::vector<std::string> range_commands(const CommandSet& set, std::string_view source_mode,
                                        const std::optional<std::string>& range);
Result<std::vector<std::string>> source_range_commands(std::string_view protocol_id,
                                                       const std::optional<std::string>& channel,
                                                       std::string_view source_mode,
                                                       const std::optional<std::string>& range);
Result<std::vector<std::string>> apply_source_commands(std::string_view protocol_id,
                                                       const std::optional<std::string>& channel,
                                                       std::string_view source_mode, double level,
                                                       double compliance,
                                                       const std::optional<std::string>& range);

// The level command of a command set; a level that is not finite is refused.
Result<std::string> level_command(const CommandSet& set, std::string_view source_mode,
                                  double level);
// The SCPI level command of a sweep point.
Result<std::vector<std::string>> sweep_level_commands(std::string_view source_mode, double level);
Result<Done> write_source_level(const VisaLink& link, std::string_view source_mode, double level);

}  // namespace halvora::source_meter
