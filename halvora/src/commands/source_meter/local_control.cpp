#include "commands/source_meter/local_control.hpp"

#include <fmt/format.h>

#include "commands/source_meter/checked_exchange.hpp"
#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/instrument_rules.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

// Addresses the instrument and sends it go-to-local, leaving the remote-enable line as it is.
constexpr std::uint16_t kAddressGoToLocal = 6;

constexpr const char* kNoRemoteLocal =
    "该仪器的命令集没有切换本地的远程命令，请按仪器前面板的 LOCAL 键";

Result<Done> bus_go_to_local(const VisaLink& link) {
  std::string resource(link.resource);
  auto control = link.runtime.fn().viGpibControlREN;
  if (control == nullptr) {
    source_meter_log("error", resource, "viGpibControlREN", "VISA 运行库不提供该函数");
    return SourceMeterFailure{"VISA 运行库不提供 viGpibControlREN，无法发送返回本地命令",
                              std::string("viGpibControlREN"), std::nullopt,
                              SourceMeterErrorCode::VisaError};
  }
  ViStatus status = control(link.session, kAddressGoToLocal);
  source_meter_log(status < 0 ? "error" : "info", resource, "viGpibControlREN", "返回本地", status);
  if (status < 0) return visa_status_error("viGpibControlREN", status);
  return Done{};
}

}  // namespace

bool resource_has_go_to_local(std::string_view resource) {
  auto upper = ascii_upper(trim(resource));
  if (!upper.starts_with("GPIB") && !upper.starts_with("USB") && !upper.starts_with("TCPIP")) {
    return false;
  }
  // A name without a class is an instrument; the other classes are not.
  for (std::string_view other : {"::SOCKET", "::INTFC", "::RAW", "::SERVANT", "::BACKPLANE"}) {
    if (upper.ends_with(other)) return false;
  }
  return true;
}

Result<bool> source_meter_go_to_local_impl(const SourceMeterConnectRequest& request) {
  auto target =
      resolve_target(request.comm_type, request.resource, request.model_id, request.protocol_id);
  if (!target) return target.failure();
  const auto& [resource, protocol] = target.value();
  source_meter_log("info", resource, "go-to-local", fmt::format("使用协议 {} 返回本地", protocol));
  if (resource_has_go_to_local(resource)) {
    auto done = with_visa_session<Done>(resource, bus_go_to_local);
    if (!done) return done.failure();
    return true;
  }
  auto set = command_set_for(protocol, std::nullopt);
  if (!set) return set.failure();
  if (!set.value().has(InstrumentOp::GoToLocal)) {
    return SourceMeterFailure::of(SourceMeterErrorCode::UnsupportedProtocol, kNoRemoteLocal);
  }
  auto command = set.value().text(InstrumentOp::GoToLocal);
  auto done = with_visa_session<Done>(resource, [&](const VisaLink& link) -> Result<Done> {
    auto checked =
        checked_exchange<Done>(link, set.value(), [&] { return visa_write_logged(link, command); });
    if (!checked) {
      auto failure = std::move(checked.failure());
      if (failure.code == SourceMeterErrorCode::InstrumentError) {
        failure.message = fmt::format("仪器拒绝命令 {}（{}）", command, failure.message);
      }
      return failure;
    }
    // The error query that checked the command is itself a remote message and takes the
    // instrument back to remote, so the accepted command is also the last word.
    return visa_write_logged(link, command);
  });
  if (!done) return done.failure();
  return true;
}

}  // namespace halvora::source_meter
