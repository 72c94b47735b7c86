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
  // No vendor check and no normalisation: the device's own answer is the diagnosis.
  return rows_of_active_device<models::DeviceDiagnosticRow>(
      service, [](models::VendorKind, device_bridge::DeviceAdapter& adapter,
                  const OptionalCapabilityInfo& member) {
        return diagnostic_row(member, read_optional_capability(adapter, member.member));
      });
}

}  // namespace halvora::capability_bridge
