#pragma once
// The rules every instrument operation applies before it talks to an instrument: the transport
// check, the effective protocol id (a 2450 may be asked for its language), the 2600 channel and
// the command set they choose.
#include <optional>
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

}  // namespace halvora::source_meter
