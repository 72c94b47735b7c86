/*
 * Carries the arguments of the source-meter commands as plain value records that own their
 * strings, and declares the functions that build them from JSON. Each command record opens with
 * the same four strings, so the instrument is named in the same way whichever command is asked
 * for. An optional field keeps a value that was left out apart from a given zero, false or empty
 * text. Since the array form goes by position, the order of the fields is part of the input
 * format.
 */
#pragma once
// The request records of the source-meter commands and their decoders. Each record is read
// from the JSON value of the argument `request`, as an object (camelCase keys) or as an array
// in field order; the decoders check types only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/models/decoded.hpp"

namespace halvora::source_meter {

struct SourceMeterConnectRequest {
  std::string model_id, protocol_id, comm_type, resource;
  std::optional<std::uint32_t> baud_rate;
};

struct SourceMeterQueryRequest {
  std::string model_id, protocol_id, comm_type, resource;
  std::string command;
};

struct SourceMeterCommandRequest {
  std::string model_id, protocol_id, comm_type, resource;
  std::vector<std::string> commands;
};

struct SourceMeterOutputRequest {
  std::string model_id, protocol_id, comm_type, resource;
  std::optional<std::string> channel;
  // False until set, so a record that was only default-constructed asks for no output.
  bool enabled = false;
};

// Opens (running true) or ends a run the page drives one command at a time on a channel.
struct SourceMeterRunMarkRequest {
  std::string model_id, protocol_id, comm_type, resource;
  std::optional<std::string> channel;
  std::string source_mode;
  bool running = false;
};

struct SourceMeterReadRequest {
  std::string model_id, protocol_id, comm_type, resource;
  std::string channel;
  std::string source_mode;
  double source_level = 0;
  std::optional<std::string> measure_function;
};

struct SourceMeterSweepPointRequest {
  std::string model_id, protocol_id, comm_type, resource;
  std::string channel;
  std::string source_mode;
  double source_level = 0;
  // Part of this record but not of the read request, which gives a source level with no compliance
  // beside it.
  double compliance = 0;
  std::optional<std::string> measure_function;
};

struct SourceMeterApplySourceRequest {
  std::string model_id, protocol_id, comm_type, resource;
  std::optional<std::string> channel;
  std::string source_mode;
  double source_level = 0;
  double compliance = 0;
  std::optional<std::string> source_range;
};

// One row of `list_rows` in the pulse sequence request. It has no model or resource of its own, as
// those come with the enclosing request.
struct SourceMeterPulseListRowRequest {
  double level = 0;
  double on_ms = 0;
  double off_ms = 0;
  std::uint32_t count = 0;
};

struct SourceMeterPulseSequenceRequest {
  std::string model_id, protocol_id, comm_type, resource;
  std::optional<std::string> run_id;
  std::string channel;
  std::string source_mode;
  double base_level = 0;
  double pulse_level = 0;
  double compliance = 0;
  std::optional<std::string> source_range;
  std::optional<std::string> measure_range;
  std::optional<double> nplc;
  std::optional<std::uint32_t> filter_count;
  std::optional<bool> auto_zero;
  std::optional<bool> source_readback;
  std::optional<std::string> terminal;
  std::optional<std::string> wiring;
  double on_ms = 0;
  double off_ms = 0;
  std::uint32_t count = 0;
  double pre_delay_ms = 0;
  // The type sets no range: 150 is as valid a double as 50, and decoding does not look at the
  // value.
  double sample_position_percent = 0;
  std::string end_action;
  std::string sample_mode;
  std::optional<std::string> measure_function;
  std::optional<std::string> wave_type;
  std::optional<double> offset;
  std::optional<double> amplitude;
  std::optional<double> duty_cycle;
  std::optional<std::uint32_t> points_per_cycle;
  // An absent list and a present but empty one are different values here, so test for presence
  // before looking at the size.
  std::optional<std::vector<SourceMeterPulseListRowRequest>> list_rows;
};

// The JSON is taken by const reference and left as it was; the result is a `Decoded` wrapper, not
// the bare record.
models::Decoded<SourceMeterConnectRequest> decode_connect_request(const nlohmann::json& value);
models::Decoded<SourceMeterQueryRequest> decode_query_request(const nlohmann::json& value);
models::Decoded<SourceMeterCommandRequest> decode_command_request(const nlohmann::json& value);
models::Decoded<SourceMeterOutputRequest> decode_output_request(const nlohmann::json& value);
models::Decoded<SourceMeterRunMarkRequest> decode_run_mark_request(const nlohmann::json& value);
models::Decoded<SourceMeterReadRequest> decode_read_request(const nlohmann::json& value);
models::Decoded<SourceMeterSweepPointRequest> decode_sweep_point_request(const nlohmann::json& value);
models::Decoded<SourceMeterApplySourceRequest> decode_apply_source_request(const nlohmann::json& value);
models::Decoded<SourceMeterPulseListRowRequest> decode_pulse_list_row(const nlohmann::json& value);
models::Decoded<SourceMeterPulseSequenceRequest> decode_pulse_sequence_request(
    const nlohmann::json& value);

}  // namespace halvora::source_meter
