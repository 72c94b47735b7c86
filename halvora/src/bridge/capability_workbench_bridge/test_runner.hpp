#pragma once
// Runs capability tests on the active session: each test probes the device once (a setting is
// read and the same value written back) and ends in one row; a failing device never fails the
// envelope.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/device_bridge/shared_app_service.hpp"
#include "bridge/models/capability_records.hpp"

namespace halvora::capability_workbench_bridge {

using device_bridge::SharedAppService;

models::CapabilityTestRow run_capability_test(SharedAppService& service,
                                              models::CapabilityTestDefinition definition);

models::CapabilityTestRow run_extension_read_test(SharedAppService& service,
                                                  models::CapabilityTestDefinition definition,
                                                  const std::string& ns, const std::string& command,
                                                  nlohmann::json payload);

std::vector<models::CapabilityTestRow> run_capability_tests_at_level(
    std::vector<models::CapabilityTestDefinition> catalogue, models::BridgeCapabilityLevel level,
    SharedAppService& service);

models::BridgeResponse<models::CapabilityTestRow> run_capability_test_by_key(
    SharedAppService& service, const std::string& key);

models::BridgeResponse<std::vector<models::CapabilityTestRow>> run_capability_test_group(
    SharedAppService& service, models::BridgeCapabilityLevel level);

}  // namespace halvora::capability_workbench_bridge
