/*
 * Decides whether a request suits its instrument and which protocol and command set carry it out.
 * resolve_target chains the transport check, the resource look-up and the protocol choice;
 * command_set_for turns the resulting id into a command set with a normalized channel. Resolving
 * the protocol may send a query to the instrument, while the range and channel checks work from
 * the model table alone. Checks that return an optional failure use an empty one to mean accepted.
 */
#include "commands/source_meter/instrument_rules.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/resources.hpp"
#include "commands/source_meter/source_commands.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

std::optional<SourceMeterFailure> check_source_meter_transport(std::string_view comm_type) {
  static constexpr std::array<std::string_view, 4> kAccepted = {"usb", "visa", "gpib", "serial"};
  // Case and outer spaces do not matter: " USB " is accepted as "usb", while "lan" is refused.
  auto type = ascii_lower(trim(comm_type));
  for (auto accepted : kAccepted) {
    if (type == accepted) return std::nullopt;
  }
  return SourceMeterFailure::of(SourceMeterErrorCode::UnsupportedTransport,
                                "当前真实通信通过 VISA 打开 USB/RS232/GPIB 资源；LAN/TCP 尚未接入");
}

// Maps the accepted spellings to the script's own channel name, so " CH2 " becomes "smub". The
// refusal quotes the text as it was given.
Result<std::string> validate_tsp_channel(std::string_view channel) {
  auto name = ascii_lower(trim(channel));
  if (name == "a" || name == "ch1" || name == "smua") return std::string("smua");
  if (name == "b" || name == "ch2" || name == "smub") return std::string("smub");
  return SourceMeterFailure::of(
      SourceMeterErrorCode::InvalidParameter,
      fmt::format("2600 TSP 通道无效：{}，只能使用 smua 或 smub", channel));
}

// Yields an id only for a 2450 whose reply contains "SCPI". With any other model or reply the
// result is empty, and the callers keep the id they had.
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
  // The two ids that already name a 2450 language are taken as given, without an exchange with the
  // instrument.
  if (protocol_id == "keithley2450-tsp" || protocol_id == "keithley2450-scpi") {
    return std::string(protocol_id);
  }
  if (model_id == "keithley2450") {
    // A failed query or a reply that is not recognized falls through to the id passed in, so this
    // function has no failure of its own to report.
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

// Accepts the 2600 spellings too, so "smub", "b", "ch2" and "2" all give "2". A bare digit works
// only here, not in validate_tsp_channel.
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
  // An absent channel goes through the same validator as a given one: no channel becomes "ch1" and
  // then "1". For the kinds not handled here or below, `channel` is not looked at and the set
  // keeps its default.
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

namespace {

// From the models' reference manuals. The 2600 family's 200 V and 1.5 A ranges source 1 % over
// full scale, the others 5 %; the current limits of the low-current 2600 models start at
// 100 pA, those of the others at 10 nA; a 2611/2614 takes current limits up to 3 A.
constexpr std::array<std::pair<std::string_view, ModelRanges>, 8> kModelRanges = {{
    {"keithley2400", {"Keithley 2400", 210, 1050, 200, 1000, {0, 210}, {0, 1050}, 1}},
    {"keithley2450", {"Keithley 2450", 210, 1050, 200, 1000, {0.02, 210}, {1e-6, 1050}, 1}},
    {"keithley2611", {"Keithley 2611", 202, 1515, 200, 1500, {0.02, 200}, {1e-5, 3000}, 1}},
    {"keithley2614", {"Keithley 2614", 202, 1515, 200, 1500, {0.02, 200}, {1e-5, 3000}, 2}},
    {"keithley2632", {"Keithley 2632", 202, 1515, 200, 1500, {0.02, 200}, {1e-7, 1500}, 2}},
    {"keithley2636", {"Keithley 2636", 202, 1515, 200, 1500, {0.02, 200}, {1e-7, 1500}, 2}},
    {"keysight2901", {"Keysight 2901", 210, 3030, 200, 3000, {0, 210}, {0, 3030}, 1}},
    {"keysight2912", {"Keysight 2912", 210, 3030, 200, 3000, {0, 210}, {0, 3030}, 2}},
}};

SourceMeterFailure out_of_range(std::string message) {
  return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter, std::move(message));
}

}  // namespace

// The loop binds the table's entries by reference, so the returned pointer refers to the constant
// table itself and stays valid for the whole run. With a copy it would dangle.
const ModelRanges* model_ranges(std::string_view model_id) {
  for (const auto& [id, ranges] : kModelRanges) {
    if (id == model_id) return &ranges;
  }
  return nullptr;
}

