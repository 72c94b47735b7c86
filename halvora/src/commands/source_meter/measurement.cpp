#include "commands/source_meter/measurement.hpp"

#include <fmt/format.h>

#include "commands/source_meter/checked_exchange.hpp"
#include "commands/source_meter/command_sets.hpp"
#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/instrument_rules.hpp"
#include "commands/source_meter/page_runs.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/script_numbers.hpp"
#include "commands/source_meter/source_commands.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

using enum InstrumentOp;

bool is_current(std::string_view source_mode) { return source_mode == "current"; }

// Where one measured number goes. `voltage_source` says whether the level the caller applied
// is a voltage (copied into `voltage`); a current source's level is copied into `currentMa`.
SourceMeterReading place_reading(Quantity q, double x, std::string_view reply, double source_level,
                                 bool voltage_source, bool current_source) {
  SourceMeterReading r;
  r.raw_reading = x;
  r.raw_response = std::string(trim(reply));
  switch (q) {
    case Quantity::Voltage:
      r.voltage = x;
      r.current_ma = current_source ? source_level : 0;
      break;
    case Quantity::Current:
      r.voltage = voltage_source ? source_level : 0;
      r.current_ma = x * 1000;
      break;
    case Quantity::Resistance:
      r.voltage = voltage_source ? source_level : 0;
      r.current_ma = current_source ? source_level : 0;
      break;
  }
  return r;
}

SourceMeterReading voltage_and_current(double v, double i, std::string raw, bool current_source) {
  SourceMeterReading r;
  r.voltage = v;
  r.current_ma = i * 1000;
  r.raw_reading = current_source ? v : i;
  r.raw_response = std::move(raw);
  return r;
}

// A select-then-read exchange of one quantity: every reading names the function it needs, and
// where the reply is a list of elements, the one element it takes, whatever the instrument was
// left measuring.
std::vector<std::string> measure_commands(const CommandSet& set, Quantity q) {
  std::vector<std::string> commands;
  if (set.has(select_op(q))) commands.push_back(set.text(select_op(q)));
  if (set.has(element_op(q))) commands.push_back(set.text(element_op(q)));
  commands.push_back(set.text(read_op(q)));
  return commands;
}

// Writes `commands` and reads one reply, with the error queue emptied before and read after.
Result<std::string> checked_query(const std::string& resource, const CommandSet& set,
                                  const std::vector<std::string>& commands) {
  return with_visa_session<std::string>(resource, [&](const VisaLink& link) {
    return checked_exchange<std::string>(link, set,
                                         [&] { return visa_read_logged(link, commands); });
  });
}

struct TwoReplies {
  std::string current, voltage;
};

// Current first, then voltage, on one open session.
Result<TwoReplies> read_current_then_voltage(const VisaLink& link, const CommandSet& set) {
  auto a = visa_read_logged(link, measure_commands(set, Quantity::Current));
  if (!a) return a.failure();
  auto b = visa_read_logged(link, measure_commands(set, Quantity::Voltage));
  if (!b) return b.failure();
  return TwoReplies{std::move(a.value()), std::move(b.value())};
}

Result<SourceMeterReading> reading_of_two(const TwoReplies& replies, bool current_source) {
  auto i = parse_source_meter_reading(replies.current);
  if (!i) return i.failure();
  auto v = parse_source_meter_reading(replies.voltage);
  if (!v) return v.failure();
  return voltage_and_current(
      v.value(), i.value(),
      fmt::format("CURR: {}; VOLT: {}", trim(replies.current), trim(replies.voltage)),
      current_source);
}

Result<SourceMeterReading> reading_of_vi_reply(const std::string& reply, bool current_source,
                                               const char* short_message) {
  auto numbers = parse_source_meter_readings(reply);
  if (!numbers) return numbers.failure();
  if (numbers.value().size() < 2) {
    return SourceMeterFailure::of(SourceMeterErrorCode::ParseError,
                                  short_message + std::string(trim(reply)));
  }
  return voltage_and_current(numbers.value()[0], numbers.value()[1], std::string(trim(reply)),
                             current_source);
}

Result<SourceMeterReading> single_reading(const std::string& resource, const CommandSet& set,
                                          std::vector<std::string> commands, Quantity q,
                                          double source_level, bool voltage_source,
                                          bool current_source) {
  auto reply = checked_query(resource, set, commands);
  if (!reply) return reply.failure();
  auto x = parse_source_meter_reading(reply.value());
  if (!x) return x.failure();
  return place_reading(q, x.value(), reply.value(), source_level, voltage_source, current_source);
}

constexpr const char* kSweepLogOperation[] = {"sweep-point", "sweep-point-tsp2450",
                                              "sweep-point-tsp2600"};

}  // namespace

Result<double> parse_source_meter_reading(std::string_view reply) {
  auto separator = [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',';
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i <= reply.size(); ++i) {
    if (i < reply.size() && !separator(reply[i])) continue;
    auto token = trim(reply.substr(start, i - start));
    start = i + 1;
    if (token.empty()) continue;
    if (auto n = parse_number_field(token)) return *n;
  }
  return SourceMeterFailure::of(SourceMeterErrorCode::ParseError,
                                "无法从源表响应中解析读数：" + std::string(trim(reply)));
}

SourceMeterFailure invalid_parameter_failure(std::string message) {
  return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter, std::move(message));
}

