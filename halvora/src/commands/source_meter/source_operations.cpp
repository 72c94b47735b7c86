#include "commands/source_meter/source_operations.hpp"

#include <optional>

#include <fmt/format.h>

#include "commands/source_meter/checked_exchange.hpp"
#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/instrument_rules.hpp"
#include "commands/source_meter/page_runs.hpp"
#include "commands/source_meter/resources.hpp"
#include "commands/source_meter/script_numbers.hpp"
#include "commands/source_meter/source_commands.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

// Transport and resource only: the raw commands send the caller's texts in any command set.
Result<std::string> resolve_raw_target(std::string_view comm_type, std::string_view resource,
                                       std::string_view model_id) {
  if (auto refused = check_source_meter_transport(comm_type)) return *refused;
  return resolve_visa_resource(resource, model_id);
}

}  // namespace

Result<bool> source_meter_apply_source_impl(const SourceMeterApplySourceRequest& request) {
  if (auto refused = check_model_channel(request.model_id, request.channel)) return *refused;
  const double level[] = {request.source_level};
  if (auto refused = check_model_ranges(request.model_id, request.source_mode, level,
                                        request.compliance, request.source_range)) {
    return *refused;
  }
  auto target =
      resolve_target(request.comm_type, request.resource, request.model_id, request.protocol_id);
  if (!target) return target.failure();
  const auto& [resource, protocol] = target.value();
  PageDrive drive(resource);
  if (auto refused = drive.refused()) return *refused;
  source_meter_log("info", resource, "apply-source",
                   fmt::format("使用协议 {} 下发源输出参数", protocol));
  auto commands =
      apply_source_commands(protocol, request.channel, request.source_mode, request.source_level,
                            request.compliance, request.source_range);
  if (!commands) return commands.failure();
  auto set = command_set_for(protocol, request.channel);
  if (!set) return set.failure();
  auto written = with_visa_session_checked_write(resource, set.value(), commands.value());
  if (!written) return written.failure();
  return true;
}

Result<bool> source_meter_set_output_impl(const SourceMeterOutputRequest& request) {
  if (auto refused = check_model_channel(request.model_id, request.channel)) return *refused;
  auto target =
      resolve_target(request.comm_type, request.resource, request.model_id, request.protocol_id);
  if (!target) return target.failure();
  const auto& [resource, protocol] = target.value();
  // Switching off stays open to everyone while the program leaves.
  std::optional<PageDrive> drive;
  if (request.enabled) {
    drive.emplace(resource);
    if (auto refused = drive->refused()) return *refused;
  }
  source_meter_log(
      "info", resource, "output",
      fmt::format("使用协议 {} 切换输出 {}", protocol, request.enabled ? "ON" : "OFF"));
  auto set = command_set_for(protocol, request.channel);
  if (!set) return set.failure();
  auto command =
      set.value().text(request.enabled ? InstrumentOp::OutputOn : InstrumentOp::OutputOff);
  auto written = with_visa_session_checked_write(resource, set.value(), {command});
  if (!written) return written.failure();
  return true;
}

Result<SourceMeterQueryResult> source_meter_query_command_impl(
    const SourceMeterQueryRequest& request) {
  auto resource = resolve_raw_target(request.comm_type, request.resource, request.model_id);
  if (!resource) return resource.failure();
  std::string command(trim(request.command));
  if (command.empty()) {
    return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter,
                                  "VISA query command cannot be empty");
  }
  source_meter_log("info", resource.value(), "query-command",
                   fmt::format("protocol={} command={}", request.protocol_id, command));
  auto reply = with_visa_session_query(resource.value(), {command});
  if (!reply) return reply.failure();
  return SourceMeterQueryResult{command, std::string(trim(reply.value()))};
}

// The caller's texts are checked one by one against the error queue of the detected command set,
// so a set-up the instrument refuses in part is never reported as applied.
Result<bool> source_meter_write_commands_impl(const SourceMeterCommandRequest& request) {
  if (auto refused = check_source_meter_transport(request.comm_type)) return *refused;
  auto commands = validate_write_commands(request.commands);
  if (!commands) return commands.failure();
  auto target =
      resolve_target(request.comm_type, request.resource, request.model_id, request.protocol_id);
  if (!target) return target.failure();
  const auto& [resource, protocol] = target.value();
  source_meter_log("info", resource, "write-commands",
                   fmt::format("protocol={} count={}", protocol, commands.value().size()));
  auto set = command_set_for(protocol, std::nullopt);
  if (!set) return set.failure();
  auto written = with_visa_session_checked_each(resource, set.value(), commands.value());
  if (!written) return written.failure();
  return true;
}

}  // namespace halvora::source_meter
