#include "commands/source_meter/page_runs.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
constexpr const char* kDocumentGoneRefusal = "发出此命令的页面已关闭或重新加载，不再驱动源表输出";

// How long a gone document's commands still in flight may hold its channels' off back: a
// command on the bus ends well within it, one stuck on a silent instrument does not delay the
// off beyond it.
constexpr std::chrono::seconds kGoneDrivesBound{2};

struct OpenRun {
  std::string resource;
  ScriptStop stop;
  std::string document;  // the page document that opened it; empty for a caller that is no page
};

// A page command in flight that drives a source.
struct Drive {
  std::string resource;
  std::string document;
};

bool same_channel(const OpenRun& a, const OpenRun& b) {
  return ascii_upper(a.resource) == ascii_upper(b.resource) &&
         a.stop.set.channel == b.stop.set.channel;
}

struct PageRuns {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<OpenRun> open;  // one entry per open run; two runs may share a channel
  std::vector<Drive> driving;
  // Documents reported gone: a late command of theirs opens and drives nothing. One short name
  // per reload or closed page, for the life of the process.
  std::set<std::string, std::less<>> gone;
  std::size_t gone_stops = 0;  // channels of gone documents still being switched off
  std::condition_variable gone_settled;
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

// Level 0 and output off, confirmed through the error queue.
Result<Done> switch_channel_off(const OpenRun& run) {
  const auto& set = run.stop.set;
  auto level = set.text(
      run.stop.source_current ? InstrumentOp::SourceLevelCurrent : InstrumentOp::SourceLevelVoltage,
      0);
  auto off = set.text(InstrumentOp::OutputOff);
  return with_visa_session<Done>(run.resource, [&](const VisaLink& link) {
    return checked_exchange<Done>(link, set, [&]() -> Result<Done> {
      auto zero = visa_write_logged(link, level);
      auto switched = visa_write_logged(link, off);  // off even when the level failed
      if (!zero) return zero;
      return switched;
    });
  });
}

// Level 0 and output off, confirmed through the error queue; the failure's text when that could
// not be done or confirmed.
std::optional<std::string> make_channel_safe_at_exit(const OpenRun& run) {
  source_meter_log("info", run.resource, "exit", "程序退出：页面运行的通道归零并关闭输出");
  auto done = switch_channel_off(run);
  if (done) return std::nullopt;
  source_meter_log("error", run.resource, "exit",
                   "程序退出：未能确认关闭输出：" + done.failure().message);
  return done.failure().message;
}

// What a leave and the threads that make its channels safe share.
struct ExitStop {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t instruments_left = 0;
};

// Whether a page command that drives `resource` is in flight.
bool drives_instrument(const PageRuns& runs, const std::string& resource) {
  return std::ranges::any_of(runs.driving, [&](const Drive& d) {
    return ascii_upper(d.resource) == ascii_upper(resource);
  });
}

// Whether a command of `document` that drives a source is in flight.
bool drives_for_document(const PageRuns& runs, const std::string& document) {
  return std::ranges::any_of(runs.driving, [&](const Drive& d) { return d.document == document; });
}

thread_local std::string calling_document;

// Takes one channel of a gone document to level 0 and output off once that document's commands
// in flight are done, and says so on standard error and in the communication log.
void switch_off_for_gone_document(const OpenRun& run, const std::string& how) {
  auto& runs = page_runs();
  {
    std::unique_lock<std::mutex> hold(runs.mutex);
    runs.idle.wait_for(hold, kGoneDrivesBound,
                       [&] { return !drives_for_document(runs, run.document); });
  }
  const auto name = channel_name(run);
  std::fprintf(stderr,
               "[source-meter] %s: the page that drove it is gone (%s); level 0, output off\n",
               name.c_str(), how.c_str());
  source_meter_log("info", run.resource, "page-gone",
                   "驱动此通道的页面已关闭或重新加载：通道归零并关闭输出");
  auto done = switch_channel_off(run);
  if (done) {
    std::fprintf(stderr, "[source-meter] %s: output off confirmed after its page went\n",
                 name.c_str());
  } else {
    std::fprintf(stderr, "[source-meter] %s: output off after its page went not confirmed: %s\n",
                 name.c_str(), done.failure().message.c_str());
    source_meter_log("error", run.resource, "page-gone",
                     "页面离开后未能确认关闭输出：" + done.failure().message);
  }
  std::fflush(stderr);
  std::lock_guard<std::mutex> hold(runs.mutex);
  // A leave that began meanwhile may have taken the run already; it then made the channel safe
  // itself.
  std::erase_if(runs.open, [&](const OpenRun& r) {
    return r.document == run.document && same_channel(r, run);
  });
  --runs.gone_stops;
  runs.gone_settled.notify_all();
}

}  // namespace

CallingDocument::CallingDocument(std::string_view document)
    : previous_(std::exchange(calling_document, std::string(document))) {}

CallingDocument::~CallingDocument() { calling_document = std::move(previous_); }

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
  OpenRun run{target.value().resource, ScriptStop{set.value(), request.source_mode == "current"},
              calling_document};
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
    auto found = std::ranges::find_if(runs.open, [&](const auto& r) {
      return r.document == run.document && same_channel(r, run);
    });
    if (found != runs.open.end()) runs.open.erase(found);
    return true;
  }
  // Read under the lock: a leave that has taken the open runs is seen here.
  if (program_leaving())
    return SourceMeterFailure::of(SourceMeterErrorCode::SessionError, kLeavingRefusal);
  if (runs.gone.contains(run.document))
    return SourceMeterFailure::of(SourceMeterErrorCode::SessionError, kDocumentGoneRefusal);
  runs.open.push_back(std::move(run));
  return true;
}

