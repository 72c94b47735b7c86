#include "commands/source_meter/page_runs.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/source_meter/checked_exchange.hpp"
#include "commands/source_meter/communication_log.hpp"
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

void make_channel_safe_at_exit(const OpenRun& run) {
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
  if (done) return;
  source_meter_log("error", run.resource, "exit",
                   "程序退出：未能确认关闭输出：" + done.failure().message);
  // The page and its log are gone by now; this line stays.
  std::fprintf(stderr, "[source-meter] %s: output off at exit not confirmed: %s\n",
               run.resource.c_str(), done.failure().message.c_str());
  std::fflush(stderr);
}

}  // namespace

Result<bool> source_meter_mark_run_impl(const SourceMeterRunMarkRequest& request) {
  auto target =
      resolve_target(request.comm_type, request.resource, request.model_id, request.protocol_id);
  if (!target) return target.failure();
  auto set = command_set_for(target.value().protocol_id, request.channel);
  if (!set) return set.failure();
  OpenRun run{target.value().resource, ScriptStop{set.value(), request.source_mode == "current"}};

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
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  auto outcome = std::make_shared<Outcome>();
  // On a thread of its own: an instrument that does not answer keeps that thread, not the leave.
  std::thread([outcome, deadline] {
    auto& runs = page_runs();
    std::vector<OpenRun> open;
    {
      std::unique_lock<std::mutex> hold(runs.mutex);
      runs.idle.wait_until(hold, deadline, [&] { return runs.driving == 0; });
      open.swap(runs.open);
    }
    std::vector<OpenRun> channels;
    for (auto& run : open) {
      if (std::ranges::none_of(channels, [&](const auto& c) { return same_channel(c, run); }))
        channels.push_back(std::move(run));
    }
    for (const auto& run : channels) make_channel_safe_at_exit(run);
    std::lock_guard<std::mutex> hold(outcome->mutex);
    outcome->done = true;
    outcome->ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(outcome->mutex);
  bool done = outcome->ended.wait_until(hold, deadline, [&] { return outcome->done; });
  if (!done) {
    source_meter_log("error", std::nullopt, "exit", "程序退出：页面运行的通道未能在时限内关闭输出");
  }
  return done;
}

}  // namespace halvora::source_meter
