#include "commands/source_meter/page_runs.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/source_meter/checked_exchange.hpp"
#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/exit_notice.hpp"
#include "commands/source_meter/instrument_rules.hpp"
#include "commands/source_meter/script_abort.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

constexpr const char* kLeavingRefusal = "程序正在退出，不再驱动源表输出";

struct OpenRun {
  std::string resource;
  ScriptStop stop;
};

bool same_channel(const OpenRun& a, const OpenRun& b) {
  return ascii_upper(a.resource) == ascii_upper(b.resource) &&
         a.stop.set.channel == b.stop.set.channel;
}

struct PageRuns {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<OpenRun> open;  // one entry per open run; two runs may share a channel
  std::size_t driving = 0;
};

// Leaked on purpose: a leave that overran its bound may still be making a channel safe while
// the process's static objects go away.
PageRuns& page_runs() {
  static auto* runs = new PageRuns;
  return *runs;
}

// The channel as a line on standard error names it: the resource, and the channel where the
// instrument has more than one.
std::string channel_name(const OpenRun& run) {
  const auto& set = run.stop.set;
  bool several = set.kind == CommandSetKind::Tsp2600 || set.kind == CommandSetKind::Scpi2900;
  return several ? run.resource + " " + set.channel : run.resource;
}

// Level 0 and output off, confirmed through the error queue; the failure's text when that could
// not be done or confirmed.
std::optional<std::string> make_channel_safe_at_exit(const OpenRun& run) {
  const auto& set = run.stop.set;
  auto level = set.text(
      run.stop.source_current ? InstrumentOp::SourceLevelCurrent : InstrumentOp::SourceLevelVoltage,
      0);
  auto off = set.text(InstrumentOp::OutputOff);
  source_meter_log("info", run.resource, "exit", "程序退出：页面运行的通道归零并关闭输出");
  auto done = with_visa_session<Done>(run.resource, [&](const VisaLink& link) {
    return checked_exchange<Done>(link, set, [&]() -> Result<Done> {
      auto zero = visa_write_logged(link, level);
      auto switched = visa_write_logged(link, off);  // off even when the level failed
      if (!zero) return zero;
      return switched;
    });
  });
  if (done) return std::nullopt;
  source_meter_log("error", run.resource, "exit",
                   "程序退出：未能确认关闭输出：" + done.failure().message);
  return done.failure().message;
}

// What a leave and the thread that makes the channels safe share.
struct ExitStop {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool given_up = false;                 // the leave stopped waiting and told what was left
  std::vector<std::string> unconfirmed;  // channels taken by the thread and not yet safe
};

// Threads of a leave that may still be inside the VISA library. A plain atomic: it has no
// destructor, so it stays readable while the process's static objects go away.
std::atomic<int>& exit_stops_running() {
  static std::atomic<int> running{0};
  return running;
}

}  // namespace

Result<bool> source_meter_mark_run_impl(const SourceMeterRunMarkRequest& request) {
  // What the source commands refuse is refused here too, before the run is counted: a mark on a
  // channel or an instrument that does not exist would only surface at exit as an output whose
  // off could not be confirmed.
  if (auto refused = check_model_channel(request.model_id, request.channel)) return *refused;
  // The mode chooses the level that leaving sets to 0.
  if (request.source_mode != "voltage" && request.source_mode != "current") {
    return SourceMeterFailure::of(
        SourceMeterErrorCode::InvalidParameter,
        fmt::format("源模式无效：{}，只能使用 voltage 或 current", request.source_mode));
  }
  auto target =
      resolve_target(request.comm_type, request.resource, request.model_id, request.protocol_id);
  if (!target) return target.failure();
  auto set = command_set_for(target.value().protocol_id, request.channel);
  if (!set) return set.failure();
  OpenRun run{target.value().resource, ScriptStop{set.value(), request.source_mode == "current"}};
  if (request.running) {
    if (program_leaving())
      return SourceMeterFailure::of(SourceMeterErrorCode::SessionError, kLeavingRefusal);
    // Opening a session sends nothing; it fails as the source commands' exchanges do on a
    // resource that is not there.
    if (auto failed = run_on_visa_session(run.resource, [](const VisaLink&) {})) return *failed;
  }

  auto& runs = page_runs();
  std::lock_guard<std::mutex> hold(runs.mutex);
  if (!request.running) {
    auto found =
        std::ranges::find_if(runs.open, [&](const auto& r) { return same_channel(r, run); });
    if (found != runs.open.end()) runs.open.erase(found);
    return true;
  }
  // Read under the lock: a leave that has taken the open runs is seen here.
  if (program_leaving())
    return SourceMeterFailure::of(SourceMeterErrorCode::SessionError, kLeavingRefusal);
  runs.open.push_back(std::move(run));
  return true;
}

