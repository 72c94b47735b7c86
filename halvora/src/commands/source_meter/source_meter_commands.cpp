#include "commands/source_meter/source_meter_commands.hpp"

#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/resources.hpp"
#include "commands/source_meter/responses.hpp"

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

}  // namespace

void register_source_meter_commands(lib::Dispatcher& dispatcher) {
  dispatcher.register_body("source_meter_scan_resources", scan_resources);
  dispatcher.register_body("source_meter_get_debug_log", get_debug_log);
  dispatcher.register_body("source_meter_clear_debug_log", clear_debug_log);
}

}  // namespace halvora::source_meter
