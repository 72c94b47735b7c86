#include "commands/source_meter/source_meter_commands.hpp"

#include <any>

#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/connection.hpp"
#include "commands/source_meter/local_control.hpp"
#include "commands/source_meter/measurement.hpp"
#include "commands/source_meter/page_runs.hpp"
#include "commands/source_meter/pulse_sequence.hpp"
#include "commands/source_meter/resources.hpp"
#include "commands/source_meter/responses.hpp"
#include "commands/source_meter/source_operations.hpp"
#include "commands/source_meter/visa_session.hpp"

namespace halvora::source_meter {

namespace {

lib::CommandAnswer scan_resources(const lib::CommandArgs&, const lib::CallContext&) {
  source_meter_log("info", std::nullopt, "scan", "开始扫描 VISA USB?*INSTR 资源");
  auto scanned = scan_visa_resources();
  if (!scanned) return lib::answer_json(finish_resource_list(std::move(scanned.failure())));
  return lib::answer_json(SourceMeterResponse<std::vector<SourceMeterResourceEntry>>::ok(
      label_scanned_resources(scanned.value())));
}

lib::CommandAnswer get_debug_log(const lib::CommandArgs&, const lib::CallContext&) {
  return lib::answer_json(
      SourceMeterResponse<std::vector<SourceMeterLogEntry>>::ok(source_meter_log_snapshot()));
}

lib::CommandAnswer clear_debug_log(const lib::CommandArgs&, const lib::CallContext&) {
  source_meter_log_clear();
  source_meter_log("info", std::nullopt, "debug", "通信调试日志已清空");
  return lib::answer_json(SourceMeterResponse<bool>::ok(true));
}

lib::CommandAnswer disconnect(const lib::CommandArgs&, const lib::CallContext&) {
  close_cached_visa_session();
  return lib::answer_json(SourceMeterResponse<bool>::ok(true));
}

lib::CommandAnswer cancel_pulse(const lib::CommandArgs&, const lib::CallContext&) {
  source_meter_cancel_pulse();
  return lib::answer_json(SourceMeterResponse<bool>::ok(true));
}

// A body that decodes nothing itself: the request record arrives decoded, the engine's result
// or failure becomes the envelope. The calling document owns what the command opens or drives.
template <class Request, class Out>
void register_request_command(lib::Dispatcher& dispatcher, std::string_view name,
                              models::Decoded<Request> (*decode)(const nlohmann::json&),
                              Result<Out> (*run)(const Request&)) {
  dispatcher.register_body(
      name,
      [run](const lib::CommandArgs& args, const lib::CallContext& context) {
        CallingDocument document(context.document);
        return lib::answer_json(reply_of(run(args.record<Request>("request"))));
      },
      [decode](const nlohmann::json& value,
               const models::RepeatedKeys&) -> models::Decoded<std::any> {
        auto decoded = decode(value);
        if (!decoded) return models::Decoded<std::any>::fail(decoded.error());
        return models::Decoded<std::any>::ok(std::any(std::move(decoded.value())));
      });
}

}  // namespace

void register_source_meter_commands(lib::Dispatcher& dispatcher) {
  dispatcher.register_body("source_meter_scan_resources", scan_resources);
  dispatcher.register_body("source_meter_get_debug_log", get_debug_log);
  dispatcher.register_body("source_meter_clear_debug_log", clear_debug_log);
  dispatcher.register_body("source_meter_disconnect", disconnect);
  dispatcher.register_body("source_meter_cancel_pulse", cancel_pulse);
  register_request_command(dispatcher, "source_meter_connect", decode_connect_request,
                           source_meter_connect_session);
  register_request_command(dispatcher, "source_meter_apply_source", decode_apply_source_request,
                           source_meter_apply_source_impl);
  register_request_command(dispatcher, "source_meter_set_output", decode_output_request,
                           source_meter_set_output_impl);
  register_request_command(dispatcher, "source_meter_query_command", decode_query_request,
                           source_meter_query_command_impl);
  register_request_command(dispatcher, "source_meter_write_commands", decode_command_request,
                           source_meter_write_commands_impl);
  register_request_command(dispatcher, "source_meter_go_to_local", decode_connect_request,
                           source_meter_go_to_local_impl);
  register_request_command(dispatcher, "source_meter_read_once", decode_read_request,
                           source_meter_read_once_impl);
  register_request_command(dispatcher, "source_meter_sweep_point", decode_sweep_point_request,
                           source_meter_sweep_point_impl);
  register_request_command(dispatcher, "source_meter_pulse_sequence", decode_pulse_sequence_request,
                           source_meter_pulse_sequence_impl);
  register_request_command(dispatcher, "source_meter_mark_run", decode_run_mark_request,
                           source_meter_mark_run_impl);
}

}  // namespace halvora::source_meter
