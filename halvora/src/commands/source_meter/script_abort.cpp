#include "commands/source_meter/script_abort.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/source_meter/checked_exchange.hpp"
#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/exit_notice.hpp"
#include "commands/source_meter/line_step.hpp"
#include "commands/source_meter/serial_line.hpp"
#include "commands/source_meter/visa_limits.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

constexpr ViStatus kStatusTimeout = -1073807339;  // VI_ERROR_TMO
// How long one wait for a script's reply lasts: a stop is seen within one slice.
constexpr std::uint32_t kReplySliceMs = 100;

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<RunningScript>> runs;
};

Registry& registry() {
  static Registry r;
  return r;
}

// A device clear on a session of its own, beside whatever session the run is blocked in.
void clear_instrument(const std::string& resource) {
  auto loaded = load_visa_library();
  if (!loaded) {
    source_meter_log("error", resource, "viClear", "中止脚本失败：" + loaded.failure().message);
    return;
  }
  const auto& fn = loaded.value().fn();
  ViHandle manager = 0, session = 0;
  ViStatus status = fn.viOpenDefaultRM(&manager);
  if (status >= 0) {
    status = fn.viOpen(manager, resource.c_str(), 0, 0, &session);
    if (status >= 0) {
      status = fn.viClear(session);
      fn.viClose(session);
    }
    fn.viClose(manager);
  }
  source_meter_log(status < 0 ? "error" : "info", resource, "viClear",
                   "设备清除：中止仪器内运行的脚本", status);
}

std::string stop_level_text(const ScriptStop& stop) {
  return stop.set.text(
      stop.source_current ? InstrumentOp::SourceLevelCurrent : InstrumentOp::SourceLevelVoltage, 0);
}

double whole_seconds(std::chrono::milliseconds span) {
  return std::ceil(std::chrono::duration<double>(span).count());
}

// The operator may have closed the program: the page's log is gone then, this line stays.
void tell_script_runs_on(std::string_view resource, std::chrono::milliseconds remaining,
                         const char* why) {
  std::fprintf(stderr,
               "[source-meter] %s: the script runs on in the instrument for about %.0f s (%s); "
               "level 0 and output off were sent to follow it\n",
               std::string(trim(resource)).c_str(), whole_seconds(remaining), why);
  std::fflush(stderr);
}

constexpr std::string_view kSerialLeftRunning =
    "未能中止仪器内运行的脚本（该连接不传送设备清除）；归零和关闭输出命令已发送，"
    "仪器将在脚本结束后执行，请在仪器上确认输出已关闭";

// A serial line carries no device clear: the script runs on and the line is out of step until it
// has ended, so no answer read now could be trusted. The level and output-off commands still go
// out; the instrument takes them when the script ends, and the line is left alone until then.
Result<ScriptReply> leave_script_running(const VisaLink& link, const ScriptStop& stop,
                                         std::chrono::milliseconds remaining) {
  std::string resource(link.resource);
  source_meter_log("info", resource, "script-abort",
                   "串口无法中止仪器内运行的脚本：发送归零和关闭输出命令，脚本继续运行");
  const auto& fn = link.runtime.fn();
  fn.viClear(link.session);  // on a serial line: the host's buffers only
  fn.viSetAttribute(link.session, kTimeoutAttribute, kSessionTimeoutMs);
  (void)visa_write_logged(link, stop_level_text(stop));
  (void)visa_write_logged(link, stop.set.text(InstrumentOp::OutputOff));
  note_script_runs_on(resource, remaining);
  tell_script_runs_on(resource, remaining, "a serial line carries no device clear");
  return SourceMeterFailure::of(SourceMeterErrorCode::InstrumentError,
                                fmt::format("{}；仪器仍在运行脚本，约 {} s 后可用",
                                            kSerialLeftRunning, whole_seconds(remaining)));
}

