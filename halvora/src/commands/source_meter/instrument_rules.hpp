#pragma once
// The rules every instrument operation applies before it talks to an instrument: the transport
// check, the effective protocol id (a 2450 may be asked for its language), the 2600 channel and
// the command set they choose.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/source_meter/command_sets.hpp"
#include "commands/source_meter/failure.hpp"

namespace halvora::source_meter {

std::optional<SourceMeterFailure> check_source_meter_transport(std::string_view comm_type);
Result<std::string> validate_tsp_channel(std::string_view channel);
// The channel number of a Keysight 2900: "1" or "2".
Result<std::string> validate_2900_channel(std::string_view channel);
std::optional<std::string> command_set_from_response(std::string_view model_id,
                                                     const std::optional<std::string>& reply);
std::string resolve_source_meter_protocol(std::string_view resource, std::string_view model_id,
                                          std::string_view protocol_id);

// The command set of an effective protocol id; a 2600 or 2900 id validates `channel` (the
// first channel when absent), the others ignore it.
Result<CommandSet> command_set_for(std::string_view protocol_id,
                                   const std::optional<std::string>& channel);

// The common first steps: transport, resource, effective protocol id.
struct ResolvedTarget {
  std::string resource;
  std::string protocol_id;
};
Result<ResolvedTarget> resolve_target(std::string_view comm_type, std::string_view resource,
                                      std::string_view model_id, std::string_view protocol_id);

inline constexpr const char* kLanguageQuery = "*LANG?";

// A span of values a model takes; `lo` 0 means any value above 0.
struct ValueSpan {
  double lo = 0, hi = 0;
};

// What a model sources and takes as a limit (DC), in the page's units: volts, milliamperes.
struct ModelRanges {
  std::string_view label;
  double max_volts = 0, max_ma = 0;                // the largest level, over-range included
  double voltage_range = 0, current_range_ma = 0;  // the largest fixed source range
  ValueSpan voltage_limit;                         // V, the limit of a current source
  ValueSpan current_limit_ma;                      // mA, the limit of a voltage source
  int channels = 1;                                // SMU channels (2600: smua, smub)
};
// The ranges of a model id; none for a model the program has no table for.
const ModelRanges* model_ranges(std::string_view model_id);

// Refuses, before anything is sent, a source level (page units), a compliance or a fixed source
// range the model cannot take, and a level beyond the fixed source range asked for, naming the
// value and the range. Values that are not
// numbers are left to the callers' own checks; a model without a table passes.
std::optional<SourceMeterFailure> check_model_ranges(
    std::string_view model_id, std::string_view source_mode, std::span<const double> levels,
    std::optional<double> compliance, const std::optional<std::string>& source_range);

// Refuses, before anything is sent, the second channel of a one-channel 2600 model.
std::optional<SourceMeterFailure> check_model_channel(std::string_view model_id,
                                                      const std::optional<std::string>& channel);

}  // namespace halvora::source_meter