PageDrive::PageDrive() {
  auto& runs = page_runs();
  std::lock_guard<std::mutex> hold(runs.mutex);
  if (program_leaving()) return;
  ++runs.driving;
  counted_ = true;
}

PageDrive::~PageDrive() {
  if (!counted_) return;
  auto& runs = page_runs();
  std::lock_guard<std::mutex> hold(runs.mutex);
  --runs.driving;
  runs.idle.notify_all();
}

std::optional<SourceMeterFailure> PageDrive::refused() const {
  if (counted_) return std::nullopt;
  return SourceMeterFailure::of(SourceMeterErrorCode::SessionError, kLeavingRefusal);
}

bool stop_page_runs_for_exit(std::chrono::steady_clock::time_point deadline) {
  auto& runs = page_runs();
  {
    std::lock_guard<std::mutex> hold(runs.mutex);
    if (runs.open.empty()) return true;
  }
  auto stop = std::make_shared<ExitStop>();
  // On a thread of its own: an instrument that does not answer keeps that thread, not the leave.
  ++exit_stops_running();
  std::thread([stop, deadline] {
    auto& runs = page_runs();
    std::vector<OpenRun> channels;
    {
      std::unique_lock<std::mutex> hold(runs.mutex);
      runs.idle.wait_until(hold, deadline, [&] { return runs.driving == 0; });
      std::vector<OpenRun> open;
      open.swap(runs.open);
      for (auto& run : open) {
        if (std::ranges::none_of(channels, [&](const auto& c) { return same_channel(c, run); }))
          channels.push_back(std::move(run));
      }
      // Noted while the open runs' lock is held: a leave that gives up sees each channel either
      // still open or taken here.
      std::lock_guard<std::mutex> note(stop->mutex);
      for (const auto& run : channels) stop->unconfirmed.push_back(channel_name(run));
    }
    for (const auto& run : channels) {
      auto failed = make_channel_safe_at_exit(run);
      std::lock_guard<std::mutex> hold(stop->mutex);
      auto name = channel_name(run);
      if (auto found = std::ranges::find(stop->unconfirmed, name); found != stop->unconfirmed.end())
        stop->unconfirmed.erase(found);
      // Once the leave has given up it has told about this channel already.
      if (failed && !stop->given_up) tell_output_off_not_confirmed(name, *failed);
    }
    // Nothing of the VISA library or of the process's static objects is touched after this.
    --exit_stops_running();
    std::lock_guard<std::mutex> hold(stop->mutex);
    stop->done = true;
    stop->ended.notify_all();
  }).detach();
  {
    std::unique_lock<std::mutex> hold(stop->mutex);
    if (stop->ended.wait_until(hold, deadline, [&] { return stop->done; })) return true;
  }
  source_meter_log("error", std::nullopt, "exit", "程序退出：页面运行的通道未能在时限内关闭输出");
  std::vector<std::string> unconfirmed;
  {
    std::lock_guard<std::mutex> open(runs.mutex);
    std::lock_guard<std::mutex> hold(stop->mutex);
    stop->given_up = true;
    unconfirmed = stop->unconfirmed;
    for (const auto& run : runs.open) unconfirmed.push_back(channel_name(run));
  }
  for (const auto& name : unconfirmed) {
    tell_output_off_not_confirmed(name, "no answer within the exit's time limit");
  }
  return false;
}

bool exit_stops_in_vendor_calls() { return exit_stops_running().load() > 0; }

}  // namespace halvora::source_meter
