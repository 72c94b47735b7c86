#include "commands/source_meter/line_step.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/serial_line.hpp"
#include "commands/source_meter/visa_limits.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

using Clock = std::chrono::steady_clock;

// One attempt waits this long for each reply; a script that ran a little over its plan gets
// further attempts, each after a pause.
constexpr std::uint32_t kMarkerReadTimeoutMs = 2000;
constexpr int kMarkerAttempts = 4;
constexpr auto kBetweenAttempts = std::chrono::milliseconds(500);
// A script's late reply may be as long as any reply the program accepts.
constexpr std::uint64_t kLateReplyLimitBytes = 2 * kReplyLimitBytes;

struct LineState {
  Clock::time_point busy_until{};
  bool out_of_step = false;
  bool clears_on_break = false;  // ^C clears pending operations and output
};

struct Lines {
  std::mutex mutex;
  std::map<std::string, LineState> lines;
};

Lines& lines() {
  static Lines l;
  return l;
}

std::string key_of(std::string_view resource) { return ascii_upper(trim(resource)); }

LineState state_of(std::string_view resource) {
  auto& l = lines();
  std::lock_guard<std::mutex> hold(l.mutex);
  auto it = l.lines.find(key_of(resource));
  return it == l.lines.end() ? LineState{} : it->second;
}

template <class F>
void update(std::string_view resource, F&& change) {
  auto& l = lines();
  std::lock_guard<std::mutex> hold(l.mutex);
  change(l.lines[key_of(resource)]);
}

// How the operator texts name the line.
const char* line_word(std::string_view resource) {
  return is_serial_resource(resource) ? "串口" : "连接";
}

// One whole reply under the session's time-out, its bytes counted; nothing when the read fails.
std::optional<std::string> read_whole_reply(const VisaLink& link, std::uint64_t& bytes) {
  std::string reply;
  std::vector<unsigned char> chunk(kReadChunkBytes);
  while (true) {
    std::uint32_t count = 0;
    ViStatus status = link.runtime.fn().viRead(link.session, chunk.data(), kReadChunkBytes, &count);
    if (status < 0) return std::nullopt;
    count = std::min(count, kReadChunkBytes);
    reply.append(reinterpret_cast<const char*>(chunk.data()), count);
    bytes += count;
    if (status != kStatusMoreData || count == 0) return reply;
  }
}

LineMarker next_marker() {
  static std::atomic<std::uint64_t> next{std::random_device{}()};
  return line_marker(next.fetch_add(1));
}

bool send_marker(const VisaLink& link, const LineMarker& m) {
  for (const auto& line : {fmt::format("*ESE {}", m.first), std::string("*ESE?"),
                           fmt::format("*ESE {}", m.second), std::string("*ESE?")}) {
    if (!visa_write_logged(link, line)) return false;
  }
  return true;
}

// The value a reply to "*ESE?" carries: the number alone, or after the query's own name, as some
// instruments answer it ("*ESE 186"). Anything else carries none.
std::optional<double> echoed_value(std::string_view reply) {
  constexpr std::string_view kName = "*ESE";
  auto text = trim(reply);
  if (text.size() > kName.size() && equals_ignore_ascii_case(text.substr(0, kName.size()), kName) &&
      is_space(text[kName.size()])) {
    text = trim(text.substr(kName.size()));
  }
  return parse_number_field(text);
}

// Reads until the marker's echo: true once both values came in a row. What came before it is
// stale and counted in `drained`.
bool drain_to_echo(const VisaLink& link, const LineMarker& m, std::uint64_t& drained) {
  std::uint64_t held = 0;  // the bytes of a first value still waiting for its partner
  std::uint64_t read = 0;
  while (read <= kLateReplyLimitBytes) {
    std::uint64_t bytes = 0;
    auto reply = read_whole_reply(link, bytes);
    read += bytes;
    if (!reply) return false;
    auto value = echoed_value(*reply);
    if (held > 0 && value && *value == static_cast<double>(m.second)) return true;
    drained += held;
    held = 0;
    if (value && *value == static_cast<double>(m.first))
      held = bytes;
    else
      drained += bytes;
  }
  return false;
}

// ^C on its own: the instrument acts on the character as it arrives, not at a line's end.
void send_break_clear(const VisaLink& link) {
  static const unsigned char kControlC = 0x03;
  std::uint32_t written = 0;
  ViStatus status = link.runtime.fn().viWrite(link.session, &kControlC, 1, &written);
  source_meter_log(status < 0 ? "error" : "tx", std::string(link.resource), "viWrite",
                   "^C：清除仪器待执行的操作和输出", status);
}

