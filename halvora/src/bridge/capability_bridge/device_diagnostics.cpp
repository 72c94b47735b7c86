#include "bridge/capability_bridge/device_diagnostics.hpp"

#include <string>

namespace halvora::capability_bridge {

models::DeviceDiagnosticRow diagnostic_row(const OptionalCapabilityInfo& member,
                                           OptionalReading reading) {
  using models::DiagnosticState;
  models::DeviceDiagnosticRow row{std::string(member.key), std::string(member.label),
                                  DiagnosticState::value, std::nullopt, std::nullopt};
  if (reading.success) {
    row.value = std::move(reading.value);
  } else if (reading.offered()) {
    row.state = DiagnosticState::failed;
    row.message = reading.meta && reading.meta->vendor_error_message
                      ? *reading.meta->vendor_error_message
                      : std::string("读取失败");
  } else {
    row.state = DiagnosticState::unsupported;
    row.message = "不支持";
  }
  return row;
}

models::BridgeResponse<std::vector<models::DeviceDiagnosticRow>> active_device_diagnostics(
    device_bridge::SharedAppService& service) {
  using Rows = std::vector<models::DeviceDiagnosticRow>;
  auto vendor = service.registry.active_vendor();
  device_bridge::DeviceAdapter* adapter = service.registry.active_adapter();
  if (!vendor || adapter == nullptr) return service.device_not_open<Rows>();
  Rows rows;
  for (const auto& member : optional_capabilities()) {
    rows.push_back(diagnostic_row(member, read_optional_capability(*adapter, member.member)));
  }
  return models::BridgeResponse<Rows>::ok(*vendor, std::move(rows));
}

}  // namespace halvora::capability_bridge
