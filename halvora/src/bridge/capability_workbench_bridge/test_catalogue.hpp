#pragma once
// The 32 capability tests, the same for every device and vendor.
#include <vector>

#include "bridge/models/capability_records.hpp"

namespace halvora::capability_workbench_bridge {

// A fresh list in catalogue order: level 1, then level 2, then level 3.
std::vector<models::CapabilityTestDefinition> capability_test_definitions();

}  // namespace halvora::capability_workbench_bridge