// A clear that works now drops what the instrument still owes and ends a script that ran over
// its plan; one that fails again leaves the marker to drain it.
void send_device_clear(const VisaLink& link) {
  ViStatus status = link.runtime.fn().viClear(link.session);
  source_meter_log(status < 0 ? "error" : "info", std::string(link.resource), "viClear",
                   "重新同步前清除仪器输出", status);
}

}  // namespace

LineMarker line_marker(std::uint64_t n) {
  auto k = static_cast<unsigned>(n % 127);
  return {2 + 2 * k, 3 + 2 * k};
}

void note_serial_model(std::string_view resource, std::string_view model_id) {
  if (!is_serial_resource(resource)) return;
  bool k2400 = model_id.starts_with("keithley24");
  update(resource, [&](LineState& s) { s.clears_on_break = k2400; });
}

void note_script_runs_on(std::string_view resource, std::chrono::milliseconds remaining) {
  update(resource, [&](LineState& s) {
    s.busy_until = std::max(s.busy_until, Clock::now() + remaining);
    s.out_of_step = true;
  });
  auto seconds = std::ceil(std::chrono::duration<double>(remaining).count());
  // A serial line never carries a clear; on a bus this is a clear that failed.
  bool serial = is_serial_resource(resource);
  source_meter_log(serial ? "info" : "error", std::string(resource), "script-runs-on",
                   fmt::format("{}，仪器内脚本继续运行，约 {} s 后结束；此前不在该连接上通信",
                               serial ? "串口不传送设备清除" : "设备清除失败", seconds));
}

void note_line_out_of_step(std::string_view resource) {
  update(resource, [](LineState& s) { s.out_of_step = true; });
}

std::optional<SourceMeterFailure> line_in_step(std::string_view resource) {
  if (!state_of(resource).out_of_step) return std::nullopt;
  return SourceMeterFailure::of(
      SourceMeterErrorCode::SessionError,
      fmt::format("{}与仪器不同步，暂不在该连接上读取；下次通信前将重新同步", line_word(resource)));
}

std::optional<SourceMeterFailure> line_ready(const VisaLink& link) {
  auto state = state_of(link.resource);
  auto now = Clock::now();
  if (now < state.busy_until) {
    auto seconds = std::ceil(std::chrono::duration<double>(state.busy_until - now).count());
    return SourceMeterFailure::of(SourceMeterErrorCode::SessionError,
                                  fmt::format("仪器仍在运行脚本，约 {} s 后可用", seconds));
  }
  if (!state.out_of_step) return std::nullopt;
  std::uint64_t drained = 0;
  bool in_step = resynchronise_line(link, drained);
  if (drained > 0) {
    source_meter_log("info", std::string(link.resource), "viRead",
                     fmt::format("丢弃残留响应 {} 字节", drained));
  }
  if (in_step) return std::nullopt;
  return SourceMeterFailure::of(
      SourceMeterErrorCode::SessionError,
      fmt::format("{}未能与仪器重新同步，暂不在该连接上通信；请确认仪器已空闲后重试",
                  line_word(link.resource)));
}

bool resynchronise_line(const VisaLink& link, std::uint64_t& drained) {
  std::string resource(link.resource);
  const auto& fn = link.runtime.fn();
  if (!is_serial_resource(resource))
    send_device_clear(link);
  else if (state_of(resource).clears_on_break)
    send_break_clear(link);
  bool found = false;
  bool writable = true;
  for (int attempt = 0; attempt < kMarkerAttempts && !found && writable; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kBetweenAttempts);
    LineMarker marker = next_marker();
    writable = send_marker(link, marker);
    if (!writable) break;
    fn.viSetAttribute(link.session, kTimeoutAttribute, kMarkerReadTimeoutMs);
    found = drain_to_echo(link, marker, drained);
    fn.viSetAttribute(link.session, kTimeoutAttribute, kSessionTimeoutMs);
  }
  // The register goes back to its power-on value.
  if (found) found = static_cast<bool>(visa_write_logged(link, "*ESE 0"));
  update(resource, [&](LineState& s) { s.out_of_step = !found; });
  source_meter_log(found ? "info" : "error", resource, "resync",
                   fmt::format("{}{}与仪器重新同步", line_word(resource), found ? "已" : "未能"));
  return found;
}

}  // namespace halvora::source_meter
