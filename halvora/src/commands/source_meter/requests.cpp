#include "commands/source_meter/requests.hpp"

#include "commands/source_meter/record_reader.hpp"

namespace halvora::source_meter {

namespace detail {

Decoded<std::string> read_element(const nlohmann::json& v, std::string*) {
  if (!v.is_string()) return Decoded<std::string>::fail(models::invalid_type(models::value_wording(v), "a string"));
  return Decoded<std::string>::ok(v.get<std::string>());
}

Decoded<double> read_element(const nlohmann::json& v, double*) {
  if (!v.is_number()) {
    return Decoded<double>::fail(models::invalid_type(models::value_wording(v), models::kNumberWord));
  }
  return Decoded<double>::ok(v.get<double>());
}

Decoded<std::uint32_t> read_element(const nlohmann::json& v, std::uint32_t*) {
  auto n = models::decode_unsigned(v, UINT32_MAX, models::kU32Word);
  if (!n) return Decoded<std::uint32_t>::fail(n.error());
  return Decoded<std::uint32_t>::ok(static_cast<std::uint32_t>(n.value()));
}

Decoded<bool> read_element(const nlohmann::json& v, bool*) {
  if (!v.is_boolean()) return Decoded<bool>::fail(models::invalid_type(models::value_wording(v), "a boolean"));
  return Decoded<bool>::ok(v.get<bool>());
}

Decoded<std::vector<std::string>> read_element(const nlohmann::json& v, std::vector<std::string>*) {
  using R = Decoded<std::vector<std::string>>;
  if (!v.is_array()) return R::fail(models::invalid_type(models::value_wording(v), "a sequence"));
  std::vector<std::string> texts;
  for (const auto& element : v) {
    auto text = read_element(element, static_cast<std::string*>(nullptr));
    if (!text) return R::fail(text.error());
    texts.push_back(std::move(text.value()));
  }
  return R::ok(std::move(texts));
}

Decoded<std::vector<SourceMeterPulseListRowRequest>> read_element(
    const nlohmann::json& v, std::vector<SourceMeterPulseListRowRequest>*) {
  using R = Decoded<std::vector<SourceMeterPulseListRowRequest>>;
  if (!v.is_array()) return R::fail(models::invalid_type(models::value_wording(v), "a sequence"));
  std::vector<SourceMeterPulseListRowRequest> rows;
  for (const auto& element : v) {
    auto row = decode_pulse_list_row(element);
    if (!row) return R::fail(row.error());
    rows.push_back(row.value());
  }
  return R::ok(std::move(rows));
}

}  // namespace detail

using detail::field;
using detail::read_record;

#define HALVORA_ADDRESSING(R)                                                             \
  field("modelId", &R::model_id), field("protocolId", &R::protocol_id),                   \
      field("commType", &R::comm_type), field("resource", &R::resource)

models::Decoded<SourceMeterConnectRequest> decode_connect_request(const nlohmann::json& value) {
  using R = SourceMeterConnectRequest;
  static const std::vector<detail::Field<R>> fields = {HALVORA_ADDRESSING(R),
                                                       field("baudRate", &R::baud_rate)};
  return read_record(value, "SourceMeterConnectRequest", fields);
}

models::Decoded<SourceMeterQueryRequest> decode_query_request(const nlohmann::json& value) {
  using R = SourceMeterQueryRequest;
  static const std::vector<detail::Field<R>> fields = {HALVORA_ADDRESSING(R),
                                                       field("command", &R::command)};
  return read_record(value, "SourceMeterQueryRequest", fields);
}

models::Decoded<SourceMeterCommandRequest> decode_command_request(const nlohmann::json& value) {
  using R = SourceMeterCommandRequest;
  static const std::vector<detail::Field<R>> fields = {HALVORA_ADDRESSING(R),
                                                       field("commands", &R::commands)};
  return read_record(value, "SourceMeterCommandRequest", fields);
}

models::Decoded<SourceMeterOutputRequest> decode_output_request(const nlohmann::json& value) {
  using R = SourceMeterOutputRequest;
  static const std::vector<detail::Field<R>> fields = {
      HALVORA_ADDRESSING(R), field("channel", &R::channel), field("enabled", &R::enabled)};
  return read_record(value, "SourceMeterOutputRequest", fields);
}

models::Decoded<SourceMeterRunMarkRequest> decode_run_mark_request(const nlohmann::json& value) {
  using R = SourceMeterRunMarkRequest;
  static const std::vector<detail::Field<R>> fields = {
      HALVORA_ADDRESSING(R), field("channel", &R::channel), field("sourceMode", &R::source_mode),
      field("running", &R::running)};
  return read_record(value, "SourceMeterRunMarkRequest", fields);
}

models::Decoded<SourceMeterReadRequest> decode_read_request(const nlohmann::json& value) {
  using R = SourceMeterReadRequest;
  static const std::vector<detail::Field<R>> fields = {
      HALVORA_ADDRESSING(R), field("channel", &R::channel), field("sourceMode", &R::source_mode),
      field("sourceLevel", &R::source_level), field("measureFunction", &R::measure_function)};
  return read_record(value, "SourceMeterReadRequest", fields);
}

models::Decoded<SourceMeterSweepPointRequest> decode_sweep_point_request(
    const nlohmann::json& value) {
  using R = SourceMeterSweepPointRequest;
  static const std::vector<detail::Field<R>> fields = {
      HALVORA_ADDRESSING(R),          field("channel", &R::channel),
      field("sourceMode", &R::source_mode), field("sourceLevel", &R::source_level),
      field("compliance", &R::compliance),  field("measureFunction", &R::measure_function)};
  return read_record(value, "SourceMeterSweepPointRequest", fields);
}

models::Decoded<SourceMeterApplySourceRequest> decode_apply_source_request(
    const nlohmann::json& value) {
  using R = SourceMeterApplySourceRequest;
  static const std::vector<detail::Field<R>> fields = {
      HALVORA_ADDRESSING(R),          field("channel", &R::channel),
      field("sourceMode", &R::source_mode), field("sourceLevel", &R::source_level),
      field("compliance", &R::compliance),  field("sourceRange", &R::source_range)};
  return read_record(value, "SourceMeterApplySourceRequest", fields);
}

models::Decoded<SourceMeterPulseListRowRequest> decode_pulse_list_row(const nlohmann::json& value) {
  using R = SourceMeterPulseListRowRequest;
  static const std::vector<detail::Field<R>> fields = {
      field("level", &R::level), field("onMs", &R::on_ms), field("offMs", &R::off_ms),
      field("count", &R::count)};
  return read_record(value, "SourceMeterPulseListRowRequest", fields);
}

models::Decoded<SourceMeterPulseSequenceRequest> decode_pulse_sequence_request(
    const nlohmann::json& value) {
  using R = SourceMeterPulseSequenceRequest;
  static const std::vector<detail::Field<R>> fields = {
      HALVORA_ADDRESSING(R),
      field("runId", &R::run_id),
      field("channel", &R::channel),
      field("sourceMode", &R::source_mode),
      field("baseLevel", &R::base_level),
      field("pulseLevel", &R::pulse_level),
      field("compliance", &R::compliance),
      field("sourceRange", &R::source_range),
      field("measureRange", &R::measure_range),
      field("nplc", &R::nplc),
      field("filterCount", &R::filter_count),
      field("autoZero", &R::auto_zero),
      field("sourceReadback", &R::source_readback),
      field("terminal", &R::terminal),
      field("wiring", &R::wiring),
      field("onMs", &R::on_ms),
      field("offMs", &R::off_ms),
      field("count", &R::count),
      field("preDelayMs", &R::pre_delay_ms),
      field("samplePositionPercent", &R::sample_position_percent),
      field("endAction", &R::end_action),
      field("sampleMode", &R::sample_mode),
      field("measureFunction", &R::measure_function),
      field("waveType", &R::wave_type),
      field("offset", &R::offset),
      field("amplitude", &R::amplitude),
      field("dutyCycle", &R::duty_cycle),
      field("pointsPerCycle", &R::points_per_cycle),
      field("listRows", &R::list_rows),
  };
  return read_record(value, "SourceMeterPulseSequenceRequest", fields);
}

#undef HALVORA_ADDRESSING

}  // namespace halvora::source_meter
