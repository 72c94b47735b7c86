#include "commands/source_meter/pulse_sequence.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/source_meter/buffer_pulse.hpp"
#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/exit_notice.hpp"
#include "commands/source_meter/instrument_rules.hpp"
#include "commands/source_meter/made_pulse.hpp"
#include "commands/source_meter/page_runs.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/script_abort.hpp"
#include "commands/source_meter/script_numbers.hpp"
#include "commands/source_meter/tsp_runs.hpp"
#include "commands/source_meter/tsp_scripts.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

using enum SourceMeterErrorCode;

bool all_finite(const SourceMeterPulseSequenceRequest& r) {
  for (double n : {r.base_level, r.pulse_level, r.compliance, r.on_ms, r.off_ms, r.pre_delay_ms,
                   r.sample_position_percent}) {
    if (!std::isfinite(n)) return false;
  }
  return true;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// The 2450's TSP pulse takes one reading in each pulse; several per pulse, or the off phase too,
// come only from its trigger model (the SCPI buffer pulse), so such a mode is refused here rather
// than answered with fewer samples than it asks for.
std::optional<SourceMeterFailure> refuse_2450_tsp_sample_mode(std::string_view sample_mode) {
  auto mode = ascii_lower(trim(sample_mode));
  if (mode != "multi" && mode != "shape") return std::nullopt;
  return SourceMeterFailure::of(UnsupportedProtocol,
                                "2450 TSP 脉冲每个脉冲只取一个采样点，不支持多点或波形采样；"
                                "请选择单点采样，或改用 2450 SCPI 协议（buffer 脉冲可多点采样）");
}

std::string measure_function_of(const SourceMeterPulseSequenceRequest& r) {
  return ascii_lower(r.measure_function.value_or("i"));
}

Result<SourceMeterPulseRun> tsp2600_pulse_train(const SourceMeterPulseSequenceRequest& request,
                                                const std::string& resource,
                                                const std::string& protocol,
                                                const std::string& channel) {
  auto timing = normalized_pulse_timing(request);
  std::string word(function_scpi_word(request.source_mode, measure_function_of(request)));
  auto instants = pulse_sample_offsets(timing.on_ms, timing.off_ms, request.sample_position_percent,
                                       request.sample_mode);
  std::uint64_t total = saturating_product(timing.count, instants.size());
  // Rows "pulse,sample,time,level,reading".
  ScriptRowFormat row{{timing.count, instants.size()}, 3};
  if (auto too_large = check_script_reply_fits(total, row)) return *too_large;
  Tsp2600PulsePlan plan{channel,  timing.count, timing.on_ms, timing.off_ms, timing.pre_delay_ms,
                        instants, word};
  auto script = build_tsp2600_pulse_script(request, plan);

  source_meter_log(
      "info", resource, "pulse-tsp2600",
      fmt::format("使用协议 {} 执行 2600 TSP 脉冲 channel={} sourceMode={} count={} Ton={:.3f}ms "
                  "Toff={:.3f}ms samples={}",
                  protocol, channel, request.source_mode, timing.count, timing.on_ms, timing.off_ms,
                  total));
  double nplc = script_nplc(request.nplc, 1, CommandSetKind::Tsp2600);
  if (auto notice = script_pulse_notice(timing.on_ms, timing.off_ms, instants, nplc)) {
    source_meter_log("info", resource, "pulse-tsp2600", *notice);
  }
  auto stop = script_stop_for(protocol, channel, request.source_mode);
  if (!stop) return stop.failure();
  pulse_cancel_requested().store(false);
  ScriptTiming script_timing{tsp2600_pulse_timeout_ms(timing, total, nplc),
                             planned_ms(tsp2600_pulse_run_ms(timing, total, nplc)),
                             script_reply_bytes(total, row)};
  auto reply = with_visa_session_timed_query(
      resource,
      TspScriptQuery{std::move(script), resource, script_timing, std::move(stop.value())});
  if (!reply) return reply.failure();
  pulse_cancel_requested().store(false);
  if (!reply.value()) {
    source_meter_log("info", resource, "pulse-tsp2600", "2600 TSP 脉冲任务已停止");
    return stopped_run(request);
  }
  auto points = parse_tsp2600_pulse_rows(*reply.value(), request.source_mode, word, total);
  if (!points) return points.failure();
  source_meter_log("info", resource, "pulse-tsp2600",
                   fmt::format("2600 TSP 脉冲任务完成，返回 {} 个采样点", points.value().size()));
  return SourceMeterPulseRun{true, false, request.end_action, std::move(points.value())};
}

Result<SourceMeterPulseRun> buffer_pulse(const SourceMeterPulseSequenceRequest& request,
                                         const std::string& resource, const std::string& protocol) {
  // The trigger-model program is the 2450's own; other SCPI instruments do not know it.
  if (protocol != "keithley2450-scpi") {
    return SourceMeterFailure::of(UnsupportedProtocol,
                                  "2450 buffer 脉冲只支持 Keithley 2450 SCPI 协议");
  }
  if (!all_finite(request)) return SourceMeterFailure::of(InvalidParameter, "脉冲参数不是有效数字");
  auto timing = normalized_pulse_timing(request);
  auto function = measure_function_of(request);

  BufferPulseContext ctx;
  ctx.resource = resource;
  ctx.protocol_id = protocol;
  ctx.request = &request;
  ctx.sense_commands = keithley2450_sense_setup(request, function);
  if (request.sample_mode == "multi") {
    ctx.sample_offsets_ms = {0.25 * timing.on_ms, 0.5 * timing.on_ms, 0.75 * timing.on_ms};
  } else {
    ctx.sample_offsets_ms = {std::clamp(request.sample_position_percent, 0.0, 100.0) *
                             timing.on_ms / 100};
  }
  ctx.measure_word = std::string(function_scpi_word(request.source_mode, function));
  ctx.expected_samples = std::uint64_t{timing.count} * ctx.sample_offsets_ms.size();
  ctx.pre_delay_ms = timing.pre_delay_ms;
  ctx.pulse_count = timing.count;
  ctx.on_ms = timing.on_ms;
  ctx.off_ms = timing.off_ms;

  source_meter_log(
      "info", resource, "pulse",
      fmt::format("使用协议 {} 执行 2450 buffer 脉冲 sourceMode={} base={} pulse={} count={} "
                  "Ton={:.3f}ms Toff={:.3f}ms samples={}",
                  protocol, request.source_mode, format_fixed6(request.base_level),
                  format_fixed6(request.pulse_level), timing.count, timing.on_ms, timing.off_ms,
                  ctx.expected_samples));
  if (auto notice = trigger_model_pulse_notice(
          timing.on_ms, timing.off_ms, ctx.sample_offsets_ms.size(), buffer_pulse_nplc(request))) {
    source_meter_log("info", resource, "pulse", *notice);
  }
  pulse_cancel_requested().store(false);
  auto reply = with_visa_session_buffer_pulse(resource, ctx);
  if (!reply) return reply.failure();
  pulse_cancel_requested().store(false);

  auto points =
      parse_2450_buffer_samples(reply.value(), static_cast<std::uint32_t>(ctx.samples_read),
                                static_cast<std::uint32_t>(ctx.sample_offsets_ms.size()),
                                request.source_mode, ctx.measure_word);
  if (!points) return points.failure();
  source_meter_log("info", resource, "pulse",
                   fmt::format("2450 buffer 脉冲任务{}，返回 {} 个采样点",
                               ctx.cancelled ? "已停止" : "完成", points.value().size()));
  return SourceMeterPulseRun{!ctx.cancelled, ctx.cancelled, request.end_action,
                             std::move(points.value())};
}

// The runs in progress, so that leaving the program can wait for each to make its channel safe
// and name those it could not.
struct RunsInProgress {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
  std::vector<std::string> driving;  // the channels of the runs past their checks
  bool leave_noted = false;          // a leave has noted the channels driven so far
};

// Leaked on purpose, as the page runs are: a run may still end while static objects go away.
RunsInProgress& runs_in_progress() {
  static auto* runs = new RunsInProgress;
  return *runs;
}

class RunInProgress {
 public:
  RunInProgress() {
    std::lock_guard<std::mutex> hold(runs_in_progress().mutex);
    ++runs_in_progress().count;
  }
  // A run a leave has noted confirms its channel's off here or names it: while the program
  // leaves, a run that ends in a failure has not confirmed its output off, and the page that
  // would show the failure is gone.
  ~RunInProgress() {
    auto& runs = runs_in_progress();
    std::lock_guard<std::mutex> hold(runs.mutex);
    if (channel_) {
      runs.driving.erase(std::ranges::find(runs.driving, *channel_));
      // Read under the lock the leave notes the channels under: set, it has noted this one.
      if (runs.leave_noted) {
        if (failure_)
          tell_output_off_not_confirmed(*channel_, *failure_);
        else
          note_output_off_confirmed(*channel_);
      }
    }
    --runs.count;
    runs.ended.notify_all();
  }
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;

  // From here on the run may drive `channel` (its resource, with the channel where the
  // instrument has several). A run that gets here while a leave is under way is one whose off
  // the leave waits for, as the runs it found.
  void drives(std::string channel) {
    auto& runs = runs_in_progress();
    std::lock_guard<std::mutex> hold(runs.mutex);
    channel_ = channel;
    runs.driving.push_back(channel);
    if (runs.leave_noted) note_output_off_pending(std::move(channel));
  }

  void ended(const Result<SourceMeterPulseRun>& outcome) {
    if (!outcome) failure_ = outcome.failure().message;
  }

 private:
  std::optional<std::string> channel_;
  std::optional<std::string> failure_;
};

Result<SourceMeterPulseRun> run_pulse_engine(const SourceMeterPulseSequenceRequest& request,
                                             const std::string& resource,
                                             const std::string& protocol) {
  bool model_2600 = request.model_id.starts_with("keithley26");
  if (protocol == "keithley2450-tsp") {
    if (auto refused = refuse_2450_tsp_sample_mode(request.sample_mode)) return *refused;
  }

  if (request.list_rows && !request.list_rows->empty()) {
    if (protocol == "keithley2450-tsp" || (protocol == "keithley2600-tsp" && model_2600)) {
      return tsp_list_pulse(request, resource, protocol);
    }
    return SourceMeterFailure::of(UnsupportedProtocol,
                                  "列表脉冲需要 Keithley 2450 TSP 或 Keithley 2600 TSP 协议");
  }
  if (protocol.find("-tsp") == std::string::npos) return buffer_pulse(request, resource, protocol);
  if (!model_2600) {
    if (protocol == "keithley2450-tsp") return tsp_list_pulse(request, resource, protocol);
    return SourceMeterFailure::of(UnsupportedProtocol,
                                  "当前 TSP 脉冲测试只支持 Keithley 2600 系列");
  }

  if (!all_finite(request))
    return SourceMeterFailure::of(InvalidParameter, "TSP 脉冲参数不是有效数字");
  auto channel = validate_tsp_channel(request.channel);
  if (!channel) return channel.failure();
  auto wave = ascii_lower(trim(request.wave_type.value_or("pulse")));
  if (wave == "pulse") return tsp2600_pulse_train(request, resource, protocol, channel.value());
  return keithley2600_tsp_waveform(request, resource, protocol, channel.value(), wave);
}

}  // namespace

