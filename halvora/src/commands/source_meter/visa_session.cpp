#include "commands/source_meter/visa_session.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/line_step.hpp"
#include "commands/source_meter/visa_limits.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

// Leaked on purpose: a session still cached when static objects go away would be closed after
// the VISA library's own state has gone. The exit passes close it while the library is whole.
CachedVisaSession& cached_visa_session() {
  static auto* cached = new CachedVisaSession;
  return *cached;
}

SharedVisaSession share_visa_session(OpenVisaSession open) {
  return SharedVisaSession(new OpenVisaSession(std::move(open)), [](OpenVisaSession* last) {
    last->runtime.fn().viClose(last->session);
    last->runtime.fn().viClose(last->resource_manager);
    delete last;
  });
}

namespace {

std::optional<SourceMeterFailure> run_on_temporary_session(
    const std::string& resource, std::string_view caller_resource,
    const std::function<void(const VisaLink&)>& exchange) {
  if (resource.find('\0') != std::string::npos) {
    return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter, "VISA 资源字符串无效");
  }
  auto loaded = load_visa_library();
  if (!loaded) return loaded.failure();
  const VisaRuntime& runtime = loaded.value();
  const auto& fn = runtime.fn();

  ViHandle manager = 0;
  ViStatus status = fn.viOpenDefaultRM(&manager);
  source_meter_log(status < 0 ? "error" : "info", std::nullopt, "viOpenDefaultRM",
                   fmt::format("resource manager session={}", manager), status);
  if (status < 0) return visa_status_error("viOpenDefaultRM", status);

  source_meter_log("info", resource, "viOpen", "打开 VISA 会话");
  ViHandle session = 0;
  status = fn.viOpen(manager, resource.c_str(), 0, 0, &session);
  source_meter_log(status < 0 ? "error" : "info", resource, "viOpen",
                   fmt::format("session={}", session), status);
  if (status < 0) {
    fn.viClose(manager);
    return visa_status_error("viOpen", status);
  }

  status = fn.viSetAttribute(session, kTimeoutAttribute, kSessionTimeoutMs);
  source_meter_log(status < 0 ? "error" : "info", resource, "viSetAttribute",
                   fmt::format("timeout={}ms", kSessionTimeoutMs), status);

  struct Closer {
    const VisaFunctions& fn;
    ViHandle session, manager;
    ~Closer() {
      fn.viClose(session);
      fn.viClose(manager);
    }
  } closer{fn, session, manager};
  VisaLink link{runtime, session, caller_resource};
  if (auto refused = line_ready(link)) return refused;
  exchange(link);  // closed afterwards in any case
  return std::nullopt;
}

}  // namespace

std::unique_lock<std::mutex> lock_instrument(std::string_view resource) {
  // VISA resource names ignore letter case: two spellings reach the same instrument.
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::mutex* lock = nullptr;
  {
    std::lock_guard<std::mutex> hold(registry_mutex);
    auto& slot = registry[ascii_upper(trim(resource))];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  return std::unique_lock<std::mutex>(*lock);
}

std::optional<SourceMeterFailure> run_on_visa_session(
    std::string_view resource, const std::function<void(const VisaLink&)>& exchange) {
  std::string trimmed(trim(resource));
  // One exchange at a time per instrument, whichever session it runs on: the instrument has one
  // output queue, and two exchanges woven into each other take each other's replies.
  auto instrument = lock_instrument(trimmed);
  SharedVisaSession open;
  {
    auto cached = cached_visa_session().lock();
    if (!cached.poisoned() && *cached && (*cached)->resource == trimmed) open = *cached;
  }
  if (!open) return run_on_temporary_session(trimmed, resource, exchange);
  bool lost = false;
  VisaLink link{open->runtime, open->session, resource, &lost, open->baud_rate};
  if (auto refused = line_ready(link)) return refused;
  exchange(link);
  if (lost) {
    auto cached = cached_visa_session().lock();
    if (!cached.poisoned() && *cached == open) {
      cached->reset();
      source_meter_log("info", open->resource, "viClose", "会话无法恢复，关闭缓存 VISA 会话");
    }
  }
  return std::nullopt;
}

Result<std::string> with_visa_session_query(std::string_view resource,
                                            const std::vector<std::string>& commands) {
  return with_visa_session<std::string>(
      resource, [&](const VisaLink& link) { return visa_read_logged(link, commands); });
}

Result<Done> with_visa_session_write(std::string_view resource,
                                     const std::vector<std::string>& commands) {
  return with_visa_session<Done>(resource, [&](const VisaLink& link) -> Result<Done> {
    for (const auto& command : commands) {
      auto written = visa_write_logged(link, command);
      if (!written) return written;
    }
    return Done{};
  });
}

Result<std::string> with_visa_session_scpi_read(std::string_view resource,
                                                std::string_view function_word) {
  return with_visa_session<std::string>(
      resource, [&](const VisaLink& link) { return scpi_read_function(link, function_word); });
}

void close_cached_visa_session() {
  SharedVisaSession open;
  {
    auto cached = cached_visa_session().lock();
    if (cached.poisoned() || !*cached) return;
    open = std::move(*cached);
    cached->reset();
  }
  source_meter_log("info", open->resource, "viClose", "关闭缓存 VISA 会话");
}

}  // namespace halvora::source_meter