std::optional<SourceMeterFailure> check_model_ranges(
    std::string_view model_id, std::string_view source_mode, std::span<const double> levels,
    std::optional<double> compliance, const std::optional<std::string>& source_range) {
  const ModelRanges* model = model_ranges(model_id);
  if (model == nullptr) return std::nullopt;
  // Any mode other than "current" is treated as a voltage source.
  bool current = source_mode == "current";
  const char* level_unit = current ? "mA" : "V";
  const char* limit_unit = current ? "V" : "mA";
  double max_level = current ? model->max_ma : model->max_volts;
  for (double level : levels) {
    // The sign is ignored, so a 2400 sourcing voltage takes 210 and -210 but refuses 211 and -211.
    // Infinity and NaN are skipped here.
    if (std::isfinite(level) && std::fabs(level) > max_level) {
      return out_of_range(fmt::format("源电平 {:g} {} 超出 {} 的输出范围 -{:g} 至 {:g} {}", level,
                                      level_unit, model->label, max_level, max_level, level_unit));
    }
  }
  if (compliance && std::isfinite(*compliance)) {
    // The limit is in the other quantity than the level: a current source is limited in volts, a
    // voltage source in milliamperes.
    ValueSpan span = current ? model->voltage_limit : model->current_limit_ma;
    // A positive lower end is itself allowed: a 2450 current source accepts a limit of 0.02 V and
    // refuses 0.01 V. A lower end of 0 is excluded, so a 2400 refuses 0. Negative limits fail
    // either way, since the comparison keeps the sign.
    bool below = span.lo > 0 ? *compliance < span.lo : *compliance <= 0;
    if (below || *compliance > span.hi) {
      return out_of_range(
          span.lo > 0 ? fmt::format("限值 {:g} {} 超出 {} 的限值范围 {:g} 至 {:g} {}", *compliance,
                                    limit_unit, model->label, span.lo, span.hi, limit_unit)
                      : fmt::format("限值 {:g} {} 超出 {} 的限值范围：须大于 0 且不超过 {:g} {}",
                                    *compliance, limit_unit, model->label, span.hi, limit_unit));
    }
  }
  // An absent range counts as "auto". When the preset yields no fixed value, both the range check
  // and the level check inside are skipped.
  if (auto fixed = range_preset_value(source_range.value_or("auto"), source_mode)) {
    double largest = current ? model->current_range_ma : model->voltage_range;
    if (*fixed > largest) {
      return out_of_range(fmt::format("源量程 {:g} {} 超出 {} 的最大源量程 {:g} {}", *fixed,
                                      level_unit, model->label, largest, level_unit));
    }
    // A fixed range sources the model's share over its full scale and no more. A 2600 takes a
    // level beyond it while the output is off and refuses it only when the output goes on, so
    // the refusal comes here, before anything is sent.
    double bound = *fixed * (max_level / largest);
    // On a 2400 the share is 210 / 200 = 1.05, so a 20 V range takes levels up to 21 V; on a 2611
    // it is 202 / 200 = 1.01, which gives 20.2 V.
    for (double level : levels) {
      // The tiny margin absorbs rounding in the division and multiplication above, so a level
      // exactly at the bound is not refused.
      if (std::isfinite(level) && std::fabs(level) > bound * (1 + 1e-12)) {
        return out_of_range(
            fmt::format("源电平 {:g} {} 超出所选源量程 {:g} {} 的输出范围 -{:g} 至 {:g} {}", level,
                        level_unit, *fixed, level_unit, bound, bound, level_unit));
      }
    }
  }
  return std::nullopt;
}

// A 2900 refuses a channel it lacks as a header error, before it changes anything; on a 2600
// the script stops with a run-time error where it first touches `smub`, after the statements
// before it took effect.
std::optional<SourceMeterFailure> check_model_channel(std::string_view model_id,
                                                      const std::optional<std::string>& channel) {
  const ModelRanges* model = model_ranges(model_id);
  // Of the models in the table, only the 2611 gets past this line. A one-channel 2900 is left to
  // refuse the channel itself.
  if (model == nullptr || model->channels > 1 || !channel || !model_id.starts_with("keithley26")) {
    return std::nullopt;
  }
  auto named = validate_tsp_channel(*channel);
  // A name that is no valid channel passes here; command_set_for refuses it with its own message
  // when the protocol is a 2600 one.
  if (!named || named.value() != "smub") return std::nullopt;
  return out_of_range(fmt::format("{} 只有一个通道 smua，不能使用通道 {}", model->label, *channel));
}

// The order matters: an unsupported transport is refused before any look-up, and the protocol step
// needs the resolved resource because it may query the instrument there.
Result<ResolvedTarget> resolve_target(std::string_view comm_type, std::string_view resource,
                                      std::string_view model_id, std::string_view protocol_id) {
  if (auto refused = check_source_meter_transport(comm_type)) return *refused;
  auto resolved = resolve_visa_resource(resource, model_id);
  if (!resolved) return resolved.failure();
  auto protocol = resolve_source_meter_protocol(resolved.value(), model_id, protocol_id);
  // The resource is moved out only now, after the protocol step has read it.
  return ResolvedTarget{std::move(resolved.value()), std::move(protocol)};
}

}  // namespace halvora::source_meter
