/*
 * Turns the result records into ordered JSON with camelCase keys. Each function first replaces `j`
 * with an empty object, so nothing it held before survives, and the keys come out in the order of
 * the assignments. Nested records and lists are converted through these same overloads.
 */
#include "commands/source_meter/responses.hpp"

#include <cmath>

#include "bridge/models/json_fields.hpp"

namespace halvora::source_meter {

namespace {
// JSON has no NaN or infinity, so a value that is not finite becomes null here, already in the
// document and not just in its printed text.
nlohmann::ordered_json finite_or_null(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const SourceMeterError& error) {
  j = nlohmann::ordered_json::object();
  j["code"] = error.code;
  j["message"] = error.message;
}

void to_json(nlohmann::ordered_json& j, const SourceMeterQueryResult& result) {
  j = nlohmann::ordered_json::object();
  j["command"] = result.command;
  j["response"] = result.response;
}

void to_json(nlohmann::ordered_json& j, const SourceMeterReading& reading) {
  j = nlohmann::ordered_json::object();
  j["voltage"] = finite_or_null(reading.voltage);
  j["currentMa"] = finite_or_null(reading.current_ma);
  j["rawReading"] = finite_or_null(reading.raw_reading);
  j["rawResponse"] = reading.raw_response;
}

void to_json(nlohmann::ordered_json& j, const SourceMeterResourceEntry& entry) {
  j = nlohmann::ordered_json::object();
  j["resource"] = entry.resource;
  j["modelId"] = models::optional_field(entry.model_id);
  j["label"] = entry.label;
}

void to_json(nlohmann::ordered_json& j, const SourceMeterConnectResult& result) {
  j = nlohmann::ordered_json::object();
  j["resource"] = result.resource;
  j["idn"] = result.idn;
  j["commandSet"] = models::optional_field(result.command_set);
  j["protocolId"] = models::optional_field(result.protocol_id);
}

void to_json(nlohmann::ordered_json& j, const SourceMeterPulseSample& sample) {
  j = nlohmann::ordered_json::object();
  j["index"] = sample.index;
  // An absent row index leaves its key out altogether, rather than writing null, so a reader has
  // to test for the key.
  if (sample.row_index) j["rowIndex"] = *sample.row_index;
  if (sample.row_pulse_index) j["rowPulseIndex"] = *sample.row_pulse_index;
  j["pulseIndex"] = sample.pulse_index;
  j["sampleIndex"] = sample.sample_index;
  j["elapsedMs"] = finite_or_null(sample.elapsed_ms);
  j["sourceLevel"] = finite_or_null(sample.source_level);
  j["reading"] = sample.reading;
}

void to_json(nlohmann::ordered_json& j, const SourceMeterPulseRun& run) {
  j = nlohmann::ordered_json::object();
  j["completed"] = run.completed;
  j["cancelled"] = run.cancelled;
  j["endAction"] = run.end_action;
  // A run without samples gives an empty array, not null.
  j["points"] = run.points;
}

}  // namespace halvora::source_meter
