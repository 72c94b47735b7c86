#include "commands/source_meter/visa_io.hpp"

#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/line_step.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/serial_line.hpp"
#include "commands/source_meter/visa_limits.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string level_of(ViStatus status, const char* ok_level) {
  return status < 0 ? "error" : ok_level;
}

}  // namespace

// After a read that failed or was cut short the instrument may still answer it later, and that
// late answer would be taken for the reply of the next command. A device clear drops it; what
// the library itself still holds is read off without waiting, and a serial line, which a clear
// does not reach, is brought back in step. When that does not work the session is marked lost
// so that nobody reads from it again, and the line is out of step until a marker has come back.
bool recover_after_failed_read(const VisaLink& link) {
  const auto& fn = link.runtime.fn();
  std::string resource(link.resource);
  ViStatus status = fn.viClear(link.session);
  source_meter_log(level_of(status, "info"), resource, "viClear", "读取失败后清除仪器输出", status);
  bool clean = status >= 0;
  if (clean) {
    status = fn.viSetAttribute(link.session, kTimeoutAttribute, kImmediateTimeoutMs);
    clean = status >= 0;
  }
  std::uint64_t drained = 0;
  if (clean) {
    std::vector<unsigned char> chunk(kReadChunkBytes);
    while (true) {
      std::uint32_t count = 0;
      status = fn.viRead(link.session, chunk.data(), kReadChunkBytes, &count);
      if (status < 0 || count == 0) break;  // nothing left: the immediate read times out
      drained += std::min(count, kReadChunkBytes);
      if (drained > kDrainLimitBytes) {
        clean = false;
        break;
      }
    }
    if (fn.viSetAttribute(link.session, kTimeoutAttribute, kSessionTimeoutMs) < 0) clean = false;
  }
  if (clean && is_serial_resource(link.resource)) clean = resynchronise_line(link, drained);
  if (drained > 0) {
    source_meter_log("info", resource, "viRead", fmt::format("丢弃残留响应 {} 字节", drained));
  }
  if (!clean) {
    source_meter_log("error", resource, "viClear", "无法清除仪器输出，会话将重新打开");
    if (link.lost != nullptr) *link.lost = true;
    note_line_out_of_step(link.resource);
  }
  return clean;
}

SourceMeterFailure visa_status_error(std::string_view operation, ViStatus status) {
  std::string message = status == kStatusResourceNotFound
                            ? std::string("未找到匹配的 VISA 资源")
                            : fmt::format("VISA 调用失败：{}，状态码 {}", operation, status);
  return {std::move(message), std::string(operation), status, SourceMeterErrorCode::VisaError};
}

Result<Done> visa_write_logged(const VisaLink& link, std::string_view command) {
  std::string line(trim_end(command));
  std::string bytes = line + "\n";
  auto total = static_cast<std::uint32_t>(bytes.size());
  std::uint32_t sent = 0;
  // A short write is finished with further calls; a call that moves nothing fails.
  while (sent < total) {
    std::uint32_t written = 0;
    auto start = Clock::now();
    ViStatus status = link.runtime.fn().viWrite(
        link.session, reinterpret_cast<const unsigned char*>(bytes.data()) + sent, total - sent,
        &written);
    double ms = elapsed_ms(start);
    written = std::min(written, total - sent);
    sent += written;
    source_meter_log(level_of(status, "tx"), std::string(link.resource), "viWrite",
                     fmt::format("{} | written={}/{} | elapsed={:.1f}ms", line, sent, total, ms),
                     status);
    if (status < 0) return visa_status_error("viWrite", status);
    if (written == 0) {
      return SourceMeterFailure{fmt::format("VISA 写入不完整：已写入 {}/{} 字节", sent, total),
                                std::string("viWrite"), status, SourceMeterErrorCode::VisaError};
    }
  }
  return Done{};
}

Result<std::string> visa_read_logged(const VisaLink& link,
                                     const std::vector<std::string>& commands) {
  if (auto refused = line_in_step(link.resource)) return std::move(*refused);
  for (const auto& command : commands) {
    auto written = visa_write_logged(link, command);
    if (!written) return written.failure();
  }
  auto start = Clock::now();
  std::string reply;
  std::vector<unsigned char> chunk(kReadChunkBytes);
  ViStatus status = 0;
  while (true) {
    std::memset(chunk.data(), 0, chunk.size());
    std::uint32_t count = 0;
    status = link.runtime.fn().viRead(link.session, chunk.data(), kReadChunkBytes, &count);
    count = std::min(count, kReadChunkBytes);
    if (status < 0) {
      source_meter_log("error", std::string(link.resource), "viRead",
                       fmt::format("读取失败，read={} | elapsed={:.1f}ms", reply.size() + count,
                                   elapsed_ms(start)),
                       status);
      recover_after_failed_read(link);
      return visa_status_error("viRead", status);
    }
    reply.append(reinterpret_cast<const char*>(chunk.data()), count);
    if (reply.size() > kReplyLimitBytes) {
      recover_after_failed_read(link);
      return SourceMeterFailure::of(
          SourceMeterErrorCode::ReadTooLarge,
          fmt::format("VISA 响应超过 {} MB，已停止读取", kReplyLimitBytes / (1024 * 1024)));
    }
    if (status != kStatusMoreData || count == 0) break;
  }
  std::string text(trim(utf8_lossy(reply)));
  std::size_t chars = utf8_length(text);
  std::string log_text =
      chars <= kLogTextLimit
          ? text
          : fmt::format("{}... [truncated, chars={}]", utf8_prefix(text, kLogTextLimit), chars);
  source_meter_log(
      "rx", std::string(link.resource), "viRead",
      fmt::format("{} | read={} | elapsed={:.1f}ms", log_text, reply.size(), elapsed_ms(start)),
      status);
  return text;
}

Result<Done> visa_set_timeout(const VisaLink& link, std::uint32_t timeout_ms) {
  ViStatus status = link.runtime.fn().viSetAttribute(link.session, kTimeoutAttribute, timeout_ms);
  source_meter_log(level_of(status, "info"), std::string(link.resource), "viSetAttribute",
                   fmt::format("timeout={}ms", timeout_ms), status);
  if (status < 0) return visa_status_error("viSetAttribute", status);
  return Done{};
}

Result<std::string> visa_timed_query(const VisaLink& link, std::string_view script,
                                     std::uint32_t timeout_ms) {
  auto raised = visa_set_timeout(link, timeout_ms);
  if (!raised) return raised.failure();
  auto reply = visa_read_logged(link, {std::string(script)});
  visa_set_timeout(link, kSessionTimeoutMs);  // best effort; the reply decides the result
  return reply;
}

Result<std::string> scpi_read_function(const VisaLink& link, std::string_view function_word) {
  std::string word(trim(function_word));
  return visa_read_logged(link, {"SENS:FUNC \"" + word + "\"", "READ?"});
}

Result<std::vector<double>> parse_source_meter_readings(std::string_view reply) {
  std::vector<double> numbers;
  auto fail = [&] {
    return SourceMeterFailure::of(
        SourceMeterErrorCode::ParseError,
        "Cannot parse source meter readings from response: " + std::string(trim(reply)));
  };
  std::size_t start = 0;
  auto separator = [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',';
  };
  for (std::size_t i = 0; i <= reply.size(); ++i) {
    if (i < reply.size() && !separator(reply[i])) continue;
    auto piece = trim(reply.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    auto n = parse_number_field(piece);
    if (!n) return fail();  // "ERROR -113" must not read as -113
    numbers.push_back(*n);
  }
  if (numbers.empty()) return fail();
  return numbers;
}

}  // namespace halvora::source_meter
