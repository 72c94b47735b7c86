#include "commands/source_meter/tsp_runs.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "commands/source_meter/checked_exchange.hpp"
#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/instrument_rules.hpp"
#include "commands/source_meter/made_pulse.hpp"
#include "commands/source_meter/pulse_sequence.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/script_numbers.hpp"
#include "commands/source_meter/tsp_scripts.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

constexpr std::uint64_t kMaxWavePoints = 20000;
constexpr std::uint32_t kMaxWaveCycles = 10000;
constexpr std::uint64_t kMaxListPoints = 100000;

SourceMeterFailure invalid(const char* message) {
  return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter, message);
}

std::uint32_t clamp_timeout(double ms) {
  if (std::isnan(ms)) return 5000;
  return static_cast<std::uint32_t>(std::clamp(ms, 5000.0, 4294967295.0));
}

std::string measure_word_of(const SourceMeterPulseSequenceRequest& request) {
  return std::string(
      function_scpi_word(request.source_mode, ascii_lower(request.measure_function.value_or("i"))));
}

SourceMeterPulseRun completed_run(const SourceMeterPulseSequenceRequest& request,
                                  std::vector<SourceMeterPulseSample> points) {
  return SourceMeterPulseRun{true, false, request.end_action, std::move(points)};
}

// The cancel flag is the 2450 buffer pulse's; a script run is stopped through its own mark, so
// a flag left from before is discarded at the start and after the end.
Result<ScriptReply> run_script(std::string_view resource, std::string script, ScriptTiming timing,
                               ScriptStop stop) {
  pulse_cancel_requested().store(false);
  auto reply = with_visa_session_timed_query(
      resource, TspScriptQuery{std::move(script), resource, timing, std::move(stop)});
  if (!reply) return reply;
  pulse_cancel_requested().store(false);
  return reply;
}

// A run that failed for any reason ends as a stop does: the script ended, the channel at 0 and
// off, confirmed. The failure then carries the instrument's own reason when its error queue
// holds one (read before the safe path empties it), else what the run saw.
SourceMeterFailure fail_safely(const VisaLink& link, const ScriptStop& stop,
                               SourceMeterFailure failure) {
  if (recover_after_failed_read(link)) {
    auto entry = check_error_queue(link, stop.set);
    if (!entry && entry.failure().code == SourceMeterErrorCode::InstrumentError) {
      failure = std::move(entry.failure());
    }
  }
  auto safe = make_script_channel_safe(link, stop);
  failure.message += safe ? "；源输出已归零并关闭" : "；" + safe.failure().message;
  return failure;
}

}  // namespace

SourceMeterPulseRun stopped_run(const SourceMeterPulseSequenceRequest& request) {
  return SourceMeterPulseRun{false, true, request.end_action, {}};
}

Result<ScriptReply> with_visa_session_timed_query(std::string_view resource, TspScriptQuery query) {
  RunningScriptMark mark(resource);
  return with_visa_session<ScriptReply>(resource, [&](const VisaLink& link) -> Result<ScriptReply> {
    VisaLink logged{link.runtime, link.session, query.resource, link.lost, link.baud_rate};
    const ScriptStop& stop = query.stop;
    // What the error queue holds after the run is then the run's own.
    auto cleared = clear_error_queue(logged, stop.set);
    if (!cleared) return cleared.failure();
    auto reply = abortable_script_query(logged, query.script, query.timing, mark, stop);
    if (mark.aborted()) return reply;  // the stop has already made the channel safe
    if (!reply) return fail_safely(logged, stop, std::move(reply.failure()));
    if (!reply.value()) return reply;
    if (auto reason = script_failure_reason(*reply.value())) {
      return fail_safely(logged, stop,
                         SourceMeterFailure::of(SourceMeterErrorCode::InstrumentError,
                                                "仪器内脚本运行出错：" + *reason));
    }
    // A refused value that did not end the script still leaves its entry.
    auto clean = check_error_queue(logged, stop.set);
    if (!clean) return fail_safely(logged, stop, std::move(clean.failure()));
    return reply;
  });
}

Result<ScriptStop> script_stop_for(std::string_view protocol_id, std::string_view channel,
                                   std::string_view source_mode) {
  auto set = command_set_for(protocol_id, std::string(channel));
  if (!set) return set.failure();
  return ScriptStop{std::move(set.value()), ascii_lower(trim(source_mode)) == "current"};
}

