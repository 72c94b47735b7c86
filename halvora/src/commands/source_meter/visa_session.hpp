#pragma once
// The one cached instrument session, and the rule that runs an exchange on it when the request
// names its resource, or on a temporary session opened and closed for that one call.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/visa_io.hpp"
#include "commands/source_meter/visa_runtime.hpp"
#include "lib/poison_mutex.hpp"

namespace halvora::source_meter {

struct OpenVisaSession {
  std::string resource;
  VisaRuntime runtime;
  ViHandle resource_manager = 0;
  ViHandle session = 0;
  std::optional<std::uint32_t> baud_rate;  // set on serial resources
};

// The cached session is shared: an exchange holds its own reference while it runs, so the
// cache's lock is held only to look the session up, and an exchange on one instrument never
// keeps another instrument waiting. The session is closed when its last holder lets go.
using SharedVisaSession = std::shared_ptr<OpenVisaSession>;
SharedVisaSession share_visa_session(OpenVisaSession open);
using CachedVisaSession = lib::PoisonableMutex<SharedVisaSession>;
CachedVisaSession& cached_visa_session();

// The lock of one instrument, shared by the cached and every temporary session of its resource
// and held for whole exchanges; taken before the cached-session lock, never after it.
std::unique_lock<std::mutex> lock_instrument(std::string_view resource);

// Runs `exchange` on the chosen session and returns the failure of opening a temporary one;
// the exchange hands out its own result through what it captures.
std::optional<SourceMeterFailure> run_on_visa_session(
    std::string_view resource, const std::function<void(const VisaLink&)>& exchange);

template <class T, class F>
Result<T> with_visa_session(std::string_view resource, F&& exchange) {
  std::optional<Result<T>> outcome;
  auto failure =
      run_on_visa_session(resource, [&](const VisaLink& link) { outcome.emplace(exchange(link)); });
  if (failure) return std::move(*failure);
  return std::move(*outcome);
}

Result<std::string> with_visa_session_query(std::string_view resource,
                                            const std::vector<std::string>& commands);
Result<Done> with_visa_session_write(std::string_view resource,
                                     const std::vector<std::string>& commands);
Result<std::string> with_visa_session_scpi_read(std::string_view resource,
                                                std::string_view function_word);

// Logs, closes and releases the cached session; nothing when none is cached or its lock is
// poisoned. Called by disconnect and at program exit.
void close_cached_visa_session();

}  // namespace halvora::source_meter
