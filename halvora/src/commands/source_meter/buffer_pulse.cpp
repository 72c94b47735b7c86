#include "commands/source_meter/buffer_pulse.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "commands/source_meter/pulse_sequence.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/script_numbers.hpp"
#include "commands/source_meter/source_commands.hpp"
#include "commands/source_meter/tsp_scripts.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kList = "KQ_PULSE_SRC";
constexpr const char* kBuffer = "\"defbuffer1\"";
constexpr double kShortestDelaySeconds = 0.00005;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr double kSettleSliceMs = 20;
constexpr double kBudgetFloorMs = 1000;
constexpr double kLimitMarginMs = 10000;

std::string on_off(bool on) { return on ? "ON" : "OFF"; }

std::optional<double> measure_range_amperes(const std::optional<std::string>& range) {
  auto text = ascii_lower(trim(range.value_or("auto")));
  if (text == "auto") return std::nullopt;
  if (text == "1ua") return 0.000001;
  if (text == "10ua") return 0.00001;
  if (text == "1ma") return 0.001;
  if (text == "100ma") return 0.1;
  auto ma = parse_number_field(text);
  if (!ma || !std::isfinite(*ma) || *ma <= 0) return std::nullopt;
  return *ma / 1000;
}

using Step = std::optional<SourceMeterFailure>;

Step send(const VisaLink& link, const std::string& command) {
  auto written = visa_write_logged(link, command);
  if (!written) return std::move(written.failure());
  return std::nullopt;
}

Step send_all(const VisaLink& link, const std::vector<std::string>& commands) {
  for (const auto& command : commands) {
    if (auto failed = send(link, command)) return failed;
  }
  return std::nullopt;
}

Step send_level(const VisaLink& link, std::string_view mode, double level) {
  auto written = write_source_level(link, mode, level);
  if (!written) return std::move(written.failure());
  return std::nullopt;
}

void sleep_ms(double ms) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// A failed run must not leave the pulse level on the device: stop the model, go back to the
// base level and switch the output off, whatever of that the instrument still accepts.
void stop_safely(const VisaLink& link, const SourceMeterPulseSequenceRequest& request) {
  (void)visa_write_logged(link, "ABOR");
  (void)write_source_level(link, request.source_mode, request.base_level);
  (void)visa_write_logged(link, "OUTP OFF");
}

