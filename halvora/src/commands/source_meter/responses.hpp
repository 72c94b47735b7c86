/*
 * Defines the one reply shape of the source-meter commands and how it is filled. A `Result` goes
 * through `reply_of`: a value is moved into `data`, while a failure is logged and becomes `error`
 * and `meta`. The `finish_` helpers serve code that holds a bare failure, each fixing the data
 * type of the reply. The `to_json` overloads then write the envelope and the record inside it.
 */
#pragma once
// The envelope every source-meter command answers, its error object, the result records that
// travel as data, and the finishers that turn a failure into a logged failure reply.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/models/response_meta.hpp"
#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/failure.hpp"

namespace halvora::source_meter {

struct SourceMeterError {
  std::string code;
  std::string message;
};

struct SourceMeterQueryResult {
  std::string command;
  std::string response;
};

struct SourceMeterReading {
  double voltage = 0;
  double current_ma = 0;
  double raw_reading = 0;
  std::string raw_response;
};

struct SourceMeterResourceEntry {
  std::string resource;
  // Empty when the resource text identifies no known model, as for a serial port.
  std::optional<std::string> model_id;
  std::string label;
};

struct SourceMeterConnectResult {
  std::string resource;
  std::string idn;
  std::optional<std::string> command_set;
  std::optional<std::string> protocol_id;
};

struct SourceMeterPulseSample {
  std::uint32_t index = 0;
  // Held apart from `pulse_index`, which is a plain number; an empty one is omitted from the JSON.
  std::optional<std::uint32_t> row_index;
  std::optional<std::uint32_t> row_pulse_index;
  std::uint32_t pulse_index = 0;
  std::uint32_t sample_index = 0;
  double elapsed_ms = 0;
  double source_level = 0;
  SourceMeterReading reading;
};

struct SourceMeterPulseRun {
  // Two separate flags, both false at first; nothing in the type keeps them from being equal.
  bool completed = false;
  bool cancelled = false;
  std::string end_action;
  std::vector<SourceMeterPulseSample> points;
};

// The JSON library finds these by argument-dependent lookup, so they have to stay in the namespace
// of their types.
void to_json(nlohmann::ordered_json& j, const SourceMeterError& error);
void to_json(nlohmann::ordered_json& j, const SourceMeterQueryResult& result);
void to_json(nlohmann::ordered_json& j, const SourceMeterReading& reading);
void to_json(nlohmann::ordered_json& j, const SourceMeterResourceEntry& entry);
void to_json(nlohmann::ordered_json& j, const SourceMeterConnectResult& result);
void to_json(nlohmann::ordered_json& j, const SourceMeterPulseSample& sample);
void to_json(nlohmann::ordered_json& j, const SourceMeterPulseRun& run);

template <class T>
struct SourceMeterResponse {
  // Stays true in a failure reply as well: `finish_failure` clears only `success`.
  bool supported = true;
  bool success = true;
  std::optional<T> data;
  std::optional<SourceMeterError> error;
  std::optional<models::ResponseMeta> meta;

  // Filled by position, so the order of the members above matters.
  static SourceMeterResponse ok(T value) { return {true, true, std::move(value), {}, {}}; }
};

template <class T>
void to_json(nlohmann::ordered_json& j, const SourceMeterResponse<T>& response) {
  j = nlohmann::ordered_json::object();
  j["supported"] = response.supported;
  j["success"] = response.success;
  // Tests presence, not value: a `bool` reply that holds false writes false as its data, and null
  // stands for no data.
  j["data"] = response.data ? nlohmann::ordered_json(*response.data) : nullptr;
  j["error"] = response.error ? nlohmann::ordered_json(*response.error) : nullptr;
  models::write_meta_field(j, response.meta);
}

// Logs the failure once and builds its reply; one instantiation per data type.
template <class T>
SourceMeterResponse<T> finish_failure(SourceMeterFailure failure) {
  std::string code(error_code_text(failure.code));
  // With no operation named, the log line goes under the error code's text, while `meta` keeps the
  // operation empty.
  source_meter_log("error", std::nullopt, failure.operation.value_or(code), failure.message,
                   failure.status);
  SourceMeterResponse<T> reply;
  reply.success = false;
  reply.error = SourceMeterError{code, failure.message};
  reply.meta = models::ResponseMeta{failure.status, std::nullopt, failure.operation,
                                    std::string("source-meter")};
  return reply;
}

inline auto finish_pulse_run(SourceMeterFailure f) { return finish_failure<SourceMeterPulseRun>(std::move(f)); }
inline auto finish_flag_reply(SourceMeterFailure f) { return finish_failure<bool>(std::move(f)); }
inline auto finish_query_result(SourceMeterFailure f) { return finish_failure<SourceMeterQueryResult>(std::move(f)); }
inline auto finish_reading(SourceMeterFailure f) { return finish_failure<SourceMeterReading>(std::move(f)); }
inline auto finish_connect_result(SourceMeterFailure f) { return finish_failure<SourceMeterConnectResult>(std::move(f)); }
inline auto finish_resource_list(SourceMeterFailure f) {
  return finish_failure<std::vector<SourceMeterResourceEntry>>(std::move(f));
}

// The reply of a result: success with its data, or the finished failure.
template <class T>
SourceMeterResponse<T> reply_of(Result<T> result) {
  // Moves out of `result`, which was taken by value; a success is not logged here.
  if (!result) return finish_failure<T>(std::move(result.failure()));
  return SourceMeterResponse<T>::ok(std::move(result.value()));
}

}  // namespace halvora::source_meter
