#include "commands/source_meter/instrument_rules.hpp"

#include <array>

#include <fmt/format.h>

#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/resources.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

std::optional<SourceMeterFailure> check_source_meter_transport(std::string_view comm_type) {
  static constexpr std::array<std::string_view, 4> kAccepted = {"usb", "visa", "gpib", "serial"};
  auto type = ascii_lower(trim(comm_type));
  for (auto accepted : kAccepted) {
    if (type == accepted) return std::nullopt;
  }
  return SourceMeterFailure::of(SourceMeterErrorCode::UnsupportedTransport,
                                "当前真实通信通过 VISA 打开 USB/RS232/GPIB 资源；LAN/TCP 尚未接入");
}

Result<std::string> validate_tsp_channel(std::string_view channel) {
  auto name = ascii_lower(trim(channel));
  if (name == "a" || name == "ch1" || name == "smua") return std::string("smua");
  if (name == "b" || name == "ch2" || name == "smub") return std::string("smub");
  return SourceMeterFailure::of(
      SourceMeterErrorCode::InvalidParameter,
      fmt::format("2600 TSP 通道无效：{}，只能使用 smua 或 smub", channel));
}

std::optional<std::string> command_set_from_response(std::string_view model_id,
                                                     const std::optional<std::string>& reply) {
  if (!reply) return std::nullopt;
  auto upper = ascii_upper(trim(*reply));
  if (model_id == "keithley2450" && upper.find("SCPI") != std::string::npos) {
    return std::string("keithley2450-scpi");
  }
  return std::nullopt;
}

std::string resolve_source_meter_protocol(std::string_view resource, std::string_view model_id,
                                          std::string_view protocol_id) {
  if (protocol_id == "keithley2450-tsp" || protocol_id == "keithley2450-scpi") {
    return std::string(protocol_id);
  }
  if (model_id == "keithley2450") {
    auto reply = with_visa_session_query(resource, {kLanguageQuery});
    if (reply) {
      if (auto detected = command_set_from_response(model_id, reply.value())) {
        source_meter_log("info", std::string(resource), "protocol",
                         fmt::format("仪器命令集 {} -> {}", reply.value(), *detected));
        return *detected;
      }
    }
  }
  return std::string(protocol_id);
}

Result<std::string> validate_2900_channel(std::string_view channel) {
  auto name = ascii_lower(trim(channel));
  if (name == "1" || name == "a" || name == "ch1" || name == "smua") return std::string("1");
  if (name == "2" || name == "b" || name == "ch2" || name == "smub") return std::string("2");
  return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter,
                                fmt::format("2900 通道无效：{}，只能使用 CH1 或 CH2", channel));
}

Result<CommandSet> command_set_for(std::string_view protocol_id,
                                   const std::optional<std::string>& channel) {
  CommandSet set;
  set.kind = command_set_kind(protocol_id);
  if (set.kind == CommandSetKind::Scpi2900) {
    auto validated = validate_2900_channel(channel.value_or("ch1"));
    if (!validated) return validated.failure();
    set.channel = validated.value();
  }
  if (set.kind == CommandSetKind::Tsp2600) {
    auto validated = validate_tsp_channel(channel.value_or("smua"));
    if (!validated) return validated.failure();
    set.channel = validated.value();
  }
  return set;
}

Result<ResolvedTarget> resolve_target(std::string_view comm_type, std::string_view resource,
                                      std::string_view model_id, std::string_view protocol_id) {
  if (auto refused = check_source_meter_transport(comm_type)) return *refused;
  auto resolved = resolve_visa_resource(resource, model_id);
  if (!resolved) return resolved.failure();
  auto protocol = resolve_source_meter_protocol(resolved.value(), model_id, protocol_id);
  return ResolvedTarget{std::move(resolved.value()), std::move(protocol)};
}

}  // namespace halvora::source_meter