Result<std::string> run_buffer_pulse(BufferPulseContext& ctx, const VisaLink& link) {
  const auto& request = *ctx.request;
  auto pulse_setup =
      apply_source_commands(ctx.protocol_id, std::string("smua"), request.source_mode,
                            request.pulse_level, request.compliance, request.source_range);
  if (!pulse_setup) return pulse_setup.failure();
  std::vector<std::string> head = {"ABOR", "TRIG:LOAD:EMPT",
                                   fmt::format("SOUR:CONF:LIST:DEL \"{}\"", kList),
                                   fmt::format("SOUR:CONF:LIST:CRE \"{}\"", kList)};
  if (auto failed = send_all(link, head)) return *failed;
  if (auto failed = send_all(link, pulse_setup.value())) return *failed;
  const std::string store = fmt::format("SOUR:CONF:LIST:STORE \"{}\"", kList);
  if (auto failed = send(link, store)) return *failed;
  if (auto failed = send_level(link, request.source_mode, request.base_level)) return *failed;
  if (auto failed = send(link, store)) return *failed;

  std::vector<std::string> setup = ctx.sense_commands;
  setup.push_back(fmt::format("SENS:FUNC \"{}\"", ctx.measure_word));
  setup.push_back("OUTP OFF");
  setup.push_back(fmt::format("TRAC:CLE {}", kBuffer));
  setup.push_back(
      fmt::format("TRAC:POIN {}, {}", std::max<std::uint64_t>(ctx.expected_samples, 1), kBuffer));
  setup.push_back(fmt::format("TRAC:FILL:MODE ONCE, {}", kBuffer));
  for (auto& block : keithley2450_trigger_blocks(ctx)) setup.push_back(std::move(block));
  setup.push_back("INIT");
  if (auto failed = send_all(link, setup)) return *failed;
  auto started = Clock::now();

  double measuring = integration_ms(ctx.expected_samples, buffer_pulse_nplc(request));
  double budget = std::max(
      (ctx.on_ms + ctx.off_ms) * ctx.pulse_count + ctx.pre_delay_ms + measuring, kBudgetFloorMs);
  double limit = 2 * budget + kLimitMarginMs;
  bool full = false;
  while (!buffer_pulse_stop_requested()) {
    auto reply = visa_read_logged(link, {fmt::format("TRAC:ACT? {}", kBuffer)});
    if (!reply) return reply.failure();
    auto count = parse_reply_count(reply.value());
    if (!count) return count.failure();
    ctx.samples_read = count.value();
    if (ctx.samples_read >= ctx.expected_samples) {
      full = true;
      break;
    }
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (elapsed > limit) {
      ctx.completed = false;
      return SourceMeterFailure::of(SourceMeterErrorCode::Timeout,
                                    fmt::format("2450 脉冲等待超时：已采样 {}/{} 个",
                                                ctx.samples_read, ctx.expected_samples));
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  if (full) {
    double largest =
        ctx.sample_offsets_ms.empty()
            ? 0
            : *std::max_element(ctx.sample_offsets_ms.begin(), ctx.sample_offsets_ms.end());
    double remaining = std::max(ctx.on_ms - std::min(ctx.on_ms, largest), 0.0) + ctx.off_ms + 2;
    while (remaining > 0 && !buffer_pulse_stop_requested()) {
      double slice = std::min(remaining, kSettleSliceMs);
      sleep_ms(slice);
      remaining -= slice;
    }
  }
  if (buffer_pulse_stop_requested()) {
    ctx.cancelled = true;
    ctx.completed = false;
  }
  if (auto failed = send(link, "ABOR")) return *failed;

  ctx.samples_read = std::min(ctx.samples_read, ctx.expected_samples);
  std::string data;
  if (ctx.samples_read > 0) {
    auto reply = visa_read_logged(
        link, {fmt::format("TRAC:DATA? 1, {}, {}, SOUR, READ, REL", ctx.samples_read, kBuffer)});
    if (!reply) return reply.failure();
    data = std::move(reply.value());
  }

  // "base" and "hold" keep the output on; anything else, an unknown end action included,
  // leaves nothing live on the device.
  bool stopped = !ctx.completed || ctx.cancelled;
  bool hold = !stopped && request.end_action == "hold";
  bool stay_on = !stopped && (hold || request.end_action == "base");
  if (auto failed =
          send_level(link, request.source_mode, hold ? request.pulse_level : request.base_level)) {
    return *failed;
  }
  if (auto failed = send(link, stay_on ? "OUTP ON" : "OUTP OFF")) return *failed;
  return data;
}

}  // namespace

double buffer_pulse_nplc(const SourceMeterPulseSequenceRequest& request) {
  return std::clamp(request.nplc && std::isfinite(*request.nplc) ? *request.nplc : 1.0, 0.01, 10.0);
}

std::vector<std::string> keithley2450_sense_setup(const SourceMeterPulseSequenceRequest& request,
                                                  std::string_view measure_function) {
  std::vector<std::string> out;
  auto terminal = ascii_upper(trim(request.terminal.value_or("FRONT")));
  out.push_back(fmt::format("ROUT:TERM {}", terminal == "REAR" ? "REAR" : "FRONT"));
  out.push_back(fmt::format("SENS:VOLT:RSEN {}", on_off(request.wiring == "4-wire")));

  std::vector<std::string_view> functions;
  if (measure_function == "r")
    functions = {"RES"};
  else if (measure_function == "v")
    functions = {"VOLT"};
  else if (measure_function == "vi")
    functions = {"CURR", "VOLT"};
  else
    functions = {"CURR"};
  bool has_current = std::find(functions.begin(), functions.end(), "CURR") != functions.end();
  bool has_voltage = std::find(functions.begin(), functions.end(), "VOLT") != functions.end();

  double nplc = buffer_pulse_nplc(request);
  for (auto f : functions) {
    out.push_back(fmt::format("SENS:{}:NPLC {:.3f}", f, nplc));
    out.push_back(fmt::format("SENS:{}:AZER {}", f, on_off(request.auto_zero.value_or(true))));
  }
  if (has_current) {
    if (auto range = measure_range_amperes(request.measure_range)) {
      out.push_back("SENS:CURR:RANG:AUTO OFF");
      out.push_back("SENS:CURR:RANG " + format_exponent12(*range));
    } else {
      out.push_back("SENS:CURR:RANG:AUTO ON");
    }
  }
  if (has_voltage) out.push_back("SENS:VOLT:RANG:AUTO ON");

  std::uint32_t filter = request.filter_count.value_or(1);
  if (filter == 0) filter = 1;
  for (auto f : functions) {
    if (filter < 2) {
      out.push_back(fmt::format("SENS:{}:AVER OFF", f));
    } else {
      out.push_back(fmt::format("SENS:{}:AVER:TCON REP", f));
      out.push_back(fmt::format("SENS:{}:AVER:COUN {}", f, filter));
      out.push_back(fmt::format("SENS:{}:AVER ON", f));
    }
  }

  bool current = request.source_mode == "current";
  const char* s = current ? "CURR" : "VOLT";
  if (auto range = range_preset_value(request.source_range.value_or("auto"), request.source_mode)) {
    out.push_back(fmt::format("SOUR:{}:RANG:AUTO OFF", s));
    out.push_back(
        fmt::format("SOUR:{}:RANG {}", s, format_exponent12(current ? *range / 1000 : *range)));
  } else {
    out.push_back(fmt::format("SOUR:{}:RANG:AUTO ON", s));
  }
  out.push_back(
      fmt::format("SOUR:{}:READ:BACK {}", s, on_off(request.source_readback.value_or(false))));
  return out;
}

std::vector<std::string> keithley2450_trigger_blocks(const BufferPulseContext& ctx) {
  std::vector<std::string> out;
  std::uint32_t b = 1;
  auto delay = [&](double seconds) {
    if (seconds < kShortestDelaySeconds) return;
    out.push_back(fmt::format("TRIG:BLOC:DEL:CONS {}, {:.9f}", b++, seconds));
  };
  out.push_back(fmt::format("TRIG:BLOC:BUFF:CLE {}, {}", b++, kBuffer));
  delay(std::max(ctx.pre_delay_ms, 0.0) / 1000);
  std::uint32_t pulse_start = b;
  out.push_back(fmt::format("TRIG:BLOC:CONF:RECALL {}, \"{}\", 1", b++, kList));
  out.push_back(fmt::format("TRIG:BLOC:SOUR:STAT {}, ON", b++));
  double previous = 0;
  for (double offset : ctx.sample_offsets_ms) {
    double t = std::max(offset, 0.0) / 1000;
    delay(std::max(t - previous, 0.0));
    out.push_back(fmt::format("TRIG:BLOC:MEAS {}, {}", b++, kBuffer));
    previous = t;
  }
  delay(std::max(std::max(ctx.on_ms, 0.1) / 1000 - previous, 0.0));
  out.push_back(fmt::format("TRIG:BLOC:CONF:RECALL {}, \"{}\", 2", b++, kList));
  delay(std::max(ctx.off_ms, 0.0) / 1000);
  if (ctx.pulse_count > 1) {
    out.push_back(fmt::format("TRIG:BLOC:BRAN:COUN {}, {}, {}", b, ctx.pulse_count, pulse_start));
  }
  return out;
}

Result<std::string> keithley2450_buffer_pulse(BufferPulseContext& context, const VisaLink& link) {
  auto result = run_buffer_pulse(context, link);
  if (!result) stop_safely(link, *context.request);
  return result;
}

Result<std::string> with_visa_session_buffer_pulse(std::string_view resource,
                                                   BufferPulseContext& context) {
  return with_visa_session<std::string>(
      resource, [&](const VisaLink& link) { return keithley2450_buffer_pulse(context, link); });
}

}  // namespace halvora::source_meter