std::optional<SourceMeterFailure> require_tsp_command_set(std::string_view resource) {
  auto reply = with_visa_session_query(resource, {kLanguageQuery});
  if (!reply) return reply.failure();
  std::string language(trim(reply.value()));
  if (ascii_upper(language).find("TSP") != std::string::npos) return std::nullopt;
  return SourceMeterFailure::of(
      SourceMeterErrorCode::CommandSetMismatch,
      fmt::format("Keithley 2450 当前命令集是 {}。TSP 列表脉冲需要先在仪器上切换到 TSP，或发送 "
                  "*LANG TSP 后重启仪器。",
                  language));
}

Result<WaveformPlanValues> waveform_plan_values(const SourceMeterPulseSequenceRequest& request,
                                                std::string_view wave_type) {
  for (const auto& given : {request.offset, request.amplitude, request.duty_cycle}) {
    if (given && !std::isfinite(*given)) return invalid("2600 TSP 波形参数不是有效数字");
  }
  WaveformPlanValues v;
  v.offset = request.offset.value_or(request.base_level);
  v.amplitude = request.amplitude.value_or(std::fabs(request.pulse_level - request.base_level) / 2);
  v.duty = std::clamp(request.duty_cycle.value_or(50), 5.0, 95.0) / 100;
  if (wave_type == "square") {
    v.points_per_cycle = std::clamp<std::uint32_t>(request.points_per_cycle.value_or(24), 2, 120);
  } else {
    v.points_per_cycle = std::clamp<std::uint32_t>(request.points_per_cycle.value_or(60), 4, 200);
  }
  v.cycles = request.count == 0 ? 1 : std::min(request.count, kMaxWaveCycles);
  v.total_points = std::uint64_t{v.points_per_cycle} * v.cycles;
  v.period_s = std::max(request.on_ms + request.off_ms, 1.0) / 1000;
  v.interval_s = v.period_s / v.points_per_cycle;
  double total = static_cast<double>(v.total_points);
  // total points x interval is the whole run: cycles x period, computed without rounding loss.
  v.run_ms =
      v.cycles * v.period_s * 1000 +
      integration_ms(v.total_points, script_nplc(request.nplc, 0.01, CommandSetKind::Tsp2600));
  v.timeout_ms = clamp_timeout(std::floor(v.run_ms + total * 120 + 10000));
  return v;
}

Result<SourceMeterPulseRun> keithley2600_tsp_waveform(
    const SourceMeterPulseSequenceRequest& request, std::string_view resource,
    std::string_view protocol_id, std::string_view channel, std::string_view wave_type) {
  if (wave_type != "sine" && wave_type != "triangle" && wave_type != "square") {
    return SourceMeterFailure::of(SourceMeterErrorCode::UnsupportedWaveform,
                                  fmt::format("2600 TSP 波形类型暂不支持：{}", wave_type));
  }
  auto values = waveform_plan_values(request, wave_type);
  if (!values) return values.failure();
  const auto& v = values.value();
  // The wave's extremes are levels the instrument is asked for, as the base and pulse are.
  const double extremes[] = {v.offset + std::fabs(v.amplitude), v.offset - std::fabs(v.amplitude)};
  if (auto refused = check_model_ranges(request.model_id, request.source_mode, extremes,
                                        std::nullopt, request.source_range)) {
    return *refused;
  }
  if (v.total_points > kMaxWavePoints) {
    return invalid("2600 TSP 波形采样点过多，请降低周期数或每周期点数");
  }
  auto word = measure_word_of(request);
  Tsp2600WavePlan plan{channel,     wave_type, v.cycles, v.points_per_cycle, v.interval_s, v.offset,
                       v.amplitude, v.duty,    word};
  auto script = build_tsp2600_waveform_script(request, plan);
  if (!script) return script.failure();

  source_meter_log(
      "info", std::string(resource), "wave-tsp2600",
      fmt::format("使用协议 {} 执行 2600 TSP 波形 channel={} type={} sourceMode={} cycles={} "
                  "pointsPerCycle={} totalPoints={}",
                  protocol_id, channel, wave_type, request.source_mode, v.cycles,
                  v.points_per_cycle, v.total_points));
  double nplc = script_nplc(request.nplc, 0.01, CommandSetKind::Tsp2600);
  if (auto notice = wave_notice(v.period_s * 1000, v.points_per_cycle, nplc)) {
    source_meter_log("info", std::string(resource), "wave-tsp2600", *notice);
  }
  auto stop = script_stop_for(protocol_id, channel, request.source_mode);
  if (!stop) return stop.failure();
  // Rows "cycle,point,time,level,reading".
  ScriptRowFormat row{{v.cycles, v.points_per_cycle}, 3};
  auto reply = run_script(
      resource, std::move(script.value()),
      ScriptTiming{v.timeout_ms, planned_ms(v.run_ms), script_reply_bytes(v.total_points, row)},
      stop.value());
  if (!reply) return reply.failure();
  if (!reply.value()) return stopped_run(request);
  auto points = parse_tsp2600_pulse_rows(*reply.value(), request.source_mode, word, v.total_points);
  if (!points) return points.failure();
  source_meter_log("info", std::string(resource), "wave-tsp2600",
                   fmt::format("2600 TSP 波形任务完成，返回 {} 个采样点", points.value().size()));
  return completed_run(request, std::move(points.value()));
}