Result<SourceMeterReading> source_meter_read_once_impl(const SourceMeterReadRequest& request) {
  if (auto refused = check_model_channel(request.model_id, request.channel)) return *refused;
  auto target =
      resolve_target(request.comm_type, request.resource, request.model_id, request.protocol_id);
  if (!target) return target.failure();
  const auto& [resource, protocol] = target.value();
  source_meter_log("info", resource, "read",
                   fmt::format("使用协议 {} 读取 sourceMode={}", protocol, request.source_mode));

  auto chosen = command_set_for(protocol, request.channel);
  if (!chosen) return chosen.failure();
  const CommandSet& set = chosen.value();
  bool current = is_current(request.source_mode);
  auto function = ascii_lower(request.measure_function.value_or("vi"));

  if (function == "vi") {
    if (set.has(ReadVoltageCurrent)) {
      auto reply = checked_query(resource, set, {set.text(ReadVoltageCurrent)});
      if (!reply) return reply.failure();
      return reading_of_vi_reply(reply.value(), current,
                                 "TSP VI read returned fewer than two values: ");
    }
    auto replies = with_visa_session<TwoReplies>(resource, [&](const VisaLink& link) {
      return checked_exchange<TwoReplies>(link, set,
                                          [&] { return read_current_then_voltage(link, set); });
    });
    if (!replies) return replies.failure();
    return reading_of_two(replies.value(), current);
  }

  // A current source is read as a voltage; a voltage source reads what was asked for.
  Quantity q = function == "v" || current ? Quantity::Voltage
               : function == "r"          ? Quantity::Resistance
                                          : Quantity::Current;
  return single_reading(resource, set, measure_commands(set, q), q, request.source_level, !current,
                        current);
}

Result<SourceMeterReading> source_meter_sweep_point_impl(
    const SourceMeterSweepPointRequest& request) {
  if (auto refused = check_model_channel(request.model_id, request.channel)) return *refused;
  const double levels[] = {request.source_level};
  if (auto refused = check_model_ranges(request.model_id, request.source_mode, levels, std::nullopt,
                                        std::nullopt)) {
    return *refused;
  }
  auto target =
      resolve_target(request.comm_type, request.resource, request.model_id, request.protocol_id);
  if (!target) return target.failure();
  const auto& [resource, protocol] = target.value();
  PageDrive drive(resource);
  if (auto refused = drive.refused()) return *refused;

  auto chosen = command_set_for(protocol, request.channel);
  if (!chosen) return chosen.failure();
  const CommandSet& set = chosen.value();
  auto level = level_command(set, request.source_mode, request.source_level);
  if (!level) return level.failure();

  bool current = is_current(request.source_mode);
  bool voltage = request.source_mode == "voltage";
  Quantity not_sourced = current ? Quantity::Voltage : Quantity::Current;
  auto function = ascii_lower(request.measure_function.value_or("vi"));
  bool both = function == "vi";
  Quantity q = function == "v"   ? Quantity::Voltage
               : function == "i" ? Quantity::Current
               : function == "r" ? Quantity::Resistance
                                 : not_sourced;

  std::string message = fmt::format("使用协议 {} 扫描单点 ", protocol);
  if (set.kind == CommandSetKind::Tsp2600) message += fmt::format("channel={} ", set.channel);
  message += fmt::format("sourceMode={} level={}", request.source_mode,
                         format_fixed6(request.source_level));
  if (!is_scpi(set.kind)) message += fmt::format(" measure={}", quantity_word(q));
  const char* operation = is_scpi(set.kind)                     ? kSweepLogOperation[0]
                          : set.kind == CommandSetKind::Tsp2450 ? kSweepLogOperation[1]
                                                                : kSweepLogOperation[2];
  source_meter_log("info", resource, operation, message);

  if (is_scpi(set.kind) && both) {
    // The not-sourced quantity, named explicitly: the instrument may have been left measuring
    // anything by an earlier read.
    auto commands = measure_commands(set, q);
    commands.insert(commands.begin(), level.value());
    auto reply = checked_query(resource, set, commands);
    if (!reply) return reply.failure();
    auto x = parse_source_meter_reading(reply.value());
    if (!x) return x.failure();
    SourceMeterReading r;
    r.voltage = current ? x.value() : request.source_level;
    r.current_ma = current ? request.source_level : x.value() * 1000;
    r.raw_reading = x.value();
    r.raw_response = std::string(trim(reply.value()));
    return r;
  }
  if (!both) {
    auto commands = measure_commands(set, q);
    commands.insert(commands.begin(), level.value());
    return single_reading(resource, set, commands, q, request.source_level, voltage, current);
  }
  if (set.has(ReadVoltageCurrent)) {
    auto reply = checked_query(resource, set, {level.value(), set.text(ReadVoltageCurrent)});
    if (!reply) return reply.failure();
    return reading_of_vi_reply(reply.value(), current,
                               "TSP sweep VI read returned fewer than two values: ");
  }
  auto replies = with_visa_session<TwoReplies>(resource, [&](const VisaLink& link) {
    return checked_exchange<TwoReplies>(link, set, [&]() -> Result<TwoReplies> {
      auto written = visa_write_logged(link, level.value());
      if (!written) return written.failure();
      return read_current_then_voltage(link, set);
    });
  });
  if (!replies) return replies.failure();
  return reading_of_two(replies.value(), current);
}

}  // namespace halvora::source_meter
