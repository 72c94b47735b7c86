#pragma once
// The result row of one capability test and the one rule that turns a device reply into it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/models/bridge_response.hpp"
#include "bridge/models/capability_records.hpp"
#include "bridge/models/payload_records.hpp"

namespace halvora::capability_workbench_bridge {

using models::BridgeResponse;
using models::CapabilityTestDefinition;
using models::CapabilityTestRow;
using models::CapabilityTestState;

// Whole seconds since 1970 in decimal; a clock set before 1970 gives "0".
std::string last_tested_text(std::chrono::system_clock::time_point now);

CapabilityTestRow make_capability_test_row(CapabilityTestDefinition definition,
                                           CapabilityTestState state,
                                           std::optional<nlohmann::json> value,
                                           std::optional<std::string> message);

// The row of a reply that did not succeed: failed with the vendor's message, the error's name
// or "读取失败" when the device offers the operation; unsupported otherwise.
CapabilityTestRow record_failed_reply(CapabilityTestDefinition definition, bool supported,
                                      std::optional<models::BridgeErrorKind> error,
                                      const std::optional<models::ResponseMeta>& meta);

// A successful reply is supported whatever it says of itself; its value is made from its data
// only when it carries data.
template <class T, class MakeValue>
CapabilityTestRow record_test_reply(CapabilityTestDefinition definition, BridgeResponse<T> reply,
                                    MakeValue make_value) {
  if (reply.success) {
    std::optional<nlohmann::json> value;
    if (reply.data) {
      nlohmann::json made = make_value(*reply.data);
      if (!made.is_null()) value = std::move(made);
    }
    return make_capability_test_row(std::move(definition), CapabilityTestState::supported,
                                    std::move(value), std::nullopt);
  }
  return record_failed_reply(std::move(definition), reply.supported, reply.error, reply.meta);
}

// The outcome alone: no value, whatever the reply carried.
template <class T>
CapabilityTestRow record_outcome_only(CapabilityTestDefinition definition,
                                      BridgeResponse<T> reply) {
  return record_test_reply(std::move(definition), std::move(reply),
                           [](const T&) { return nlohmann::json(nullptr); });
}

CapabilityTestRow record_u32_reply(CapabilityTestDefinition d, BridgeResponse<std::uint32_t> r);
CapabilityTestRow record_f64_reply(CapabilityTestDefinition d, BridgeResponse<double> r);
CapabilityTestRow record_bool_reply(CapabilityTestDefinition d, BridgeResponse<bool> r);
CapabilityTestRow record_average_count_read(CapabilityTestDefinition d,
                                            BridgeResponse<std::uint32_t> r);
CapabilityTestRow record_temperature_read(CapabilityTestDefinition d, BridgeResponse<double> r);
CapabilityTestRow record_integration_time_write(CapabilityTestDefinition d,
                                                BridgeResponse<models::Unit> r,
                                                std::uint32_t written);
CapabilityTestRow record_average_count_write(CapabilityTestDefinition d,
                                             BridgeResponse<models::Unit> r, std::uint32_t written);
CapabilityTestRow record_smoothing_width_write(CapabilityTestDefinition d,
                                               BridgeResponse<models::Unit> r,
                                               std::uint32_t written);
CapabilityTestRow record_enabled_write(CapabilityTestDefinition d, BridgeResponse<models::Unit> r,
                                       bool written);
CapabilityTestRow record_tec_setpoint_write(CapabilityTestDefinition d,
                                            BridgeResponse<models::Unit> r, double written);
CapabilityTestRow record_selected_range_acquisition(CapabilityTestDefinition d,
                                                    BridgeResponse<models::VendorSpectrum> r,
                                                    double start_nm, double end_nm);

}  // namespace halvora::capability_workbench_bridge