std::atomic<bool>& pulse_cancel_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

void source_meter_cancel_pulse() {
  pulse_cancel_requested().store(true);
  source_meter_log("info", std::nullopt, "pulse-cancel", "已请求停止源表脉冲任务");
  abort_running_scripts();
}

bool buffer_pulse_stop_requested() { return pulse_cancel_requested().load() || program_leaving(); }

bool stop_runs_for_exit(std::chrono::milliseconds within) {
  mark_program_leaving();
  auto deadline = std::chrono::steady_clock::now() + within;
  auto& runs = runs_in_progress();
  bool any_pulse = false;
  {
    // Noted before any off is sent: whatever ends the process from here on names them. A later
    // leave (the window reports exit requested, then exit) finds them noted.
    std::lock_guard<std::mutex> hold(runs.mutex);
    any_pulse = runs.count != 0;
    if (!runs.leave_noted) {
      for (const auto& channel : runs.driving) note_output_off_pending(channel);
    }
    runs.leave_noted = true;
  }
  // Every channel's off goes out at once and none waits on another instrument: the runs' device
  // clears and the page runs' offs each run on a thread of their own, and the runs make their
  // channels safe on their own threads once cleared.
  if (any_pulse) {
    source_meter_log("info", std::nullopt, "exit", "程序退出：停止进行中的源表任务");
    pulse_cancel_requested().store(true);
    abort_running_scripts_for_exit();
  }
  bool page_runs_safe = stop_page_runs_for_exit(deadline);
  bool pulses_ended = true;
  if (any_pulse) {
    std::unique_lock<std::mutex> hold(runs.mutex);
    pulses_ended = runs.ended.wait_until(hold, deadline, [&] { return runs.count == 0; });
    if (!pulses_ended) {
      source_meter_log(
          "error", std::nullopt, "exit",
          fmt::format("程序退出：{} 个源表任务未在 {} ms 内结束", runs.count, within.count()));
    }
  }
  if (!pulses_ended || !page_runs_safe)
    tell_pending_outputs_not_confirmed("no answer within the exit's time limit");
  return pulses_ended && page_runs_safe;
}