PageDrive::PageDrive(std::string_view resource) : resource_(resource), document_(calling_document) {
  auto& runs = page_runs();
  std::lock_guard<std::mutex> hold(runs.mutex);
  if (program_leaving()) return;
  if (runs.gone.contains(document_)) {
    document_gone_ = true;
    return;
  }
  runs.driving.push_back(Drive{resource_, document_});
  counted_ = true;
}

PageDrive::~PageDrive() {
  if (!counted_) return;
  auto& runs = page_runs();
  std::lock_guard<std::mutex> hold(runs.mutex);
  runs.driving.erase(std::ranges::find_if(runs.driving, [&](const Drive& d) {
    return d.resource == resource_ && d.document == document_;
  }));
  runs.idle.notify_all();
}

std::optional<SourceMeterFailure> PageDrive::refused() const {
  if (counted_) return std::nullopt;
  return SourceMeterFailure::of(SourceMeterErrorCode::SessionError,
                                document_gone_ ? kDocumentGoneRefusal : kLeavingRefusal);
}

void stop_page_runs_of_document(std::string_view document, std::string_view how) {
  if (document.empty()) return;
  auto& runs = page_runs();
  std::vector<OpenRun> channels;
  {
    std::lock_guard<std::mutex> hold(runs.mutex);
    if (!runs.gone.emplace(document).second) return;
    for (const auto& run : runs.open) {
      if (run.document != document) continue;
      if (std::ranges::any_of(channels, [&](const auto& c) { return same_channel(c, run); }))
        continue;
      // Another page's run on the same channel drives it now; switching it off would end that
      // run, not this one.
      bool held_elsewhere = std::ranges::any_of(runs.open, [&](const OpenRun& other) {
        return other.document != document && !runs.gone.contains(other.document) &&
               same_channel(other, run);
      });
      if (held_elsewhere) {
        std::fprintf(stderr,
                     "[source-meter] %s: the page that drove it is gone (%s); another page's run "
                     "holds it, so it stays as that run has it\n",
                     channel_name(run).c_str(), std::string(how).c_str());
        continue;
      }
      channels.push_back(run);
    }
    std::erase_if(runs.open, [&](const OpenRun& r) {
      return r.document == document &&
             std::ranges::none_of(channels, [&](const auto& c) { return same_channel(c, r); });
    });
    runs.gone_stops += channels.size();
  }
  for (auto& run : channels) {
    // Counted among the threads that may be inside the VISA library when the process ends.
    run_exit_thread(
        [run = std::move(run), how = std::string(how)] { switch_off_for_gone_document(run, how); });
  }
}

bool gone_documents_settled(std::chrono::steady_clock::time_point deadline) {
  auto& runs = page_runs();
  std::unique_lock<std::mutex> hold(runs.mutex);
  return runs.gone_settled.wait_until(hold, deadline, [&] { return runs.gone_stops == 0; });
}

bool stop_page_runs_for_exit(std::chrono::steady_clock::time_point deadline) {
  auto& runs = page_runs();
  // The channels of each instrument, taken at once and noted before any off is sent: whatever
  // ends the process from here on names those not yet confirmed.
  std::map<std::string, std::vector<OpenRun>> instruments;
  {
    std::lock_guard<std::mutex> hold(runs.mutex);
    std::vector<OpenRun> open;
    open.swap(runs.open);
    for (auto& run : open) {
      auto& channels = instruments[ascii_upper(run.resource)];
      if (std::ranges::any_of(channels, [&](const auto& c) { return same_channel(c, run); }))
        continue;
      note_output_off_pending(channel_name(run));
      channels.push_back(std::move(run));
    }
  }
  if (instruments.empty()) return true;
  auto stop = std::make_shared<ExitStop>();
  stop->instruments_left = instruments.size();
  // One thread per instrument, all started before any waits: an instrument that answers late or
  // not at all keeps its own thread, neither the leave nor another instrument's off.
  for (auto& [key, channels] : instruments) {
    run_exit_thread([stop, deadline, channels = std::move(channels)] {
      auto& runs = page_runs();
      {
        // What the page sent this instrument before the leave lands before the off, not after.
        std::unique_lock<std::mutex> hold(runs.mutex);
        runs.idle.wait_until(hold, deadline,
                             [&] { return !drives_instrument(runs, channels.front().resource); });
      }
      for (const auto& run : channels) {
        auto failed = make_channel_safe_at_exit(run);
        if (failed)
          tell_output_off_not_confirmed(channel_name(run), *failed);
        else
          note_output_off_confirmed(channel_name(run));
      }
      std::lock_guard<std::mutex> hold(stop->mutex);
      --stop->instruments_left;
      stop->ended.notify_all();
    });
  }
  std::unique_lock<std::mutex> hold(stop->mutex);
  if (stop->ended.wait_until(hold, deadline, [&] { return stop->instruments_left == 0; }))
    return true;
  source_meter_log("error", std::nullopt, "exit", "程序退出：页面运行的通道未能在时限内关闭输出");
  return false;
}

void forget_page_runs() {
  auto& runs = page_runs();
  std::lock_guard<std::mutex> hold(runs.mutex);
  runs.open.clear();
  runs.gone.clear();
}

}  // namespace halvora::source_meter