Result<SourceMeterPulseRun> tsp_list_pulse(const SourceMeterPulseSequenceRequest& request,
                                           std::string_view resource,
                                           std::string_view protocol_id) {
  if (ascii_lower(trim(request.wave_type.value_or("pulse"))) != "pulse") {
    return SourceMeterFailure::of(SourceMeterErrorCode::UnsupportedWaveform,
                                  "2450/2600 TSP 列表脉冲只支持脉冲类型");
  }
  for (double n : {request.base_level, request.compliance, request.pre_delay_ms,
                   request.sample_position_percent}) {
    if (!std::isfinite(n)) return invalid("TSP 列表脉冲参数不是有效数字");
  }
  auto normalized = normalize_list_pulse_rows(request);
  if (!normalized) return normalized.failure();
  const auto& rows = normalized.value();
  auto fractions = sample_fractions(request.sample_position_percent, request.sample_mode);
  std::uint64_t pulses = 0, total = 0, most_samples = 1;
  for (const auto& row : rows) {
    auto samples = samples_per_pulse(fractions, row.off_ms);
    pulses += row.count;
    total += std::uint64_t{row.count} * samples;
    most_samples = std::max<std::uint64_t>(most_samples, samples);
  }
  if (total == 0) return invalid("TSP 列表脉冲没有有效脉冲次数");
  if (total > kMaxListPoints) return invalid("TSP 列表脉冲点数过多，请减少行数或次数");
  // Rows "row,pulse,point,sample,time,level,reading".
  std::uint64_t largest_count = 0;
  for (const auto& row : rows) largest_count = std::max<std::uint64_t>(largest_count, row.count);
  ScriptRowFormat format{{rows.size(), largest_count, pulses, most_samples}, 3};
  if (auto too_large = check_script_reply_fits(total, format)) return *too_large;
  auto word = measure_word_of(request);

  std::string script;
  std::string channel = "smu";
  if (protocol_id == "keithley2450-tsp") {
    if (auto mismatch = require_tsp_command_set(resource)) return *mismatch;
    script = build_tsp2450_list_pulse_script(request, rows, word);
  } else {
    auto validated = validate_tsp_channel(request.channel);
    if (!validated) return validated.failure();
    channel = validated.value();
    script = build_tsp2600_list_pulse_script(request, channel, rows, word);
  }
  auto stop = script_stop_for(protocol_id, channel, request.source_mode);
  if (!stop) return stop.failure();
  ScriptTiming timing{list_pulse_timeout_ms(request, rows),
                      planned_ms(list_pulse_run_ms(request, rows)),
                      script_reply_bytes(total, format)};
  source_meter_log("info", std::string(resource), "list-pulse-tsp",
                   fmt::format("使用协议 {} 执行 TSP 列表脉冲 rows={} points={} sourceMode={}",
                               protocol_id, rows.size(), total, request.source_mode));
  double nplc = script_nplc(
      request.nplc, 0.01,
      protocol_id == "keithley2450-tsp" ? CommandSetKind::Tsp2450 : CommandSetKind::Tsp2600);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto instants = pulse_sample_offsets(rows[r].on_ms, rows[r].off_ms,
                                         request.sample_position_percent, request.sample_mode);
    if (auto notice = script_pulse_notice(rows[r].on_ms, rows[r].off_ms, instants, nplc)) {
      source_meter_log("info", std::string(resource), "list-pulse-tsp",
                       rows.size() == 1 ? *notice : fmt::format("第 {} 行：{}", r + 1, *notice));
    }
  }
  auto reply = run_script(resource, std::move(script), timing, stop.value());
  if (!reply) return reply.failure();
  if (!reply.value()) return stopped_run(request);
  auto points = parse_tsp_list_pulse_rows(*reply.value(), request.source_mode, word, total);
  if (!points) return points.failure();
  source_meter_log("info", std::string(resource), "list-pulse-tsp",
                   fmt::format("TSP 列表脉冲完成，返回 {} 个采样点", points.value().size()));
  return completed_run(request, std::move(points.value()));
}

}  // namespace halvora::source_meter
