#pragma once
// The logged I/O primitives of an instrument session: write a command line, write then read a
// reply, set the time-out, run a timed query, and the VISA status failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/visa_runtime.hpp"

namespace halvora::source_meter {

// One open instrument session as an exchange sees it.
struct VisaLink {
  const VisaRuntime& runtime;
  ViHandle session;
  std::string_view resource;  // for the log
  // Set when the session could not be brought back to a clean state after a failed read; the
  // owner of a cached session then drops it.
  bool* lost = nullptr;
  // The rate a serial session was set to; none when the program left VISA's default.
  std::optional<std::uint32_t> baud_rate = std::nullopt;
};

SourceMeterFailure visa_status_error(std::string_view operation, ViStatus status);

// After a read that failed or was cut short: a device clear, then what the session still holds
// is read off; a session that cannot be brought back is marked lost. True when it is clean.
bool recover_after_failed_read(const VisaLink& link);

Result<Done> visa_write_logged(const VisaLink& link, std::string_view command);
Result<std::string> visa_read_logged(const VisaLink& link,
                                     const std::vector<std::string>& commands);
Result<Done> visa_set_timeout(const VisaLink& link, std::uint32_t timeout_ms);
// Sends a long-running script under its own time-out; the session's usual time-out is put
// back afterwards so a later exchange cannot hang on the raised one.
Result<std::string> visa_timed_query(const VisaLink& link, std::string_view script,
                                     std::uint32_t timeout_ms);
Result<std::string> scpi_read_function(const VisaLink& link, std::string_view function_word);

// Every number of a reply, in order; a reply holding anything that is not a number is refused.
Result<std::vector<double>> parse_source_meter_readings(std::string_view reply);

}  // namespace halvora::source_meter
