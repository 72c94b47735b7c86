#include "commands/source_meter/checked_exchange.hpp"

#include <fmt/format.h>

#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

// SCPI answers `-113,"Undefined header"`, TSP prints code and message separated by tabs.
std::string_view field(std::string_view text, std::size_t& at) {
  auto end = text.find_first_of(",\t", at);
  auto piece = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  at = end == std::string_view::npos ? text.size() : end + 1;
  return trim(piece);
}

}  // namespace

Result<Done> error_queue_outcome(std::string_view reply) {
  auto text = trim(reply);
  std::size_t at = 0;
  auto code_text = field(text, at);
  auto code = parse_number_field(code_text);
  if (!code) {
    return SourceMeterFailure::of(SourceMeterErrorCode::ParseError,
                                  "无法解析仪器错误队列：" + std::string(text));
  }
  if (*code == 0) return Done{};
  // The message may itself hold commas inside its quotes; on TSP it ends at the next tab.
  auto rest = text.substr(at);
  auto message = trim(rest.substr(0, rest.find('\t')));
  if (message.size() >= 2 && message.front() == '"' && message.back() == '"') {
    message = message.substr(1, message.size() - 2);
  }
  return SourceMeterFailure::of(SourceMeterErrorCode::InstrumentError,
                                fmt::format("仪器报告错误：{} {}", code_text, message));
}

Result<Done> clear_error_queue(const VisaLink& link, const CommandSet& set) {
  return visa_write_logged(link, set.text(InstrumentOp::ClearErrors));
}

Result<Done> check_error_queue(const VisaLink& link, const CommandSet& set) {
  auto reply = visa_read_logged(link, {set.text(InstrumentOp::ErrorQuery)});
  if (!reply) return reply.failure();
  return error_queue_outcome(reply.value());
}

Result<Done> with_visa_session_checked_write(std::string_view resource, const CommandSet& set,
                                             const std::vector<std::string>& commands) {
  return with_visa_session<Done>(resource, [&](const VisaLink& link) {
    return checked_exchange<Done>(link, set, [&]() -> Result<Done> {
      for (const auto& command : commands) {
        auto written = visa_write_logged(link, command);
        if (!written) return written;
      }
      return Done{};
    });
  });
}

Result<Done> with_visa_session_checked_each(std::string_view resource, const CommandSet& set,
                                            const std::vector<std::string>& commands) {
  return with_visa_session<Done>(resource, [&](const VisaLink& link) -> Result<Done> {
    auto cleared = clear_error_queue(link, set);
    if (!cleared) return cleared;
    for (const auto& command : commands) {
      auto written = visa_write_logged(link, command);
      if (!written) return written;
      auto clean = check_error_queue(link, set);
      if (clean) continue;
      auto failure = std::move(clean.failure());
      if (failure.code == SourceMeterErrorCode::InstrumentError) {
        failure.message = fmt::format("仪器拒绝命令 {}（{}）", command, failure.message);
      }
      return failure;
    }
    return Done{};
  });
}

}  // namespace halvora::source_meter
