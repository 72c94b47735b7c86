#pragma once
// Operations whose commands answer nothing learn from the instrument's error queue whether it
// took them: the queue is emptied first, the operation's commands run, and one entry is read
// back. A misspelt command, a command of the other language or a value out of range then fails
// the operation with the instrument's own error text.
#include <string>
#include <string_view>
#include <vector>

#include "commands/source_meter/command_sets.hpp"
#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/visa_io.hpp"

namespace halvora::source_meter {

// Nothing when the reply to the error query reports no error; otherwise the failure carrying it.
Result<Done> error_queue_outcome(std::string_view reply);

Result<Done> clear_error_queue(const VisaLink& link, const CommandSet& set);
Result<Done> check_error_queue(const VisaLink& link, const CommandSet& set);

// `exchange` (returning Result<T>) between clearing the queue and reading it back.
template <class T, class F>
Result<T> checked_exchange(const VisaLink& link, const CommandSet& set, F&& exchange) {
  auto cleared = clear_error_queue(link, set);
  if (!cleared) return cleared.failure();
  Result<T> result = exchange();
  if (!result) {
    // An instrument never answers a query it refused, so the read waits out its time-out; the
    // error queue then says why, which tells the operator more than the time-out does.
    const auto& failure = result.failure();
    if (failure.operation && *failure.operation == "viRead") {
      auto refused = check_error_queue(link, set);
      if (!refused && refused.failure().code == SourceMeterErrorCode::InstrumentError)
        return refused.failure();
    }
    return result;
  }
  auto clean = check_error_queue(link, set);
  if (!clean) return clean.failure();
  return result;
}

// The commands written in order on the resource's session, then the error queue read back.
Result<Done> with_visa_session_checked_write(std::string_view resource, const CommandSet& set,
                                             const std::vector<std::string>& commands);

// Each command followed by one read of the error queue, so a refusal names the command the
// instrument refused; the first refusal ends the list.
Result<Done> with_visa_session_checked_each(std::string_view resource, const CommandSet& set,
                                            const std::vector<std::string>& commands);

}  // namespace halvora::source_meter