void forget_leave() {
  forget_program_leaving();
  pulse_cancel_requested().store(false);
  {
    auto& runs = runs_in_progress();
    std::lock_guard<std::mutex> hold(runs.mutex);
    runs.leave_noted = false;
  }
  forget_exit_notices();
  forget_page_runs();
}

PulseTiming normalized_pulse_timing(const SourceMeterPulseSequenceRequest& request) {
  PulseTiming t;
  t.count = request.count == 0 ? 1 : std::min(request.count, kMaxPulseCount);
  t.on_ms = std::max(request.on_ms, 0.1);
  t.off_ms = std::max(request.off_ms, 0.0);
  t.pre_delay_ms = std::max(request.pre_delay_ms, 0.0);
  return t;
}

double tsp2600_pulse_run_ms(const PulseTiming& t, std::uint64_t readings, double nplc) {
  return t.pre_delay_ms + t.count * (t.on_ms + t.off_ms) + integration_ms(readings, nplc);
}

std::uint32_t tsp2600_pulse_timeout_ms(const PulseTiming& t, std::uint64_t readings, double nplc) {
  double ms = std::ceil(2 * tsp2600_pulse_run_ms(t, readings, nplc) + 15000);
  return static_cast<std::uint32_t>(std::clamp(ms, 5000.0, 4294967295.0));
}

