/*
 * Opens or reuses the one cached VISA session, asks the instrument for its identity and settles
 * the protocol to use with it. A connect checks the transport, resolves the resource and stores
 * the baud rate; then, under the instrument's lock, it looks up the cache, opens or retunes the
 * session and sends its queries. The baud rate travels through a process-wide setting instead of
 * an argument, so it must be stored before a session is opened or reused. Errors come back as
 * failure values, and the VISA steps are logged on the way.
 */
#include "commands/source_meter/connection.hpp"

#include <array>

#include <fmt/format.h>

#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/instrument_rules.hpp"
#include "commands/source_meter/line_step.hpp"
#include "commands/source_meter/resources.hpp"
#include "commands/source_meter/serial_line.hpp"
#include "commands/source_meter/visa_limits.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/poison_mutex.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

constexpr std::array<std::uint32_t, 5> kAcceptedBauds = {9600, 19200, 38400, 57600, 115200};

// The baud rate asked for by the latest connect that got as far as a resolved resource. Empty
// means that none was asked for, and readers then use the default.
lib::PoisonableMutex<std::optional<std::uint32_t>>& serial_link_settings() {
  static lib::PoisonableMutex<std::optional<std::uint32_t>> settings;
  return settings;
}

// A rate outside the accepted list is treated as absent, not refused: 14400 with the type "serial"
// gives the default rate, and with "gpib" it gives nothing. An accepted rate is returned whatever
// the transport type.
std::optional<std::uint32_t> requested_baud(const SourceMeterConnectRequest& request) {
  if (request.baud_rate) {
    for (auto rate : kAcceptedBauds) {
      if (*request.baud_rate == rate) return rate;
    }
  }
  if (equals_ignore_ascii_case(request.comm_type, "serial")) return kSerialDefaultBaud;
  return std::nullopt;
}

std::uint32_t serial_link_baud() {
  auto settings = serial_link_settings().lock();
  if (settings.poisoned()) return kSerialDefaultBaud;
  return settings->value_or(kSerialDefaultBaud);
}

// VISA reports errors as negative statuses; zero is success and positive values are warnings, so
// both of those are logged as "info".
std::string level_of(ViStatus status) { return status < 0 ? "error" : "info"; }

// Sets the baud rate of a serial session and logs it.
ViStatus apply_baud(const VisaFunctions& fn, ViHandle session, const std::string& resource,
                    std::uint32_t baud) {
  ViStatus status = fn.viSetAttribute(session, kSerialBaudAttribute, baud);
  source_meter_log(level_of(status), resource, "viSetAttribute", fmt::format("baud={}", baud),
                   status);
  return status;
}

// The session is closed before the resource manager it was opened from, because closing a manager
// also closes the sessions opened through it.
void close_open_session(OpenVisaSession& open) {
  open.runtime.fn().viClose(open.session);
  open.runtime.fn().viClose(open.resource_manager);
}

Result<OpenVisaSession> open_cached_session(const std::string& resource) {
  // viOpen takes a C string, so an embedded NUL would silently cut the name short and could open
  // another resource than the one asked for.
  if (resource.find('\0') != std::string::npos) {
    return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter, "VISA 资源字符串无效");
  }
  auto loaded = load_visa_library();
  if (!loaded) return loaded.failure();
  // A copy of the function table, not a reference, so it stays usable after the loaded library is
  // moved into the session further down.
  const auto fn = loaded.value().fn();

  ViHandle manager = 0;
  ViStatus status = fn.viOpenDefaultRM(&manager);
  source_meter_log(level_of(status), std::nullopt, "viOpenDefaultRM",
                   fmt::format("resource manager session={}", manager), status);
  if (status < 0) return visa_status_error("viOpenDefaultRM", status);

  source_meter_log("info", resource, "viOpen", "打开并缓存 VISA 会话");
  ViHandle session = 0;
  status = fn.viOpen(manager, resource.c_str(), 0, 0, &session);
  source_meter_log(level_of(status), resource, "viOpen", fmt::format("session={}", session),
                   status);
  // No OpenVisaSession exists yet at this point, so the manager has to be closed by hand or its
  // handle would leak.
  if (status < 0) {
    fn.viClose(manager);
    return visa_status_error("viOpen", status);
  }

  // A refused timeout is only logged and the open goes on, whereas a refused baud rate below
  // closes the session and fails the connect.
  status = fn.viSetAttribute(session, kTimeoutAttribute, kSessionTimeoutMs);
  source_meter_log(level_of(status), resource, "viSetAttribute",
                   fmt::format("timeout={}ms", kSessionTimeoutMs), status);

  OpenVisaSession open{resource, std::move(loaded.value()), manager, session, std::nullopt};
  if (is_serial_resource(resource)) {
    std::uint32_t baud = serial_link_baud();
    status = apply_baud(fn, session, resource, baud);
    if (status < 0) {
      close_open_session(open);
      return visa_status_error("viSetAttribute:baud", status);
    }
    // Stays empty for resources that are not serial. A later connect compares it with the rate
    // then asked for.
    open.baud_rate = baud;
  }
  return open;
}

