#include "bridge/device_bridge/integration_limits.hpp"

#include <fmt/format.h>

namespace halvora::device_bridge {

models::BridgeResponse<models::Unit> integration_time_out_of_range(models::VendorKind vendor,
                                                                   std::uint32_t us,
                                                                   IntegrationLimits limits,
                                                                   std::string session_id) {
  return models::BridgeResponse<models::Unit>::failure(
      vendor, models::BridgeErrorKind::InvalidParameter,
      models::ResponseMeta{std::nullopt,
                           fmt::format("积分时间 {} 微秒超出设备范围 {} 至 {} 微秒", us,
                                       limits.min_us, limits.max_us),
                           std::nullopt, std::move(session_id)});
}

}  // namespace halvora::device_bridge