Result<SourceMeterPulseRun> source_meter_pulse_sequence_impl(
    const SourceMeterPulseSequenceRequest& request) {
  // Counted before the check, so that a leave either waits for this run or is seen by it.
  RunInProgress run;
  if (program_leaving()) {
    return SourceMeterFailure::of(SessionError, "程序正在退出，不再开始源表任务");
  }
  if (auto refused = check_model_channel(request.model_id, request.channel)) return *refused;
  std::vector<double> levels{request.base_level, request.pulse_level};
  if (request.list_rows) {
    for (const auto& row : *request.list_rows) levels.push_back(row.level);
  }
  if (auto refused = check_model_ranges(request.model_id, request.source_mode, levels,
                                        request.compliance, request.source_range)) {
    return *refused;
  }
  auto target =
      resolve_target(request.comm_type, request.resource, request.model_id, request.protocol_id);
  if (!target) return target.failure();
  const auto& [resource, protocol] = target.value();
  // A 2600 drives the channel the run names; the other models have one.
  auto channel = validate_tsp_channel(request.channel);
  bool named_channel = protocol == "keithley2600-tsp" && channel;
  run.drives(named_channel ? resource + " " + channel.value() : resource);
  auto outcome = run_pulse_engine(request, resource, protocol);
  run.ended(outcome);
  return outcome;
}

}  // namespace halvora::source_meter