// The effective protocol of a connect. A 2450 asked for by one of its own two protocols answers
// in the language it is set to, whatever was asked for; driving it in the other one would only
// produce errors, so its own language wins.
std::string connect_protocol(std::string_view model_id, const std::string& requested,
                             const std::optional<std::string>& language) {
  bool asked_2450 = requested == "keithley2450-tsp" || requested == "keithley2450-scpi";
  // With "keithley2450-tsp" requested and a reply of "SCPI", the result is "keithley2450-scpi". A
  // reply that names neither language keeps the requested id.
  if (asked_2450 && model_id == "keithley2450" && language) {
    auto upper = ascii_upper(trim(*language));
    if (upper.find("TSP") != std::string::npos) return "keithley2450-tsp";
    if (upper.find("SCPI") != std::string::npos) return "keithley2450-scpi";
    return requested;
  }
  if (requested == "keithley2450-tsp") return requested;
  // Other requested ids change only when a 2450 answers with SCPI; with no reply, or with another
  // model, the requested id stands.
  return command_set_from_response(model_id, language).value_or(requested);
}

}  // namespace

Result<SourceMeterConnectResult> source_meter_connect_session(
    const SourceMeterConnectRequest& request) {
  source_meter_log("info", request.resource, "connect",
                   fmt::format("请求连接 model={} comm={} protocol={}", request.model_id,
                               request.comm_type, request.protocol_id));
  // Both checks come before the baud setting is written, so a connect refused here leaves the
  // stored rate as it was.
  if (auto refused = check_source_meter_transport(request.comm_type)) return *refused;
  auto resolved = resolve_visa_resource(request.resource, request.model_id);
  if (!resolved) return resolved.failure();
  const std::string& resource = resolved.value();
  source_meter_log("info", resource, "connect", "VISA 资源已解析");

  {
    // The block releases this lock early, because serial_link_baud takes the same one further down
    // in this call.
    auto settings = serial_link_settings().lock();
    if (!settings.poisoned()) *settings = requested_baud(request);
  }

  // The trimmed text is the key for the instrument's lock and for the cache comparison, so stray
  // spaces do not make one instrument look like two.
  std::string trimmed(trim(resource));
  std::string idn;
  std::optional<std::string> command_set;
  {
    // Held to the end of the block, so that the cache look-up, the opening, the baud change and
    // the queries are one step for whoever takes the same lock.
    auto instrument = lock_instrument(trimmed);
    SharedVisaSession open;
    {
      // The cache's lock is held only to look up or swap the session: an exchange that still
      // runs on the previous session keeps its own reference, and it is closed after that.
      auto cached = cached_visa_session().lock();
      if (cached.poisoned()) {
        return SourceMeterFailure::of(SourceMeterErrorCode::SessionError, "源表 VISA 会话锁定失败");
      }
      // Only a session on the same resource is reused. In the other cases `open` stays empty,
      // which leads to the opening branch below.
      if (*cached && (*cached)->resource == trimmed) {
        open = *cached;
      } else if (*cached) {
        source_meter_log("info", (*cached)->resource, "viClose", "资源切换，关闭旧 VISA 会话");
        cached->reset();
      }
    }
    if (open) {
      // A reconnect may carry a new baud rate; the link must run at the rate it reports.
      if (is_serial_resource(trimmed)) {
        std::uint32_t baud = serial_link_baud();
        // Sets the attribute only on a change: a session at 9600 asked for 19200 is retuned, and a
        // second connect at 19200 skips it. The stored rate is updated only after success, so a
        // failed change is tried again on the next connect.
        if (open->baud_rate != baud) {
          ViStatus status = apply_baud(open->runtime.fn(), open->session, trimmed, baud);
          if (status < 0) return visa_status_error("viSetAttribute:baud", status);
          open->baud_rate = baud;
        }
      }
    } else {
      auto opened = open_cached_session(trimmed);
      if (!opened) return opened.failure();
      open = share_visa_session(std::move(opened.value()));
      // The cache is locked a second time because the opening ran without that lock. If it is
      // poisoned, the new session still serves this connect through `open` but is not kept.
      auto cached = cached_visa_session().lock();
      if (!cached.poisoned()) *cached = open;
    }

    bool lost = false;
    std::optional<SourceMeterFailure> failed;
    {
      // The link gets the address of `lost`, which is how an exchange can report that the session
      // is beyond recovery; the flag is read once the queries are over.
      VisaLink link{open->runtime, open->session, resource, &lost, open->baud_rate};
      note_serial_model(trimmed, request.model_id);
      if (auto refused = line_ready(link)) return std::move(*refused);
      auto reply = visa_read_logged(link, {"*IDN?"});
      if (reply) {
        idn = std::string(trim(reply.value()));
        // The language query goes only to a 2450. If it fails, `command_set` stays empty, the
        // connect still succeeds and the requested protocol is kept.
        if (request.model_id == "keithley2450") {
          auto language = visa_read_logged(link, {kLanguageQuery});
          if (language) command_set = std::string(trim(language.value()));
        }
      } else {
        // Kept instead of returned at once, so that a lost session is first taken out of the
        // cache.
        failed = std::move(reply.failure());
      }
    }
    if (lost) {
      auto cached = cached_visa_session().lock();
      // The cache was unlocked during the queries and may hold another session by now, so it is
      // emptied only if it still holds the one used here.
      if (!cached.poisoned() && *cached == open) {
        cached->reset();
        source_meter_log("info", open->resource, "viClose", "会话无法恢复，关闭缓存 VISA 会话");
      }
    }
    if (failed) return std::move(*failed);
  }

  std::string protocol = connect_protocol(request.model_id, request.protocol_id, command_set);
  if (protocol != request.protocol_id) {
    source_meter_log("info", resource, "protocol",
                     fmt::format("仪器命令集 {} -> {}，按仪器当前命令集通信",
                                 command_set.value_or(""), protocol));
  }
  return SourceMeterConnectResult{resource, idn, command_set, protocol};
}

}  // namespace halvora::source_meter