// The session could not be cleared, so whatever runs in the instrument goes on: the level and
// output-off commands wait behind it, and so would any question, whose answer would then come
// after the script's rows. The line is left alone for the script's remaining time, as a serial
// line is. `script_left` is that time, none when no script of this run is known to be running.
SourceMeterFailure report_failed_clear(const VisaLink& link,
                                       std::optional<std::chrono::milliseconds> script_left) {
  std::string resource(link.resource);
  if (is_serial_resource(resource)) {
    return SourceMeterFailure::of(SourceMeterErrorCode::InstrumentError,
                                  std::string(kSerialLeftRunning));
  }
  if (!script_left) {
    return SourceMeterFailure::of(
        SourceMeterErrorCode::InstrumentError,
        "设备清除失败；归零和关闭输出命令已发送，请在仪器上确认输出已关闭");
  }
  double seconds = whole_seconds(*script_left);
  note_script_runs_on(resource, *script_left);
  tell_script_runs_on(resource, *script_left, "the device clear failed");
  return SourceMeterFailure::of(
      SourceMeterErrorCode::InstrumentError,
      fmt::format("设备清除失败，未能中止仪器内运行的脚本；归零和关闭输出命令已发送，仪器将在脚本"
                  "结束后执行，请在仪器上确认输出已关闭；脚本约 {} s 后结束",
                  seconds));
}

Result<ScriptReply> make_channel_safe(const VisaLink& link, const ScriptStop& stop,
                                      std::optional<std::chrono::milliseconds> script_left) {
  std::string resource(link.resource);
  source_meter_log("info", resource, "script-abort", "中止脚本，源输出归零并关闭输出");
  auto level = stop_level_text(stop);
  auto off = stop.set.text(InstrumentOp::OutputOff);
  if (!recover_after_failed_read(link)) {
    (void)visa_write_logged(link, level);
    (void)visa_write_logged(link, off);
    return report_failed_clear(link, script_left);
  }
  auto done = checked_exchange<Done>(link, stop.set, [&]() -> Result<Done> {
    auto zero = visa_write_logged(link, level);
    auto switched = visa_write_logged(link, off);  // the output goes off even if the level failed
    if (!zero) return zero;
    return switched;
  });
  if (!done) {
    auto failure = done.failure();
    failure.message = "脚本已中止，但未能确认关闭输出：" + failure.message;
    return failure;
  }
  return ScriptReply{};
}

std::atomic<bool>& leaving() {
  static std::atomic<bool> flag{false};
  return flag;
}

// The runs reached and their instruments, each once.
std::pair<std::size_t, std::set<std::string>> mark_running_scripts_aborted() {
  std::set<std::string> resources;
  std::size_t reached = 0;
  auto& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  for (const auto& run : r.runs) {
    run->aborted.store(true);
    resources.insert(ascii_upper(run->resource));
    ++reached;
  }
  return {reached, std::move(resources)};
}

}  // namespace

void mark_program_leaving() { leaving().store(true); }
bool program_leaving() { return leaving().load(); }
void forget_program_leaving() { leaving().store(false); }

