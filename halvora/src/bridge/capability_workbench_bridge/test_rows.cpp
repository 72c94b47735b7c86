#include "bridge/capability_workbench_bridge/test_rows.hpp"

#include <cmath>

namespace halvora::capability_workbench_bridge {

namespace {

using models::Unit;
using nlohmann::json;

json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The value of a write names what was written, once the device confirmed it.
template <class V>
CapabilityTestRow record_write(CapabilityTestDefinition d, BridgeResponse<Unit> r,
                               const char* member, V written) {
  return record_test_reply(std::move(d), std::move(r), [&](Unit) {
    return json{{member, written}};
  });
}

}  // namespace

std::string last_tested_text(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  if (since.count() < 0) return "0";
  return std::to_string(std::chrono::floor<std::chrono::seconds>(since).count());
}

CapabilityTestRow make_capability_test_row(CapabilityTestDefinition definition,
                                           CapabilityTestState state, std::optional<json> value,
                                           std::optional<std::string> message) {
  return CapabilityTestRow{std::move(definition.key),
                           std::move(definition.label),
                           definition.level,
                           definition.capability,
                           std::move(definition.namespace_),
                           state,
                           std::move(value),
                           std::move(message),
                           last_tested_text(std::chrono::system_clock::now())};
}

CapabilityTestRow record_failed_reply(CapabilityTestDefinition definition, bool supported,
                                      std::optional<models::BridgeErrorKind> error,
                                      const std::optional<models::ResponseMeta>& meta) {
  if (supported && error != models::BridgeErrorKind::UnsupportedFeature) {
    std::string message = "读取失败";
    if (meta && meta->vendor_error_message) {
      message = *meta->vendor_error_message;
    } else if (error) {
      message = std::string(models::to_string(*error));
    }
    return make_capability_test_row(std::move(definition), CapabilityTestState::failed,
                                    std::nullopt, std::move(message));
  }
  return make_capability_test_row(std::move(definition), CapabilityTestState::unsupported,
                                  std::nullopt, "当前设备不存在相关功能");
}

CapabilityTestRow record_u32_reply(CapabilityTestDefinition d, BridgeResponse<std::uint32_t> r) {
  return record_outcome_only(std::move(d), std::move(r));
}

CapabilityTestRow record_f64_reply(CapabilityTestDefinition d, BridgeResponse<double> r) {
  return record_outcome_only(std::move(d), std::move(r));
}

CapabilityTestRow record_bool_reply(CapabilityTestDefinition d, BridgeResponse<bool> r) {
  return record_outcome_only(std::move(d), std::move(r));
}

CapabilityTestRow record_average_count_read(CapabilityTestDefinition d,
                                            BridgeResponse<std::uint32_t> r) {
  return record_test_reply(std::move(d), std::move(r), [](std::uint32_t n) {
    return json{{"average_count", n}};
  });
}

CapabilityTestRow record_temperature_read(CapabilityTestDefinition d, BridgeResponse<double> r) {
  return record_test_reply(std::move(d), std::move(r), [](double celsius) {
    return json{{"temperature_celsius", number_or_null(celsius)}};
  });
}

CapabilityTestRow record_integration_time_write(CapabilityTestDefinition d, BridgeResponse<Unit> r,
                                                std::uint32_t written) {
  return record_write(std::move(d), std::move(r), "integration_time_us", written);
}

CapabilityTestRow record_average_count_write(CapabilityTestDefinition d, BridgeResponse<Unit> r,
                                             std::uint32_t written) {
  return record_write(std::move(d), std::move(r), "average_count", written);
}

CapabilityTestRow record_smoothing_width_write(CapabilityTestDefinition d, BridgeResponse<Unit> r,
                                               std::uint32_t written) {
  return record_write(std::move(d), std::move(r), "smoothing_width", written);
}

CapabilityTestRow record_enabled_write(CapabilityTestDefinition d, BridgeResponse<Unit> r,
                                       bool written) {
  return record_write(std::move(d), std::move(r), "enabled", written);
}

CapabilityTestRow record_tec_setpoint_write(CapabilityTestDefinition d, BridgeResponse<Unit> r,
                                            double written) {
  return record_write(std::move(d), std::move(r), "temperature_celsius", number_or_null(written));
}

CapabilityTestRow record_selected_range_acquisition(CapabilityTestDefinition d,
                                                    BridgeResponse<models::VendorSpectrum> r,
                                                    double start_nm, double end_nm) {
  return record_test_reply(std::move(d), std::move(r), [&](const models::VendorSpectrum& s) {
    std::size_t points = s.intensities ? s.intensities->size() : 0;
    return json{{"end_nm", number_or_null(end_nm)},
                {"points", points},
                {"start_nm", number_or_null(start_nm)}};
  });
}

}  // namespace halvora::capability_workbench_bridge
