#include "commands/source_meter/source_commands.hpp"

#include <cmath>

#include "commands/source_meter/instrument_rules.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

using enum InstrumentOp;

bool is_current(std::string_view source_mode) { return source_mode == "current"; }

}  // namespace

std::vector<std::string> range_commands(const CommandSet& set, std::string_view source_mode,
                                        const std::optional<std::string>& range) {
  bool current = is_current(source_mode);
  auto fixed = range_preset_value(range.value_or("auto"), source_mode);
  if (!fixed) return {set.text(current ? SourceAutorangeCurrent : SourceAutorangeVoltage)};
  double n = current ? *fixed / 1000 : *fixed;
  return {set.text(current ? SourceFixedRangeCurrent : SourceFixedRangeVoltage),
          set.text(current ? SourceRangeCurrent : SourceRangeVoltage, n)};
}

std::optional<double> range_preset_value(std::string_view range, std::string_view source_mode) {
  auto text = ascii_lower(trim(range));
  bool voltage = source_mode == "voltage";
  if (text == "low") return voltage ? 2.0 : 1.0;
  if (text == "mid") return voltage ? 20.0 : 10.0;
  if (text == "high") return voltage ? 200.0 : 100.0;
  if (text == "auto") return std::nullopt;
  auto n = parse_number_field(text);
  if (n && std::isfinite(*n) && *n > 0) return *n;
  return std::nullopt;
}

Result<std::vector<std::string>> source_range_commands(std::string_view protocol_id,
                                                       const std::optional<std::string>& channel,
                                                       std::string_view source_mode,
                                                       const std::optional<std::string>& range) {
  auto set = command_set_for(protocol_id, channel);
  if (!set) return set.failure();
  return range_commands(set.value(), source_mode, range);
}

Result<std::vector<std::string>> apply_source_commands(std::string_view protocol_id,
                                                       const std::optional<std::string>& channel,
                                                       std::string_view source_mode, double level,
                                                       double compliance,
                                                       const std::optional<std::string>& range) {
  if (!std::isfinite(level) || !std::isfinite(compliance)) {
    return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter, "源表参数不是有效数字");
  }
  auto chosen = command_set_for(protocol_id, channel);
  if (!chosen) return chosen.failure();
  const CommandSet& set = chosen.value();
  bool current = is_current(source_mode);

  std::vector<std::string> commands{
      set.text(current ? SourceFunctionCurrent : SourceFunctionVoltage)};
  for (auto& c : range_commands(set, source_mode, range)) commands.push_back(std::move(c));
  if (current) {
    commands.push_back(set.text(SourceLevelCurrent, level / 1000));
    commands.push_back(set.text(VoltageLimit, compliance));
  } else {
    commands.push_back(set.text(SourceLevelVoltage, level));
    commands.push_back(set.text(CurrentLimit, compliance / 1000));
  }
  // The measure function that goes with the source; a 2600 channel names it at each read.
  auto measure = current ? SelectVoltage : SelectCurrent;
  if (set.has(measure)) commands.push_back(set.text(measure));
  return commands;
}

Result<std::string> level_command(const CommandSet& set, std::string_view source_mode,
                                  double level) {
  if (!std::isfinite(level)) {
    return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter, "源表扫描点不是有效数字");
  }
  if (is_current(source_mode)) return set.text(SourceLevelCurrent, level / 1000);
  return set.text(SourceLevelVoltage, level);
}

Result<std::vector<std::string>> sweep_level_commands(std::string_view source_mode, double level) {
  auto command = level_command(CommandSet{}, source_mode, level);
  if (!command) return command.failure();
  return std::vector<std::string>{std::move(command.value())};
}

Result<Done> write_source_level(const VisaLink& link, std::string_view source_mode, double level) {
  auto commands = sweep_level_commands(source_mode, level);
  if (!commands) return commands.failure();
  for (const auto& command : commands.value()) {
    auto written = visa_write_logged(link, command);
    if (!written) return written;
  }
  return Done{};
}

}  // namespace halvora::source_meter