std::uint32_t planned_ms(double ms) {
  if (!(ms > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(std::ceil(ms), 4294967295.0));
}

RunningScriptMark::RunningScriptMark(std::string_view resource)
    : run_(std::make_shared<RunningScript>()) {
  run_->resource = std::string(trim(resource));
  auto& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  // Read under the registry's lock: a leave that has already swept the registry is seen here,
  // and one that sweeps later finds this run.
  run_->aborted.store(program_leaving());
  r.runs.push_back(run_);
}

RunningScriptMark::~RunningScriptMark() {
  auto& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  std::erase(r.runs, run_);
}

std::size_t abort_running_scripts() {
  auto [reached, resources] = mark_running_scripts_aborted();
  for (const auto& resource : resources) clear_instrument(resource);
  return reached;
}

std::size_t abort_running_scripts_for_exit() {
  auto [reached, resources] = mark_running_scripts_aborted();
  for (const auto& resource : resources)
    run_exit_thread([resource] { clear_instrument(resource); });
  return reached;
}

Result<ScriptReply> abortable_script_query(const VisaLink& link, std::string_view script,
                                           ScriptTiming timing, const RunningScriptMark& mark,
                                           const ScriptStop& stop) {
  if (mark.aborted()) return make_channel_safe(link, stop, std::nullopt);
  auto written = visa_write_logged(link, script);
  if (!written) return written.failure();
  auto started = std::chrono::steady_clock::now();
  bool serial = is_serial_resource(link.resource);
  // A serial line sends the reply a byte at a time after the script has ended.
  auto line =
      serial ? serial_line_time(timing.reply_bytes, link.baud_rate) : std::chrono::milliseconds(0);
  // Past this point a stop reaches a script that runs; on a serial line nothing can end it.
  auto stop_running = [&]() -> Result<ScriptReply> {
    auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    auto planned = std::chrono::milliseconds(timing.planned_ms);
    auto left = std::max(planned - ran, std::chrono::milliseconds(0)) + line;
    if (!serial) return make_channel_safe(link, stop, left);
    return leave_script_running(link, stop, left);
  };
  auto timeout_ms = static_cast<std::uint32_t>(
      std::min<std::int64_t>(std::int64_t{timing.timeout_ms} + line.count(), 4294967295));

  const auto& fn = link.runtime.fn();
  std::string resource(link.resource);
  source_meter_log("info", resource, "viRead",
                   fmt::format("等待脚本响应 timeout={}ms slice={}ms line={}ms", timeout_ms,
                               kReplySliceMs, line.count()));
  std::string reply;
  std::vector<unsigned char> chunk(kReadChunkBytes);
  std::uint32_t remaining = std::max<std::uint32_t>(timeout_ms, 1);
  while (true) {
    if (mark.aborted()) return stop_running();
    std::uint32_t slice = std::min(remaining, kReplySliceMs);
    fn.viSetAttribute(link.session, kTimeoutAttribute, slice);
    std::uint32_t count = 0;
    ViStatus status = fn.viRead(link.session, chunk.data(), kReadChunkBytes, &count);
    count = std::min(count, kReadChunkBytes);
    reply.append(reinterpret_cast<const char*>(chunk.data()), count);
    if (reply.size() > kReplyLimitBytes) {
      recover_after_failed_read(link);
      return SourceMeterFailure::of(
          SourceMeterErrorCode::ReadTooLarge,
          fmt::format("VISA 响应超过 {} MB，已停止读取", kReplyLimitBytes / (1024 * 1024)));
    }
    if (status == kStatusTimeout) {
      remaining -= slice;
      if (remaining > 0) continue;
    }
    if (status < 0) {
      if (mark.aborted()) return stop_running();
      source_meter_log("error", resource, "viRead",
                       fmt::format("读取失败，read={} | timeout={}ms", reply.size(), timeout_ms),
                       status);
      recover_after_failed_read(link);
      return visa_status_error("viRead", status);
    }
    if (status != kStatusMoreData || count == 0) break;
  }
  fn.viSetAttribute(link.session, kTimeoutAttribute, kSessionTimeoutMs);
  std::string text(trim(utf8_lossy(reply)));
  std::size_t chars = utf8_length(text);
  source_meter_log("rx", resource, "viRead",
                   chars <= kLogTextLimit
                       ? fmt::format("{} | read={}", text, reply.size())
                       : fmt::format("{}... [truncated, chars={}] | read={}",
                                     utf8_prefix(text, kLogTextLimit), chars, reply.size()));
  return ScriptReply{std::move(text)};
}

Result<ScriptReply> make_script_channel_safe(const VisaLink& link, const ScriptStop& stop) {
  return make_channel_safe(link, stop, std::nullopt);
}

}  // namespace halvora::source_meter
